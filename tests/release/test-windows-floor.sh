#!/usr/bin/env bash
# Tests that the Windows floor (Windows 7 SP1) holds, and that
# scripts/check-windows-exe.sh catches each way a program can break it:
#
#   - with the compile flags of the 32-bit build (its compile_commands.json),
#     a function of Windows 8 is not declared, one of Windows 7 is;
#   - tiny programs, each with one fault, fail the check with that fault
#     named: an import of Windows 8 (GetSystemTimePreciseAsFileTime), an
#     import missing from the list whose name begins a listed one's
#     (GetTickCount beside GetTickCount64), no large-address-aware flag, a manifest without Windows 7 among its
#     supported systems, no manifest, a 64-bit program; the same program
#     without the fault passes;
#   - every shipped program given passes.
#
#   tests/release/test-windows-floor.sh --build DIR [EXE...]
#
# DIR is the build directory of the `windows` preset. Ends with "PASS" or the
# list of problems and exit code 1.
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
check="$repo/scripts/check-windows-exe.sh"
build=""
if [ "${1:-}" = "--build" ]; then
  build=$2
  shift 2
fi
[ -n "$build" ] || { echo "usage: $0 --build DIR [EXE...]" >&2; exit 2; }
cc=i686-w64-mingw32-gcc
windres=i686-w64-mingw32-windres
for tool in "$cc" "$windres" x86_64-w64-mingw32-gcc python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done

problems=0
problem() { echo "  problem: $*"; problems=$((problems + 1)); }
scratch=$(mktemp -d /tmp/o2t-windows-floor.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# ------------------------------------------- API level of the compile flags

# The preprocessor flags with which the build compiles the GUI program.
flags=$(python3 - "$build/compile_commands.json" <<'PY'
import json, shlex, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("app/win32/WinMain.cpp"):
        words = shlex.split(entry["command"])
        print("\n".join(w for w in words if w.startswith("-D")))
        break
PY
)
[ -n "$flags" ] || problem "no compile command for app/win32/WinMain.cpp in $build"
mapfile -t defines <<<"$flags"
compiles() { # SOURCE-LINE
  printf '#include <windows.h>\n%s\n' "$1" >"$scratch/probe.cpp"
  i686-w64-mingw32-g++ "${defines[@]}" -fsyntax-only "$scratch/probe.cpp" 2>/dev/null
}
compiles 'BOOL f(HWND w) { return RegisterTouchWindow(w, 0); }' ||
  problem "a function of Windows 7 (RegisterTouchWindow) is not declared"
compiles 'BOOL f() { UINT32 id = 0; POINTER_INPUT_TYPE t; return GetPointerType(id, &t); }' &&
  problem "a user32 function of Windows 8 (GetPointerType) is declared: WINVER is above 0x0601"
compiles 'HANDLE f() { return CreateFile2(L"x", 0, 0, 0, nullptr); }' &&
  problem "a kernel32 function of Windows 8 (CreateFile2) is declared: _WIN32_WINNT is above 0x0601"

# ---------------------------------------------------- the check's own cases

supported() { # GUID...: a manifest declaring those systems supported
  echo '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
  echo '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
  echo '<compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1"><application>'
  for id in "$@"; do echo "<supportedOS Id=\"{$id}\"/>"; done
  echo '</application></compatibility></assembly>'
}
readonly WIN7=35138b9a-5d96-4fbd-8e2d-a2440225f93a WIN8=4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38
readonly WIN81=1f676c76-80e1-4239-95bb-83d0f6d0da78 WIN10=8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a

cat >"$scratch/tick.c" <<'C'
#include <windows.h>
int main(void) { return (int)(GetTickCount() & 1u); }
C
cat >"$scratch/precise.c" <<'C'
#include <windows.h>
int main(void) {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return (int)(now.dwLowDateTime & 1u);
}
C

# build NAME SOURCE MANIFEST-GUIDS|none LINK-FLAGS [COMPILER]
build_exe() {
  local name=$1 source=$2 guids=$3 link=$4 compiler=${5:-$cc} objects=()
  if [ "$guids" != none ]; then
    # shellcheck disable=SC2086
    supported $guids >"$scratch/$name.manifest"
    echo "1 24 \"$name.manifest\"" >"$scratch/$name.rc"
    local target=pe-i386
    [ "$compiler" = "$cc" ] || target=pe-x86-64
    (cd "$scratch" && "${compiler%-gcc}-windres" -F "$target" "$name.rc" -O coff -o "$name.res")
    objects+=("$scratch/$name.res")
  fi
  # shellcheck disable=SC2086
  "$compiler" -O2 -o "$scratch/$name.exe" "$scratch/$source" "${objects[@]}" $link
}

all="$WIN7 $WIN8 $WIN81 $WIN10"
laa=-Wl,--large-address-aware
build_exe good tick.c "$all" "$laa"
build_exe win8_import precise.c "$all" "$laa"
build_exe not_laa tick.c "$all" ""
build_exe no_win7 tick.c "$WIN8 $WIN81 $WIN10" "$laa"
build_exe no_manifest tick.c none "$laa"
build_exe x86_64 tick.c "$all" "" x86_64-w64-mingw32-gcc

# expect NAME pass|fail [TEXT [IMPORTS-LIST]]: the check passes, or fails
# with TEXT on a FAIL line
expect() {
  local name=$1 want=$2 text=${3:-} list=() output code
  [ -z "${4:-}" ] || list=(--imports "$4")
  output=$(bash "$check" "${list[@]}" "$scratch/$name.exe" 2>&1)
  code=$?
  if [ "$want" = pass ]; then
    [ "$code" -eq 0 ] || problem "$name: the check failed: $output"
  elif [ "$code" -eq 0 ]; then
    problem "$name: the check passed"
  elif ! grep '^FAIL' <<<"$output" | grep -qF -- "$text"; then
    problem "$name: no FAIL line with '$text': $output"
  fi
}
expect good pass
expect win8_import fail 'kernel32.dll!GetSystemTimePreciseAsFileTime'
# An import is allowed by its whole name, never by the start of a longer one.
grep -v '^kernel32\.dll!GetTickCount$' "$repo/scripts/windows7-imports.txt" >"$scratch/no-tick.txt"
grep -qx 'kernel32\.dll!GetTickCount64' "$scratch/no-tick.txt" ||
  problem "the import list has no kernel32.dll!GetTickCount64 to stand beside"
expect good fail 'kernel32.dll!GetTickCount,' "$scratch/no-tick.txt"
expect not_laa fail 'not large-address-aware'
expect no_win7 fail 'does not declare Windows 7 supported'
expect no_manifest fail 'does not declare Windows 10 and 11 supported'
expect x86_64 fail 'not pei-i386'

# ------------------------------------------------------ the shipped programs

for exe in "$@"; do
  output=$(bash "$check" "$exe" 2>&1) || problem "shipped program: $output"
  echo "$output"
done

if [ "$problems" -ne 0 ]; then
  echo "FAIL"
  exit 1
fi
echo "PASS"
