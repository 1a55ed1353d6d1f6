#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer:
#   C++ units (CTest), page modules (node --test), the page in Chromium (Playwright),
#   the real program under Xvfb + D-Bus + a PulseAudio null sink, and the Windows build under Wine.
# Prints one summary line "N passed, N failed" and exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${KOVRIX_BUILD_DIR:-$ROOT/build}

bash scripts/install-deps.sh || exit 1
if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/axe-core ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund || exit 1
fi
cmake -S . -B "$BUILD" -G Ninja -DKOVRIX_WERROR=ON >/dev/null || exit 1
cmake --build "$BUILD" -j2 || exit 1

# A display, a session bus and a sound server, unless the caller already has them.
source tests/lib/session.sh
session_start || exit 1
trap session_stop EXIT

PASSED=0 FAILED=0
tally() {  # tally <layer> <log>: adds the layer's counts from its log
  local p f
  read -r p f < <(node tests/lib/count.js "$1" "$2")
  PASSED=$((PASSED + p)); FAILED=$((FAILED + f))
  echo "== $1: $p passed, $f failed"
}

mkdir -p "$BUILD/test-logs"
export KOVRIX_BUILD_DIR=$BUILD

(cd "$BUILD" && ctest --output-on-failure -j2 --timeout 600) 2>&1 | tee "$BUILD/test-logs/ctest.log"
tally ctest "$BUILD/test-logs/ctest.log"

# The same C++ units once more under AddressSanitizer, in a build directory of their own: memory
# errors in the host's threads (relay, workers, hand-offs to the main loop) end the test that hit
# them. Leak reports are off: the toolkit keeps process-lifetime allocations by design.
ASAN_BUILD=${KOVRIX_ASAN_BUILD_DIR:-$ROOT/build-asan}
{
  cmake -S . -B "$ASAN_BUILD" -G Ninja -DKOVRIX_WERROR=ON -DKOVRIX_SANITIZE=address \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build "$ASAN_BUILD" -j2 --target kovrix_unit_tests &&
    (cd "$ASAN_BUILD" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 ctest --output-on-failure -j2 --timeout 900)
} 2>&1 | tee "$BUILD/test-logs/ctest-asan.log"
tally ctest-asan "$BUILD/test-logs/ctest-asan.log"

for layer in page browser app; do
  files=$(ls tests/$layer/*.test.js 2>/dev/null)
  [ -z "$files" ] && continue
  node --test --test-concurrency=1 --test-reporter=spec $files 2>&1 | tee "$BUILD/test-logs/$layer.log"
  tally node-$layer "$BUILD/test-logs/$layer.log"
done

# The Windows build and its units under Wine, and the program's start on a system without a
# WebView2 runtime.
bash scripts/test-windows.sh 2>&1 | tee "$BUILD/test-logs/windows.log"
tally windows "$BUILD/test-logs/windows.log"

if [ -x tests/fuzz/run.sh ]; then
  bash tests/fuzz/run.sh "$BUILD" 2>&1 | tee "$BUILD/test-logs/fuzz.log"
  tally fuzz "$BUILD/test-logs/fuzz.log"
fi

echo "$PASSED passed, $FAILED failed"
[ "$FAILED" -eq 0 ] && [ "$PASSED" -gt 0 ]
