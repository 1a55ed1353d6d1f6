# Starting the program under Wine, for the Windows layer's scripts (sourced).

# program_starts_without_runtime <exe> <build dir> <log prefix>
# Wine has no WebView2 runtime: the program at <exe> says so in a message box titled "KOVRIX" that
# names the runtime and how to install it, and ends with exit code 2 once the box is closed, with its
# log line; nothing is left running. The box is found and closed by the build's dismiss tool.
program_starts_without_runtime() {
  local exe=$1 build=$2 log=$3.log box=$3.box rc
  wine "$exe" >"$log" 2>&1 &
  local pid=$!
  # The box is found and its OK pressed from inside Wine, as a Windows program would.
  if ! wine "$build/tests/kovrix_test_dismiss.exe" KOVRIX >"$box" 2>&1; then
    echo "no message box appeared"
    kill "$pid" 2>/dev/null
    return 1
  fi
  tr -d '\r' <"$box"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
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
  grep -q 'WebView2 Runtime' "$box" || { echo "the box does not name the WebView2 Runtime"; return 1; }
  grep -q 'Install' "$box" || { echo "the box does not say how to install it"; return 1; }
  tr -d '\r' <"$log" | grep -q '^\[KOVRIX\] no WebView2 runtime found$' || { echo "log line missing"; return 1; }
}
