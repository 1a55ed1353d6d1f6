#!/usr/bin/env bash
# Builds the Debian package of the player from a release build without the test probe and prints
# the package's path on the last line of its output.
#   KOVRIX_PACKAGE_DIR  build directory (default: build-pkg at the top of the checkout), kept
#                       between runs so a second package only rebuilds what changed
#   extra arguments     go to CMake, e.g. -DKOVRIX_SERVICE_ORIGIN=https://radio.example
set -euo pipefail
cd "$(dirname "$0")/.."
DIR=${KOVRIX_PACKAGE_DIR:-$PWD/build-pkg}

bash scripts/install-deps.sh >&2
cmake -S . -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOVRIX_TEST_PROBE=OFF -DKOVRIX_BUILD_TESTS=OFF \
  "$@" >&2
cmake --build "$DIR" -j"${KOVRIX_JOBS:-$(nproc)}" >&2
rm -f "$DIR"/kovrix_*.deb
(cd "$DIR" && cpack -G DEB) >&2
deb=$(ls "$DIR"/kovrix_*.deb)
echo "$deb"
