#!/usr/bin/env bash
# Checks that built Windows programs run on every Windows they are shipped
# for (Windows 7 SP1 and later, 32- and 64-bit):
#
#   - a 32-bit PE executable (pei-i386), marked large-address-aware so that
#     64-bit Windows gives it 4 GB of address space instead of 2 GB;
#   - it imports only DLLs of Windows itself, and from them only functions
#     that Windows 7 SP1 has: each DLL!function is in
#     scripts/windows7-imports.txt, the functions whose documented minimum
#     is Windows 7 or older;
#   - its manifest declares Windows 7, 8, 8.1 and 10/11 as supported, so
#     that none of them runs it in a compatibility mode.
#
#   scripts/check-windows-exe.sh [--imports LIST] EXE...
#
# Prints one FAIL line per fault and exits 1 when any program has one.
set -euo pipefail

imports_list="$(cd "$(dirname "$0")" && pwd)/windows7-imports.txt"
if [ "${1:-}" = "--imports" ]; then
  imports_list=$2
  shift 2
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--imports LIST] EXE..." >&2
  exit 2
fi
objdump=i686-w64-mingw32-objdump
command -v "$objdump" >/dev/null || { echo "missing tool: $objdump" >&2; exit 2; }

# The allowed imports, lower-case DLL name, "!", function name.
allowed_imports=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$imports_list" | grep -v '^$' |
  awk -F'!' '{ print tolower($1) "!" $2 }' | sort -u)
allowed_dlls='^(kernel32|user32|gdi32|comctl32|shell32|advapi32|msvcrt|ole32|oleaut32|comdlg32|uxtheme|ws2_32|shlwapi|version)\.dll$'

# The supportedOS identifiers of the manifest's compatibility section.
supported_os=(
  "35138b9a-5d96-4fbd-8e2d-a2440225f93a Windows 7"
  "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 Windows 8"
  "1f676c76-80e1-4239-95bb-83d0f6d0da78 Windows 8.1"
  "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a Windows 10 and 11"
)

# Prints the imports that the headers of a PE file (objdump -p) list, as
# lower-case-dll!Function, one a line; an import by ordinal as dll!#ordinal.
list_imports() {
  awk '
    /^[[:space:]]*DLL Name: / { dll = tolower($3); next }
    /^[[:space:]]*vma:/ { next }
    /^$/ { if (dll != "" && seen) { dll = ""; seen = 0 } next }
    dll != "" && /^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+/ {
      seen = 1
      if (NF >= 3) print dll "!" $3
      else print dll "!#" $2
    }
    /^The Export Tables|^The Function Table|^PE File Base Relocations/ { dll = "" }'
}

check_one() {
  local exe=$1 bad=0 format dll import entry
  if [ ! -f "$exe" ]; then
    echo "FAIL: $exe does not exist"
    return 1
  fi
  format=$("$objdump" -f "$exe" | sed -n 's/.*file format //p')
  if [ "$format" != "pei-i386" ]; then
    echo "FAIL: $exe is $format, not pei-i386"
    return 1
  fi
  local headers
  headers=$("$objdump" -p "$exe")
  if ! grep -q '^[[:space:]]*large address aware' <<<"$headers"; then
    echo "FAIL: $exe is not large-address-aware (link with -Wl,--large-address-aware)"
    bad=1
  fi
  while read -r dll; do
    if ! tr 'A-Z' 'a-z' <<<"$dll" | grep -Eq "$allowed_dlls"; then
      echo "FAIL: $exe imports $dll"
      bad=1
    fi
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
  local imports
  imports=$(list_imports <<<"$headers")
  if [ -z "$imports" ]; then
    echo "FAIL: no imports could be read from $exe"
    bad=1
  fi
  while read -r import; do
    [ -n "$import" ] || continue
    if ! grep -qxF -- "$import" <<<"$allowed_imports"; then
      echo "FAIL: $exe imports $import, which is not known to exist on Windows 7 SP1" \
        "(scripts/windows7-imports.txt)"
      bad=1
    fi
  done <<<"$imports"
  for entry in "${supported_os[@]}"; do
    if ! LC_ALL=C grep -aqi "<supportedOS Id=\"{${entry%% *}}\"" "$exe"; then
      echo "FAIL: the manifest of $exe does not declare ${entry#* } supported"
      bad=1
    fi
  done
  if [ "$bad" -eq 0 ]; then
    echo "ok: $exe is PE32, large-address-aware, imports $(wc -l <<<"$imports") functions" \
      "of Windows 7 SP1 and declares Windows 7 to 11 supported"
  fi
  return "$bad"
}

status=0
for exe in "$@"; do
  check_one "$exe" || status=1
done
exit "$status"
