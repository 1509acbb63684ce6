#!/usr/bin/env bash
# End-to-end tests of the shipped 32-bit Windows program, run for real under
# 32-bit Wine in an emulated x86-64 guest (boot-guest.sh): this machine's
# kernel runs no 32-bit code. One boot runs every case; inside the guest,
# guest-tests.sh drives the program on a virtual X display the way the
# x86-64 GUI tests do (boxes found by caption, answered with real Enter and
# Esc key presses, screenshots); back on the host this script judges what
# it recorded: the boxes' texts and icons, that each box is drawn, the exit
# codes, and the bases left behind, compared byte for byte with what the
# Linux console program leaves in copies of the same bases.
#
#   run-vm-tests.sh --program orvesk2talvero.exe --probe probe.exe
#                   --console path/to/linux/orvesk2talvero --work DIR
#                   [--console-exe orvesk2talvero-console.exe]
#                   [--cache DIR] [--only "CASE ..."]
#
# CACHE (default build/vm-cache) holds the kernel
# package that scripts/install-vm-deps.sh downloads and the 32-bit Wine
# prefix, made in the guest on the first run and kept for later ones.
# Ends with the line "N passed, N failed"; the exit code is 0 only when
# every case passed. When the guest cannot be run, it says why and fails.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# shellcheck source=../wine/judging.sh
source "$repo/tests/wine/judging.sh"
program="" probe_exe="" console="" console_exe="" work="" cache="$repo/build/vm-cache" only=""
while [ $# -gt 0 ]; do
  case $1 in
    --program) program=$2; shift 2 ;;
    --probe) probe_exe=$2; shift 2 ;;
    --console) console=$2; shift 2 ;;
    --console-exe) console_exe=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ -z "$program" ] || [ -z "$probe_exe" ] || [ -z "$console" ] || [ -z "$work" ]; then
  echo "usage: $0 --program EXE --probe EXE --console BIN --work DIR [--cache DIR]" >&2
  exit 2
fi
fail() {
  echo "run-vm-tests: $*" >&2
  echo "0 passed, 1 failed"
  exit 1
}
for file in "$program" "$probe_exe"; do
  [ -f "$file" ] || fail "$file is missing"
done
[ -x "$console" ] || fail "the console program $console is missing"
[ -x /usr/lib/wine/wine ] && LC_ALL=C file -b /usr/lib/wine/wine | grep -q 'ELF 32-bit' ||
  fail "32-bit Wine is not installed (scripts/install-vm-deps.sh installs wine32:i386)"
for tool in convert md5sum python3 tar; do
  command -v "$tool" >/dev/null || fail "missing tool: $tool"
done
mkdir -p "$cache" "$work"
cache=$(cd "$cache" && pwd)
work=$(cd "$work" && pwd)
cases="$work/cases"
rm -rf "$cases" "$work/bin"
mkdir -p "$cases" "$work/bin"
cp "$program" "$work/bin/orvesk2talvero.exe"
cp "$probe_exe" "$work/bin/probe.exe"
[ -z "$console_exe" ] || cp "$console_exe" "$work/bin/orvesk2talvero-console.exe"
program="$work/bin/orvesk2talvero.exe"

# The prefix is bound to the Wine that made it.
wine_version=$(dpkg-query -W -f='${Version}' wine32:i386 2>/dev/null | tr -c 'A-Za-z0-9.\n' '-')
prefix="$cache/wineprefix-win32-$wine_version"
[ -f "$prefix/system.reg" ] || prefix=""

# ------------------------------------------------------------- the cases

readonly LARGE_TABLE_MB=${O2T_VM_LARGE_TABLE_MB:-320}

# new_case NAME KIND [LOCALE]: an empty case directory for the guest.
new_case() {
  mkdir -p "$cases/$1/base"
  echo "$2" >"$cases/$1/kind"
  [ -z "${3:-}" ] || echo "$3" >"$cases/$1/locale"
  echo "$cases/$1"
}

# The base that the console program leaves from the base in DIR/base,
# in DIR/console.
console_twin() { # DIR
  rm -rf "$1/console"
  cp -a "$1/base" "$1/console"
  cp "$console" "$1/console/orvesk2talvero"
  (cd "$1/console" && timeout 600 ./orvesk2talvero >/dev/null 2>&1)
  rm -f "$1/console/orvesk2talvero"
}

# A table of COLUMNS columns and about MEGABYTES of lines that all differ,
# Windows-1251 text.
make_table() { # FILE COLUMNS MEGABYTES
  python3 - "$@" <<'PY'
import sys
path, columns, megabytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
words = [w.encode("cp1251") for w in "манометр весы гиря поверка цех склад ОТК датчик".split()]
with open(path, "wb") as f:
    f.write(b"\t".join(b"h%d" % i for i in range(columns)) + b"\r\n")
    line, written, limit = 0, 0, megabytes << 20
    while written < limit:
        rows = []
        for _ in range(20000):
            rows.append(b"\t".join(b"%s%d" % (words[(line + c) % len(words)], line * columns + c)
                                   for c in range(columns)) + b"\r\n")
            line += 1
        block = b"".join(rows)
        f.write(block)
        written += len(block)
PY
}

prepare_cases() {
  local dir
  # The sample base, converted; the closing notice.
  dir=$(new_case sample converting)
  cp -a "$repo/examples/sample-base/." "$dir/base/"
  console_twin "$dir"

  # The same base once converted: refused, nothing changes.
  dir=$(new_case converted refusing)
  cp -a "$cases/sample/console/." "$dir/base/"
  cp -a "$dir/base" "$dir/before"

  # A table that cannot be written over: the error box, nothing changes.
  dir=$(new_case read_only_table failing)
  mkdir -p "$dir/base/DBF" "$dir/base/Files" "$dir/base/BackUp"
  cp "$repo/examples/sample-base/DBF/History.dat" "$repo/examples/sample-base/DBF/Etalon.dat" \
    "$dir/base/DBF/"
  cp "$repo/examples/sample-base/Files/MaskObj.dat" "$dir/base/Files/"
  cp "$repo/examples/sample-base/BackUp/backup.log" "$dir/base/BackUp/"
  chmod 0444 "$dir/base/DBF/History.dat"
  cp -a "$dir/base" "$dir/before"

  # A table of some hundred megabytes, inside the 2 GB of a 32-bit process.
  dir=$(new_case large_table converting)
  mkdir -p "$dir/base/DBF" "$dir/base/Files" "$dir/base/BackUp"
  make_table "$dir/base/DBF/History.dat" 15 "$LARGE_TABLE_MB"
  cp "$repo/examples/sample-base/Files/MaskObj.dat" "$dir/base/Files/"
  cp "$repo/examples/sample-base/BackUp/backup.log" "$dir/base/BackUp/"
  console_twin "$dir"

  # The sample base under a locale that is not UTF-8: Wine then decodes the
  # Cyrillic file names of the base into names that Windows forbids. The run
  # stops before it changes any table; started again under UTF-8, the
  # program finishes the base as a run without the fault would have.
  dir=$(new_case c_locale failing C)
  cp -a "$repo/examples/sample-base/." "$dir/base/"
  cp -a "$dir/base" "$dir/before"
  dir=$(new_case c_locale_then_utf8 converting)
  echo c_locale >"$dir/base-of"
  rmdir "$dir/base"

  [ -n "$console_exe" ] || return 0
  # The shipped console program, its output redirected: the sample base
  # converted as the Linux program converts it, the notice in UTF-8.
  dir=$(new_case console_sample console)
  cp -a "$repo/examples/sample-base/." "$dir/base/"
  console_twin "$dir"

  # A read-only table: the error report names it and the step, in UTF-8;
  # nothing changes.
  dir=$(new_case console_read_only_table console)
  cp -a "$cases/read_only_table/base/." "$dir/base/"
  cp -a "$dir/base" "$dir/before"
}

all_cases="sample converted read_only_table c_locale c_locale_then_utf8 large_table"
[ -z "$console_exe" ] || all_cases+=" console_sample console_read_only_table"
selected=${only:-$all_cases}
prepare_cases
for name in $selected; do
  [ -d "$cases/$name" ] || fail "no case $name"
  [ ! -f "$cases/$name/base-of" ] || continue
  if [ "$(cat "$cases/$name/kind")" = console ]; then
    cp "$console_exe" "$cases/$name/base/orvesk2talvero-console.exe"
  else
    cp "$program" "$cases/$name/base/orvesk2talvero.exe"
  fi
done

cat >"$work/guest.env" <<EOF
O2T_WORK=$work
O2T_PREFIX=$prefix
O2T_CASES="$selected"
O2T_PROBE=$work/bin/probe.exe
EOF

# --------------------------------------------------------------- the run

echo "--- booting the guest${prefix:+ (prefix from the cache)}"
started=$SECONDS
rm -f "$cache/prefix.tar" "$cache/prefix.tar.part"
bash "$here/boot-guest.sh" --cache "$cache" --work "$work" \
  --script "$here/guest-tests.sh" --memory 3G --cpus 2 --timeout 3000
guest_rc=$?
vm_seconds=$((SECONDS - started))
if [ -z "$prefix" ] && [ -f "$cache/prefix.tar" ]; then
  target="$cache/wineprefix-win32-$wine_version"
  rm -rf "$target.part"
  mkdir -p "$target.part"
  tar -C "$target.part" -xf "$cache/prefix.tar" && mv "$target.part" "$target"
  rm -f "$cache/prefix.tar"
fi
[ "$guest_rc" -eq 0 ] || fail "the guest run failed (exit code $guest_rc): see $work/console.log"

# ------------------------------------------------------------ the judging

# Share of the pixels of a rectangle "x,y,wxh" of a screenshot that are
# lighter than PERCENT grey.
light_share() { # SHOT RECT PERCENT
  local x y size
  IFS=, read -r x y size <<<"$2"
  convert "$1" -crop "${size}+${x}+${y}" +repage -colorspace Gray -threshold "$3%" \
    -format '%[fx:mean]' info: 2>/dev/null
}

# The box is drawn: below its caption bar, mostly the light face of a box
# and some dark text; an undrawn box is one black rectangle.
expect_box_drawn() { # OUTPUT SHOT
  local rect x y w h light dark
  rect=$(sed -n 's/^box-rect: //p' <<<"$1")
  [ -n "$rect" ] || return
  IFS=',x' read -r x y w h <<<"$rect"
  rect="$((x + 4)),$((y + 28)),$((w - 8))x$((h - 32))"
  light=$(light_share "$2" "$rect" 60)
  dark=$(light_share "$2" "$rect" 35)
  if [ -z "$light" ] || [ -z "$dark" ]; then
    note_problem "box picture: cannot read $(basename "$2")"
  elif ! python3 -c "import sys; l, d = map(float, sys.argv[1:]); sys.exit(0 if l >= 0.5 and 1 - d >= 0.003 else 1)" "$light" "$dark"; then
    note_problem "box not drawn in $(basename "$2"): light share $light, dark share $(python3 -c "print(round(1 - $dark, 4))")"
  fi
}

check_box() { # CASE-DIR ICON LINE...
  local dir=$1 icon=$2 output
  shift 2
  output=$(cat "$dir/box.txt" 2>/dev/null)
  if ! grep -qxF "box: found" <<<"$output"; then
    note_problem "no box appeared"
    return
  fi
  expect_box "$output" "$dir/box.png" "$icon" "$@"
  expect_box_drawn "$output" "$dir/box-later.png"
}

expect_exit_zero() { # CASE-DIR
  local rc
  rc=$(cat "$1/exit-code" 2>/dev/null || echo "none")
  [ "$rc" = 0 ] || note_problem "exit code: $rc, expected 0"
}

judge_sample() {
  local dir="$cases/sample"
  check_box "$dir" none "${CLOSING_LINES[@]}"
  expect_line "$(cat "$dir/main.txt")" "caption: $CAPTION" "main window caption"
  expect_exit_zero "$dir"
  expect_same_tree "$dir/base" "$dir/console" "base converted by the console program"
}

judge_converted() {
  local dir="$cases/converted"
  check_box "$dir" none "${REFUSAL_LINES[@]}"
  expect_exit_zero "$dir"
  expect_same_tree "$dir/base" "$dir/before" "refused base"
}

judge_read_only_table() {
  local dir="$cases/read_only_table" output
  check_box "$dir" stop "File access denied."
  expect_line "$(cat "$dir/main-under-box.txt")" "main-enabled: no" \
    "main window disabled under the error box"
  expect_line "$(cat "$dir/box-closed.txt")" "box: gone" "error box closed by Enter"
  output=$(cat "$dir/main.txt")
  expect_line "$output" "main-enabled: yes" "main window usable after the error"
  expect_line "$output" "sg1: visible=yes rect=8,8,654x337" "SG1 visible"
  expect_line "$output" "sg2: visible=yes rect=616,320,33x25" "SG2 visible"
  expect_exit_zero "$dir"
  expect_same_tree "$dir/base" "$dir/before" "base after the error"
}

judge_large_table() {
  local dir="$cases/large_table"
  check_box "$dir" none "${CLOSING_LINES[@]}"
  expect_exit_zero "$dir"
  expect_same_tree "$dir/base" "$dir/console" "base converted by the console program"
}

# The renames at start that need no Cyrillic name happen; nothing else.
readonly ASCII_LEGACY_RENAMES=(Mask.bin:Mask.dat MaskGraph.bin:MaskGraph.dat
  MaskHistory.bin:MaskHistory.dat MaskObj.bin:MaskObj.dat CmBox0.bin:Object.bin
  CmBoxVS.bin:Vneshka.bin)
judge_c_locale() {
  local dir="$cases/c_locale" output rename
  check_box "$dir" stop "I/O error 123."
  expect_line "$(cat "$dir/box-closed.txt")" "box: gone" "error box closed by Enter"
  output=$(cat "$dir/main.txt")
  expect_line "$output" "main-enabled: yes" "main window usable after the error"
  expect_exit_zero "$dir"
  for rename in "${ASCII_LEGACY_RENAMES[@]}"; do
    mv "$dir/before/DBF/${rename%%:*}" "$dir/before/DBF/${rename#*:}"
  done
  # The base as this case left it: the next case runs in it again.
  expect_same_tree "$dir/base-after" "$dir/before" "base after the error"
}

judge_c_locale_then_utf8() {
  local dir="$cases/c_locale_then_utf8"
  check_box "$dir" none "${CLOSING_LINES[@]}"
  expect_exit_zero "$dir"
  expect_same_tree "$cases/c_locale/base" "$cases/sample/console" \
    "base finished under UTF-8, against the console program's"
}

# The console program's exit code and the exact bytes of one of its
# streams (redirected, so UTF-8 with CR LF line ends).
expect_console_run() { # CASE-DIR EXIT-CODE STREAM LINE...
  local dir=$1 want=$2 stream=$3 rc
  shift 3
  rc=$(cat "$dir/exit-code" 2>/dev/null || echo "none")
  [ "$rc" = "$want" ] || note_problem "exit code: $rc, expected $want"
  cmp -s "$dir/$stream" <(printf '%s\r\n' "$@") ||
    note_problem "$stream: got [$(od -c "$dir/$stream" | head -5)]"
}

judge_console_sample() {
  local dir="$cases/console_sample"
  expect_console_run "$dir" 0 stdout "${CLOSING_LINES[@]}"
  # Standard error holds only the account of what the conversion dropped.
  [ "$(head -n 1 "$dir/stderr" | tr -d '\r')" = "В новую базу не попало:" ] &&
    ! tail -n +2 "$dir/stderr" | grep -qv '^  ' ||
    note_problem "standard error is not the account: $(cat "$dir/stderr")"
  expect_same_tree "$dir/base" "$dir/console" "base converted by the Linux console program"
}

judge_console_read_only_table() {
  local dir="$cases/console_read_only_table"
  expect_console_run "$dir" 1 stderr "File access denied." 'DBF\History.dat: замена таблицы' \
    "у файла атрибут «Только чтение» (в Linux: нет права на запись): снимите его (attrib -r, chmod u+w) и запустите конвертер снова"
  expect_same_tree "$dir/base" "$dir/before" "base after the error"
}

echo "guest: $vm_seconds s, prefix: $(cut -d' ' -f2 "$work/prefix-time" 2>/dev/null) s"
passed=0
failed=0
for name in $selected; do
  echo "--- $name ($(cat "$cases/$name/seconds" 2>/dev/null || echo '?') s in the guest)"
  problems=()
  "judge_$name"
  if [ ${#problems[@]} -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS $name"
    # Large: kept only when something went wrong.
    [ "$name" != large_table ] || rm -rf "$cases/$name/base" "$cases/$name/console"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
  fi
done
echo "screenshots and records: $cases"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
