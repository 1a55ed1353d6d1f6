#!/usr/bin/env bash
# Installs every Debian package the build, the player and the tests need.
# Safe to run again: apt-get only installs what is missing.
set -euo pipefail

PKGS=(
  build-essential cmake pkg-config ninja-build git ca-certificates
  clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev nlohmann-json3-dev
  libsodium-dev libbrotli-dev brotli libx11-dev libxi-dev libmp3lame-dev zlib1g-dev libjpeg-dev
  libgtest-dev libgmock-dev googletest
  xvfb xauth x11-utils x11-xkb-utils xdotool xclip imagemagick dbus dbus-x11 at-spi2-core python3-pyatspi openbox
  pulseaudio pulseaudio-utils
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-pulseaudio
  chromium fonts-dejavu-core fonts-noto-core
  playerctl minisign sox libsox-fmt-mp3 ffmpeg curl python3 nodejs npm
  appstream desktop-file-utils librsvg2-bin esbuild
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 nsis
  dpkg-dev autoconf automake libtool
)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node from another source may already be there; do not fight it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=(); for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]}")
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
