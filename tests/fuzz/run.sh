#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build directory of their own and runs each for a
# bounded time. Prints "FUZZ OK <name>" or "FUZZ FAIL <name>" per target.
#   tests/fuzz/run.sh <builddir>      (the fuzz build goes to <builddir>/fuzz-clang)
# FUZZ_SECONDS sets the time per target (default 30), FUZZ_JOBS the build's parallel jobs (default 2).
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:?usage: run.sh <builddir>}
FUZZ_BUILD=$BUILD/fuzz-clang
SECONDS_PER_TARGET=${FUZZ_SECONDS:-30}

names=()
for f in "$ROOT"/tests/fuzz/*_fuzz.cpp; do
  [ -e "$f" ] || continue
  names+=("$(basename "$f" .cpp)")
done
[ ${#names[@]} -eq 0 ] && exit 0

fail_all() {
  for n in "${names[@]}"; do echo "FUZZ FAIL $n ($1)"; done
  exit 1
}

command -v clang++ >/dev/null || fail_all "clang++ not found"
# Everything in this build carries coverage instrumentation, so the fuzzer sees inside the library.
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FUZZ_BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -Wno-unknown-warning-option" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -Wno-unknown-warning-option" \
  >"$FUZZ_BUILD.configure.log" 2>&1 || { cat "$FUZZ_BUILD.configure.log"; fail_all "configure failed"; }
cmake --build "$FUZZ_BUILD" -j"${FUZZ_JOBS:-2}" --target "${names[@]}" >"$FUZZ_BUILD.build.log" 2>&1 ||
  { tail -40 "$FUZZ_BUILD.build.log"; fail_all "build failed"; }

status=0
for n in "${names[@]}"; do
  corpus=$FUZZ_BUILD/corpus/$n
  mkdir -p "$corpus"
  seeds=$ROOT/tests/fuzz/seeds/$n
  [ -d "$seeds" ] || seeds=""
  if "$FUZZ_BUILD/fuzz/$n" -max_total_time="$SECONDS_PER_TARGET" -max_len=8192 -timeout=10 \
       -print_final_stats=1 -artifact_prefix="$FUZZ_BUILD/" "$corpus" $seeds \
       >"$FUZZ_BUILD/$n.log" 2>&1; then
    echo "FUZZ OK $n ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$FUZZ_BUILD/$n.log" | grep -o '[0-9]*$') runs)"
  else
    tail -40 "$FUZZ_BUILD/$n.log"
    echo "FUZZ FAIL $n"
    status=1
  fi
done
exit $status
