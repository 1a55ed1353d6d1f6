#!/usr/bin/env bash
# The Windows layer: cross-builds the program and its units (scripts/build-windows.sh), then runs
# them under Wine in a prefix of its own, on the caller's X display (scripts/test.sh gives it one).
# Prints GoogleTest's lines and "WINDOWS PASS|FAIL <name>" for each check of its own; exits non-zero
# on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${KOVRIX_WINDOWS_BUILD_DIR:-$PWD/build-windows}
export KOVRIX_WINDOWS_BUILD_DIR=$BUILD

if ! bash scripts/build-windows.sh; then
  echo "WINDOWS FAIL build"
  exit 1
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kovrix-windows.XXXXXX")
export WINEPREFIX=$WORK/prefix WINEDEBUG=-all
# No offer to install Wine's .NET and HTML engines into the fresh prefix.
export WINEDLLOVERRIDES="mscoree=;mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
wineboot --init >/dev/null 2>&1
wineserver -w

failed=0
for t in "$BUILD"/tests/*_test.exe; do
  name=$(basename "$t" .exe)
  timeout 300 wine "$t" >"$WORK/$name.log" 2>&1
  rc=$?
  tr -d '\r' <"$WORK/$name.log"
  if [ "$rc" -ne 0 ]; then
    failed=1
    # A program that ended without naming a failed test (a crash, a hang) counts as one failure.
    grep -q '^\[  FAILED  \]' "$WORK/$name.log" || echo "WINDOWS FAIL $name (exit $rc)"
  fi
done

# The program on a system without a WebView2 runtime (Wine has none): it says so in a message box
# and ends with exit code 2 once the box is closed; nothing else is left running.
check_no_runtime() {
  local log=$WORK/no-runtime.log box="" rc
  wine "$BUILD/kovrix.exe" >"$log" 2>&1 &
  local pid=$!
  for _ in $(seq 150); do
    box=$(xdotool search --onlyvisible --name '^KOVRIX$' 2>/dev/null | head -1)
    [ -n "$box" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$box" ]; then
    echo "no message box appeared"
    kill "$pid" 2>/dev/null
    return 1
  fi
  for _ in $(seq 20); do
    xdotool windowactivate --sync "$box" key --clearmodifiers Return >/dev/null 2>&1
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "the program did not end when its message box was closed"
    kill "$pid" 2>/dev/null
    return 1
  fi
  wait "$pid"
  rc=$?
  tr -d '\r' <"$log"
  [ "$rc" -eq 2 ] || { echo "exit code $rc, expected 2"; return 1; }
  grep -q '^\[KOVRIX\] no WebView2 runtime found$' <(tr -d '\r' <"$log") || { echo "log line missing"; return 1; }
}
if check_no_runtime; then
  echo "WINDOWS PASS start without a WebView2 runtime"
else
  echo "WINDOWS FAIL start without a WebView2 runtime"
  failed=1
fi
exit $failed
