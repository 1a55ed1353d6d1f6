#!/usr/bin/env bash
# The installer under Wine, in the caller's prefix (WINEPREFIX) and on its X display: packs the
# build's program with scripts/package-windows.sh, installs it silently (/S) for the user, starts the
# installed program, then uninstalls silently and checks that nothing is left, the start-with-Windows
# entry included. Prints "WINDOWS PASS|FAIL <check>" per check; exits non-zero on any failure.
#   tests/windows/installer.sh BUILD_DIR   (BUILD_DIR holds kovrix.exe)
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD=$1
source tests/windows/program.sh
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kovrix-installer.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
failed=0
check() {  # check <name> <command...>
  local name=$1
  shift
  if "$@"; then echo "WINDOWS PASS $name"; else echo "WINDOWS FAIL $name"; failed=1; fi
}

# A folder of the prefix's user, as Linux sees it: the Windows variable's value through winepath.
user_dir() { winepath -u "$(wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r')" 2>/dev/null; }
reg_has() { wine reg query "$1" /v "$2" >/dev/null 2>&1; }

UNINSTALL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KOVRIX'
RUN_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
version=$(sed -n 's/^project(kovrix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
programs=$(user_dir LOCALAPPDATA)/Programs/KOVRIX
shortcut=$(user_dir APPDATA)/Microsoft/Windows/Start\ Menu/Programs/KOVRIX.lnk

setup=$(KOVRIX_PACKAGE_DIR=$WORK KOVRIX_WINDOWS_EXE=$BUILD/kovrix.exe bash scripts/package-windows.sh | tail -1)
check "installer built" test -f "$setup"

installs() {
  wine "$setup" /S || { echo "installer exit code $?"; return 1; }
  cmp -s "$programs/kovrix.exe" "$BUILD/kovrix.exe" || { echo "no kovrix.exe in $programs"; return 1; }
  [ -f "$programs/uninstall.exe" ] || { echo "no uninstaller"; return 1; }
  [ -f "$shortcut" ] || { echo "no Start menu entry"; return 1; }
  wine reg query "$UNINSTALL_KEY" /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q "REG_SZ *$version$" ||
    { echo "no uninstall entry for $version"; return 1; }
}
check "installer installs silently for the user" installs

check "installed program starts" program_starts_without_runtime "$programs/kovrix.exe" "$BUILD" "$WORK/installed"

uninstalls() {
  # What the program writes when the user turns starting with Windows on.
  wine reg add "$RUN_KEY" /v KOVRIX /d "\"C:\\somewhere\\kovrix.exe\"" /f >/dev/null 2>&1
  reg_has "$RUN_KEY" KOVRIX || { echo "could not set the Run value"; return 1; }
  wine "$programs/uninstall.exe" /S
  # The uninstaller runs on from a copy of itself in the temporary folder, so it can remove its own file.
  for _ in $(seq 100); do [ -e "$programs" ] || break; sleep 0.2; done
  [ ! -e "$programs" ] || { echo "left behind: $(ls "$programs")"; return 1; }
  [ ! -e "$shortcut" ] || { echo "Start menu entry left behind"; return 1; }
  ! reg_has "$RUN_KEY" KOVRIX || { echo "Run value left behind"; return 1; }
  ! wine reg query "$UNINSTALL_KEY" >/dev/null 2>&1 || { echo "uninstall entry left behind"; return 1; }
}
check "uninstaller removes everything silently" uninstalls
exit $failed
