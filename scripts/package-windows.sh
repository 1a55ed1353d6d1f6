#!/usr/bin/env bash
# Builds the Windows installer (NSIS) from a cross-built release without the test probe and prints
# the installer's path on the last line of its output.
#   KOVRIX_PACKAGE_DIR  build directory (default: build-windows-pkg at the top of the checkout), kept
#                       between runs so a second installer only rebuilds what changed
#   KOVRIX_WINDOWS_EXE  pack this kovrix.exe instead of building one (the tests pack their own build)
#   extra arguments     go to CMake, e.g. -DKOVRIX_SERVICE_ORIGIN=https://radio.example
set -euo pipefail
cd "$(dirname "$0")/.."
DIR=${KOVRIX_PACKAGE_DIR:-$PWD/build-windows-pkg}
version=$(sed -n 's/^project(kovrix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

if [ -n "${KOVRIX_WINDOWS_EXE:-}" ]; then
  exe=$KOVRIX_WINDOWS_EXE
else
  KOVRIX_WINDOWS_BUILD_DIR=$DIR bash scripts/build-windows.sh -DCMAKE_BUILD_TYPE=Release -DKOVRIX_TEST_PROBE=OFF \
    -DKOVRIX_BUILD_TESTS=OFF "$@" >&2
  exe=$DIR/kovrix.exe
fi
[ -f "$exe" ] || { echo "no program to pack: $exe" >&2; exit 1; }

# The installer's own icon: the program's, at the sizes the installer's windows use.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 32 48 256; do
  rsvg-convert --width=$size --height=$size --format=png --output="$work/icon-$size.png" page/icon.svg
done
python3 packaging/windows/make-ico.py "$work/kovrix.ico" "$work"/icon-*.png

mkdir -p "$DIR"
out=$DIR/kovrix-$version-setup.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DPROGRAM="$exe" -DICON="$work/kovrix.ico" \
  -DOUTFILE="$out" packaging/windows/installer.nsi >&2
echo "$out"
