#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64: build-windows/kovrix.exe (and the Windows units).
# libsodium for Windows (needed) is built once by scripts/build-libsodium-windows.sh and reused from its cache.
#   KOVRIX_WINDOWS_BUILD_DIR  build folder (default: build-windows)
#   extra arguments           go to CMake (scripts/package-windows.sh passes the release options)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${KOVRIX_WINDOWS_BUILD_DIR:-$PWD/build-windows}
# The update check verifies signatures with it: no build without it.
if ! sodium=$(bash scripts/build-libsodium-windows.sh); then
  echo "libsodium for Windows unavailable" >&2
  exit 1
fi
sodium_args=(-DKOVRIX_SODIUM_DIR="$sodium")
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DKOVRIX_WERROR=ON \
  "${sodium_args[@]}" "$@" >/dev/null
cmake --build "$BUILD" -j2
