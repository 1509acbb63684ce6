#!/usr/bin/env bash
# Runs inside the emulated guest (see boot-guest.sh), as root, with the
# host's programs: 32-bit Wine on a virtual X display drives the shipped
# 32-bit program through the cases that run-vm-tests.sh prepared in WORK,
# the way a user would: it waits for each box by its caption, reads it,
# photographs the screen and answers the box with a real key press. It only
# records; run-vm-tests.sh judges the records on the host afterwards.
#
#   guest-tests.sh WORK
#
# WORK/guest.env (written by run-vm-tests.sh) sets:
#   O2T_WORK     the work directory (shared with the host)
#   O2T_PREFIX   a ready 32-bit Wine prefix (read through the RAM overlay),
#                or empty: a new one is made in RAM and packed into
#                /run/o2t-cache/prefix.tar for the host to keep
#   O2T_CASES    the cases to run, in order
#   O2T_PROBE    the probe program (.exe)
#
# For each case WORK/cases/NAME/ holds the base to run in, "base" (or names
# in "base-of" the case whose base it runs in again), and gets
# box.txt, main.txt ... (probe output), *.png (screenshots), exit-code and
# times, and base-after, a copy of the base as the case left it, when a
# later case runs in it again.
set -uo pipefail

# shellcheck disable=SC1091
source "$(dirname "$0")/../../scripts/wine-xvfb.sh"
# shellcheck disable=SC1090
source "${1:?work directory}/guest.env"

export HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export LANG=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
repo=$(cd "$(dirname "$0")/../.." && pwd)
cases="$O2T_WORK/cases"
readonly BOX_WAIT_MS=600000     # the emulated machine is slow
readonly PROGRAM_TIMEOUT=1200
readonly EXIT_WAIT=300

log() { echo "[$(cut -d' ' -f1 /proc/uptime) s] $*"; }

# ------------------------------------------------------------ the prefix

o2t_start_xvfb 1024x768x24 || exit 1
prefix_start=$SECONDS
if [ -n "$O2T_PREFIX" ]; then
  export WINEPREFIX=$O2T_PREFIX
  [ -f "$WINEPREFIX/system.reg" ] || { log "no prefix at $WINEPREFIX"; exit 1; }
else
  # Made in RAM: on the share it takes many times as long. Packed for the
  # host when the cases are over (the server writes the registry out as it
  # ends).
  export WINEPREFIX=/tmp/o2t-prefix
  log "making a 32-bit Wine prefix"
  if ! WINEARCH=win32 timeout 1800 wine wineboot -i >/dev/null 2>&1; then
    log "the prefix could not be made"
    exit 1
  fi
fi
O2T_WINE=wine bash "$repo/scripts/wine-prefix.sh" --virtual-desktop o2t 1024x768 || exit 1
echo "prefix $((SECONDS - prefix_start))" >"$O2T_WORK/prefix-time"
log "prefix ready"

# One server for all programs of the run: starting it costs much here.
wineserver -p

# One desktop for all programs of the run, started before the first and
# kept until the last: left to itself, the desktop ends with the program
# that started it, and a program starting while it goes away may find a
# black screen with no desktop to show its windows.
wine explorer /desktop=o2t,1024x768 >/dev/null 2>&1 &
desktop_pid=$!
if ! timeout 300 xdotool search --sync --name 'Wine desktop' >/dev/null 2>&1; then
  log "the virtual desktop did not come up"
  exit 1
fi
log "desktop ready"

probe() { timeout 300 wine "$O2T_PROBE" "$@" 2>/dev/null | tr -d '\r'; }
screenshot() { import -display "$DISPLAY" -window root "$1" 2>/dev/null || true; }
key() { xdotool key --clearmodifiers "$1"; }

start_program() { # CASE-DIR [LANG]
  local base="$1/base"
  [ ! -f "$1/base-of" ] || base="$cases/$(cat "$1/base-of")/base"
  (
    cd "$base" || exit 1
    export LANG=${2:-$LANG}
    timeout "$PROGRAM_TIMEOUT" wine ./orvesk2talvero.exe
  ) >"$1/program.log" 2>&1 &
  program_pid=$!
}

# Writes the program's exit code (or "running") to CASE-DIR/exit-code.
wait_program() { # CASE-DIR
  local deadline=$((SECONDS + EXIT_WAIT)) rc
  while kill -0 "$program_pid" 2>/dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      kill "$program_pid" 2>/dev/null
      wait "$program_pid" 2>/dev/null
      echo running >"$1/exit-code"
      return
    fi
    sleep 0.5
  done
  wait "$program_pid"
  rc=$?
  echo "$rc" >"$1/exit-code"
}

# The box that the program shows: read, photographed at once and again a
# little later (a box that is drawn late or never shows in the second).
read_box() { # CASE-DIR NAME
  probe box "$BOX_WAIT_MS" >"$1/$2.txt"
  screenshot "$1/$2.png"
  sleep 5
  screenshot "$1/$2-later.png"
}

# ------------------------------------------------------------------ cases

# A conversion that ends with the closing notice, closed by Enter.
case_converting() { # CASE-DIR [LANG]
  start_program "$1" "${2:-}"
  read_box "$1" box
  probe main 5000 >"$1/main.txt"
  key Return
  wait_program "$1"
}

# A base converted before: the refusal, closed by Esc.
case_refusing() {
  start_program "$1"
  read_box "$1" box
  key Escape
  wait_program "$1"
}

# An error: the error box, closed by Enter; the main window stays until
# the user closes it.
case_failing() { # CASE-DIR [LANG]
  start_program "$1" "${2:-}"
  read_box "$1" box
  probe main 5000 >"$1/main-under-box.txt"
  key Return
  probe wait-no-box 60000 >"$1/box-closed.txt"
  sleep 2
  probe main 20000 >"$1/main.txt"
  screenshot "$1/main.png"
  probe close-main >/dev/null
  wait_program "$1"
}

# The console program, its streams redirected to files.
case_console() { # CASE-DIR [LANG]
  (
    cd "$1/base" || exit 1
    export LANG=${2:-$LANG}
    timeout "$PROGRAM_TIMEOUT" wine ./orvesk2talvero-console.exe >"$1/stdout" 2>"$1/stderr"
  )
  echo "$?" >"$1/exit-code"
}

for name in $O2T_CASES; do
  dir="$cases/$name"
  kind=$(cat "$dir/kind")
  locale=$(cat "$dir/locale" 2>/dev/null || true)
  log "case $name ($kind)"
  started=$SECONDS
  "case_$kind" "$dir" "$locale"
  echo "$((SECONDS - started))" >"$dir/seconds"
  # A later case runs in this base again: keep it as this case left it.
  if grep -qsx "$name" "$cases"/*/base-of; then
    cp -a "$dir/base" "$dir/base-after"
  fi
  log "case $name: exit code $(cat "$dir/exit-code")"
done
kill "$desktop_pid" 2>/dev/null
wineserver -k >/dev/null 2>&1 || true
wineserver -w
o2t_stop_xvfb
if [ -z "$O2T_PREFIX" ]; then
  log "packing the prefix for the host"
  tar -C "$WINEPREFIX" -cf - . | cat >/run/o2t-cache/prefix.tar.part &&
    mv /run/o2t-cache/prefix.tar.part /run/o2t-cache/prefix.tar
fi
sync
exit 0
