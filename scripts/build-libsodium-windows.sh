#!/usr/bin/env bash
# libsodium for the Windows build (Ed25519 and BLAKE2b for update signatures), cross-compiled with
# mingw-w64 from Debian's source package. Built once per version into the user's cache, outside
# the checkout; prints the install folder (include/, lib/libsodium.a) on standard output.
#   KOVRIX_CACHE_DIR  cache folder (default: $XDG_CACHE_HOME/kovrix, or ~/.cache/kovrix)
set -euo pipefail
CACHE=${KOVRIX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kovrix}
HOST=x86_64-w64-mingw32
SUDO=""
[ "$(id -u)" != 0 ] && SUDO="sudo"

# Source packages come from deb-src entries: when there are none, one is added for each Debian
# entry this machine already uses (same addresses, suites, components and key).
ensure_sources() {
  apt-cache showsrc libsodium >/dev/null 2>&1 && return 0
  local out=/etc/apt/sources.list.d/kovrix-deb-src.sources tmp
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    # Each stanza of type deb whose address is a Debian archive, again as deb-src.
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*\/debian/ {
           gsub(/(^|\n)#[^\n]*/, "");
           sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    sed -n 's|^deb \(.*/debian.*\)$|deb-src \1|p' "$f" >>"$tmp.list"
  done
  if [ -s "$tmp" ]; then $SUDO cp "$tmp" "$out"; fi
  if [ -s "$tmp.list" ]; then $SUDO cp "$tmp.list" "${out%.sources}.list"; fi
  rm -f "$tmp" "$tmp.list"
  $SUDO apt-get update -q >&2
}

ensure_sources
VERSION=$(apt-cache showsrc libsodium | awk '/^Version:/ { print $2; exit }')
[ -n "$VERSION" ] || { echo "no libsodium source package found" >&2; exit 1; }
DEST=$CACHE/libsodium-windows-$VERSION
if [ -f "$DEST/lib/libsodium.a" ] && [ -f "$DEST/include/sodium.h" ]; then
  echo "$DEST"
  exit 0
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
(
  cd "$WORK"
  apt-get source -q "libsodium=$VERSION" >&2
  cd "$(find . -maxdepth 1 -mindepth 1 -type d -name 'libsodium*' | head -1)"
  # The source package carries no generated configure script; make it.
  [ -x configure ] || autoreconf -fi >&2
  ./configure --host=$HOST --prefix="$WORK/install" --disable-shared --enable-static \
    --disable-dependency-tracking >&2
  make -j2 >&2
  make install >&2
)
mkdir -p "$CACHE"
rm -rf "$DEST.partial"
mv "$WORK/install" "$DEST.partial"
mv "$DEST.partial" "$DEST"
echo "$DEST"
