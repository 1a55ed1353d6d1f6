#!/usr/bin/env bash
# All benchmarks (never part of the tests): the player against the programs users would pick instead,
# on the same stand-in stream, and the relay. Every figure is a median of several runs measured side
# by side with its baseline in the same run; the report is printed and kept in <build>/bench/.
#
#   bench/run.sh [builddir] [click cpu states idle startup soak relay profile]
#                                   (default: all but profile, which shows perf's view of the playing player)
#
#   BENCH_QUICK=1          short windows and few repeats, to check the harness (a few minutes)
#   BENCH_SOAK_S=N         soak length in seconds (default 3600, quick 60)
#   BENCH_WINDOW_S=N       CPU / memory window in seconds (default 60, quick 10)
#   BENCH_ROUNDS=N         repeats of the CPU, memory and idle measurements (default 3, quick 1)
#   BENCH_STATES=a,b       window states of "states" (default open,hidden,minimised)
#   BENCH_START_TRIALS=N   rounds of "startup" (default 10, quick 5): each starts the player twice (a
#                          first and a later start) and the bare window three ways (as it is, with the host's
#                          OpenGL switches, and with them on the player's first frame)
#   BENCH_CLICK_TRIALS=N   click-to-sound pairs of "click" (default 15, quick 3)
#   BENCH_PLAYERS=w,...    only the players whose names contain one of these words
#   BENCH_NO_INSTALL=1     do not install the comparison players
#   BENCH_FLOOR_NO_GL=1    "states" also measures the floor with the host's OpenGL switches
#   BENCH_PLAYER_ENVS=..   "states" also measures the player with other engine settings, each
#                          `label:NAME=VALUE,...`, separated by `;` (say `jit:JSC_useJIT=1`)
#
# Needs the build to point at a loopback service (the default does); the stand-in is started on the
# configured ports, so they must be free.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${KOVRIX_BUILD_DIR:-$ROOT/build}
if [ $# -gt 0 ] && [[ "$1" == */* || -d "$1" ]]; then
  BUILD=$(cd "$1" && pwd)
  shift
fi
WANT=("$@")
[ ${#WANT[@]} -gt 0 ] || WANT=(click cpu states idle startup soak relay)
PLAYER=()
RELAY=0
for w in "${WANT[@]}"; do
  case "$w" in
    relay) RELAY=1 ;;
    click | cpu | states | idle | startup | soak | profile) PLAYER+=("$w") ;;
    *) echo "unknown benchmark: $w" >&2; exit 2 ;;
  esac
done

# The comparison players and tools, installed here because only the benchmarks need them (openbox:
# a window manager, so that a window can be minimised).
if [ "${BENCH_NO_INSTALL:-}" != 1 ]; then
  missing=()
  for pair in goodvibes:goodvibes gst-play-1.0:gstreamer1.0-plugins-base-apps mpv:mpv smem:smem perf:linux-perf \
    openbox:openbox; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || missing+=("${pair#*:}")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing ${missing[*]}"
    SUDO=""
    [ "$(id -u)" = 0 ] || SUDO=sudo
    $SUDO apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

[ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
cmake --build "$BUILD" -j2 --target kovrix kovrix-stand-in bench_bare_webkit >/dev/null
export KOVRIX_BUILD_DIR=$BUILD

# shellcheck source=../tests/lib/session.sh
source "$ROOT/tests/lib/session.sh"
session_start
trap session_stop EXIT

mkdir -p "$BUILD/bench"
STAMP=$(date -u +%Y%m%dT%H%M%SZ)
REPORT="$BUILD/bench/report-$STAMP.md"
version() { "$@" 2>/dev/null | head -1 || true; }
{
  echo "# Benchmark run $(date -u '+%Y-%m-%d %H:%M UTC')${BENCH_QUICK:+ (quick mode)}"
  echo
  echo "- machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores," \
    "$(awk '/MemTotal/ {printf "%.0f GB", $2 / 1048576}' /proc/meminfo) RAM, Linux $(uname -r)"
  echo "- load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null), $(version chromium --version)," \
    "$(version goodvibes --version), $(version mpv --version | cut -d' ' -f1-2), $(version gst-play-1.0 --version)"
  echo "- display Xvfb (software rendering everywhere), sound PulseAudio null sink"
} | tee "$REPORT"

status=0
if [ ${#PLAYER[@]} -gt 0 ]; then
  BENCH_JSON="$BUILD/bench/report-$STAMP.json" node --experimental-websocket --no-warnings \
    "$ROOT/bench/player/bench.js" "${PLAYER[@]}" 2>&1 | tee -a "$REPORT" || status=1
fi
if [ $RELAY = 1 ]; then
  echo -e "\n## 6. Relay: the same fast loopback upstream read directly and through the relay\n" | tee -a "$REPORT"
  args=()
  [ "${BENCH_QUICK:-}" = 1 ] && args=(--runs 3 --mb 128 --ttfb 20 --streams 200 --hold 5)
  { echo '```'; "$ROOT/bench/relay/run.sh" "$BUILD" "${args[@]}" 2>&1; echo '```'; } | tee -a "$REPORT" || status=1
fi
echo -e "\nload average at the end: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$REPORT"
echo "report: $REPORT"
exit $status
