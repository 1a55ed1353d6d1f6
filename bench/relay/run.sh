#!/usr/bin/env bash
# Relay benchmark (not a test): builds relay_bench and prints throughput, first-byte and CPU figures
# of the relay against a direct read of the same loopback upstream, then holds many connections.
#   bench/relay/run.sh [builddir] [relay_bench options: --runs N --mb MB --ttfb N --streams N --hold S]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build}
shift || true
[ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" -j2 --target relay_bench >/dev/null
exec "$BUILD/bench/relay_bench" "$@"
