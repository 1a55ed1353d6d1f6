# Starts what the real-program tests need when the caller has none: an X server (Xvfb), a D-Bus
# session bus and PulseAudio with a null sink named "kovrix_sink". Sourced by scripts/test.sh.
SESSION_PIDS=()
SESSION_DIR=""

session_start() {
  SESSION_DIR=$(mktemp -d /tmp/kovrix-session.XXXXXX)
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$SESSION_DIR/run}
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  if [ -z "${DISPLAY:-}" ]; then
    local n=99
    while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
    Xvfb :$n -screen 0 1920x1080x24 -nolisten tcp >"$SESSION_DIR/xvfb.log" 2>&1 &
    SESSION_PIDS+=($!)
    export DISPLAY=:$n
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start"; return 1; }
  fi
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    eval "$(dbus-launch --sh-syntax)"
    SESSION_PIDS+=("$DBUS_SESSION_BUS_PID")
    export DBUS_SESSION_BUS_ADDRESS
  fi
  if ! pactl info >/dev/null 2>&1; then
    # As root (CI) PulseAudio needs --system=false and explicit permission to run.
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
      --load="module-null-sink sink_name=kovrix_sink" --load="module-native-protocol-unix" \
      --load="module-always-sink" >"$SESSION_DIR/pulse.log" 2>&1 &
    SESSION_PIDS+=($!)
    for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start"; cat "$SESSION_DIR/pulse.log"; return 1; }
    pactl set-default-sink kovrix_sink >/dev/null 2>&1 || true
  fi
  return 0
}

session_stop() {
  for pid in "${SESSION_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  [ -n "$SESSION_DIR" ] && rm -rf "$SESSION_DIR"
}
