#!/usr/bin/env bash
# Installs what is missing, builds, starts the bundled service stand-in and the player.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${KOVRIX_BUILD_DIR:-$PWD/build}

bash scripts/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target kovrix kovrix-stand-in

# The stand-in answers on the addresses the default build points at (127.0.0.1:8080 and :8000).
STANDIN_PID=""
if ! curl -fs -o /dev/null --max-time 1 "http://127.0.0.1:8080/nowplaying.php?sid=1"; then
  "$BUILD/kovrix-stand-in" &
  STANDIN_PID=$!
  trap '[ -n "$STANDIN_PID" ] && kill "$STANDIN_PID" 2>/dev/null' EXIT
  for _ in $(seq 50); do
    curl -fs -o /dev/null --max-time 1 "http://127.0.0.1:8080/nowplaying.php?sid=1" && break
    sleep 0.1
  done
fi

"$BUILD/kovrix" "$@"
