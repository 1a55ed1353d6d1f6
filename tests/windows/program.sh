# Starting the program under Wine, for the Windows layer's scripts (sourced).

# Wine has no WebView2 runtime: the program at $1 says so in a message box titled "KOVRIX" and ends
# with exit code 2 once the box is closed, with its log line in $2; nothing is left running.
program_starts_without_runtime() {
  local exe=$1 log=$2 box="" rc
  wine "$exe" >"$log" 2>&1 &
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
    xdotool windowfocus --sync "$box" key --clearmodifiers Return >/dev/null 2>&1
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
