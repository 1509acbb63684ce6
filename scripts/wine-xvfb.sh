# Sourced by the Wine GUI test scripts: a virtual X display of their own.
#
#   o2t_start_xvfb WxHxD   starts Xvfb on a free display number, exports
#                          DISPLAY and sets O2T_XVFB_PID
#   o2t_stop_xvfb          stops that Xvfb

o2t_start_xvfb() {
  local screen=${1:-1024x768x24}
  local number
  for number in $(seq 91 160); do
    [ -e "/tmp/.X${number}-lock" ] && continue
    [ -e "/tmp/.X11-unix/X${number}" ] && continue
    Xvfb ":${number}" -screen 0 "$screen" -nolisten tcp -noreset >/dev/null 2>&1 &
    O2T_XVFB_PID=$!
    local tries
    for tries in $(seq 1 50); do
      if [ -e "/tmp/.X11-unix/X${number}" ]; then
        export DISPLAY=":${number}"
        return 0
      fi
      # Lost the race for this number to another server: try the next one.
      kill -0 "$O2T_XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$O2T_XVFB_PID" 2>/dev/null || true
    wait "$O2T_XVFB_PID" 2>/dev/null || true
  done
  echo "wine-xvfb: no free display" >&2
  return 1
}

o2t_stop_xvfb() {
  if [ -n "${O2T_XVFB_PID:-}" ]; then
    kill "$O2T_XVFB_PID" 2>/dev/null || true
    wait "$O2T_XVFB_PID" 2>/dev/null || true
    O2T_XVFB_PID=""
  fi
}
