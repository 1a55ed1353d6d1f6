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
source tests/windows/program.sh
check_no_runtime() { program_starts_without_runtime "$BUILD/kovrix.exe" "$BUILD" "$WORK/no-runtime"; }
if check_no_runtime; then
  echo "WINDOWS PASS start without a WebView2 runtime"
else
  echo "WINDOWS FAIL start without a WebView2 runtime"
  failed=1
fi
# The installer: built, installed and uninstalled silently, the installed program started.
bash tests/windows/installer.sh "$BUILD" || failed=1
exit $failed
