#!/usr/bin/env bash
# Prepares the Wine prefix named by WINEPREFIX (default ~/.wine) for the
# Windows builds' tests: boots it once (later calls return at once) and, with
# --virtual-desktop NAME WxH, makes every program of the prefix run in a
# virtual desktop of that size with a task bar, so that windows get frames
# and captions without a window manager.
#
#   WINEPREFIX=/path/prefix scripts/wine-prefix.sh [--virtual-desktop o2t 1024x768]
set -euo pipefail

wine=${O2T_WINE:-/usr/lib/wine/wine64}
prefix=${WINEPREFIX:-$HOME/.wine}
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs on the first boot.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

desktop=""
size=""
if [ "${1:-}" = "--virtual-desktop" ]; then
  desktop=${2:?desktop name}
  size=${3:?desktop size WxH}
fi

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  # A prefix half made by an interrupted boot is made again.
  rm -rf "$prefix"
  timeout 600 "$wine" wineboot -i >/dev/null 2>&1 || {
    echo "wine-prefix: booting $prefix failed" >&2
    exit 1
  }
  wineserver -w
fi

if [ -n "$desktop" ]; then
  stamp="$prefix/.o2t-desktop"
  if [ "$(cat "$stamp" 2>/dev/null)" != "$desktop $size" ]; then
    "$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d "$desktop" /f >/dev/null 2>&1
    "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v "$desktop" /d "$size" /f \
      >/dev/null 2>&1
    "$wine" reg add "HKCU\\Software\\Wine\\Explorer\\Desktops\\$desktop" /v EnableShell \
      /t REG_DWORD /d 1 /f >/dev/null 2>&1
    wineserver -w
    echo "$desktop $size" >"$stamp"
  fi
fi
