#!/usr/bin/env bash
# Checks that a built Windows program is a 32-bit PE executable that imports
# only DLLs of Windows itself.
set -euo pipefail
exe=$1
objdump=i686-w64-mingw32-objdump
format=$($objdump -f "$exe" | sed -n 's/.*file format //p')
if [ "$format" != "pei-i386" ]; then
  echo "FAIL: $exe is $format, not pei-i386"
  exit 1
fi
allowed='^(kernel32|user32|gdi32|comctl32|shell32|advapi32|msvcrt|ole32|oleaut32|comdlg32|uxtheme|ws2_32|shlwapi|version)\.dll$'
bad=0
while read -r dll; do
  if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$allowed"; then
    echo "FAIL: $exe imports $dll"
    bad=1
  fi
done < <($objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
[ "$bad" -eq 0 ] && echo "ok: $exe is PE32 and imports only system DLLs"
exit "$bad"
