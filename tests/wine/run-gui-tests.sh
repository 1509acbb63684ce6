#!/usr/bin/env bash
# End-to-end tests of the Windows program under Wine, GUI included: the real
# .exe runs in real base directories on a virtual X display, and a probe
# program reads its boxes and windows through the window API and closes them
# the way a user would. Screenshots go to WORK/screenshots.
#
#   run-gui-tests.sh --program orvesk2talvero.exe --probe probe.exe --work DIR
#                    [--console path/to/linux/orvesk2talvero] [--version X.Y.Z]
#                    [--only CASE] [--windows-version win7|win10|...]
#                    [--prefix DIR]
#
# O2T_WINE names the Wine loader (default the 64-bit one); with 32-bit Wine
# the shipped 32-bit .exe runs directly. With --windows-version, Wine reports
# that Windows to the programs of the prefix (its Version setting), and the
# first case checks that it does. The Wine prefix is WORK/wineprefix unless
# --prefix names one that other runs of the same Wine share (the suite sets
# its virtual desktop and Windows version there).
#
# With --console, the files that the Windows program leaves are also compared
# byte for byte with what the Linux console program leaves in a copy of the
# same base. Ends with the line "N passed, N failed"; the exit code is 0 only
# when every case passed.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
program="" probe_exe="" work="" console="" only="" version="" windows_version="" prefix=""
while [ $# -gt 0 ]; do
  case $1 in
    --program) program=$2; shift 2 ;;
    --probe) probe_exe=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --console) console=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --windows-version) windows_version=$2; shift 2 ;;
    --prefix) prefix=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ -z "$program" ] || [ -z "$probe_exe" ] || [ -z "$work" ]; then
  echo "usage: $0 --program EXE --probe EXE --work DIR [--console BIN] [--only CASE]" >&2
  exit 2
fi
for tool in Xvfb import convert wineserver; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done

# shellcheck source=../../scripts/wine-xvfb.sh
source "$repo/scripts/wine-xvfb.sh"
# shellcheck source=judging.sh
source "$here/judging.sh"
wine=${O2T_WINE:-/usr/lib/wine/wine64}
mkdir -p "$work"
work=$(cd "$work" && pwd)
export WINEPREFIX="${prefix:-$work/wineprefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
shots="$work/screenshots"
cases="$work/cases"
rm -rf "$shots" "$cases"
mkdir -p "$shots" "$cases"

# The desktop is 1024 x 768: the main window's outer 687 x 394 centred.
readonly MAIN_RECT="168,187,687x394"
readonly PROGRAM_TIMEOUT=120
readonly EXIT_WAIT=30

cleanup() {
  wineserver -k >/dev/null 2>&1
  o2t_stop_xvfb
}
trap cleanup EXIT

o2t_start_xvfb 1024x768x24 || exit 1
bash "$repo/scripts/wine-prefix.sh" --virtual-desktop o2t 1024x768 || exit 1
if [ -n "$windows_version" ]; then
  "$wine" reg add 'HKCU\Software\Wine' /v Version /d "$windows_version" /f >/dev/null 2>&1 || {
    echo "cannot set the Windows version $windows_version" >&2
    exit 1
  }
  wineserver -w
fi

# ---------------------------------------------------------------- helpers

probe() { timeout 60 "$wine" "$probe_exe" "$@" 2>/dev/null | tr -d '\r'; }

# Closes the open box with a real key press on the display (the way a user
# does), or, without xdotool, with the key posted to the box.
press_key() { # enter|esc
  probe box 10000 >/dev/null
  if command -v xdotool >/dev/null; then
    case $1 in
      enter) xdotool key --clearmodifiers Return ;;
      esc) xdotool key --clearmodifiers Escape ;;
    esac
  else
    probe press "$1" >/dev/null
  fi
}

screenshot() { import -display "$DISPLAY" -window root "$shots/$1.png" 2>/dev/null || true; }

# put FILE PRINTF-FORMAT: a file with exactly those bytes.
put() {
  mkdir -p "$(dirname "$1")"
  # shellcheck disable=SC2059
  printf -- "$2" >"$1"
}

start_program() { # BASE
  ( cd "$1" && exec timeout "$PROGRAM_TIMEOUT" "$wine" ./orvesk2talvero.exe ) \
    >"$1.log" 2>&1 &
  program_pid=$!
}

# Waits for the program to end; PROGRAM_RC is its exit code or "running".
wait_program() {
  local deadline=$((SECONDS + EXIT_WAIT))
  while kill -0 "$program_pid" 2>/dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      PROGRAM_RC=running
      kill "$program_pid" 2>/dev/null
      wait "$program_pid" 2>/dev/null
      wineserver -k >/dev/null 2>&1
      return
    fi
    sleep 0.2
  done
  wait "$program_pid"
  PROGRAM_RC=$?
}

expect_exit_zero() {
  wait_program
  [ "$PROGRAM_RC" = 0 ] || note_problem "exit code: $PROGRAM_RC, expected 0"
}

# A base directory with the program in it.
new_base() { # NAME [FOLDER]
  local base="$cases/$1/${2:-base}"
  mkdir -p "$base"
  cp "$program" "$base/orvesk2talvero.exe"
  echo "$base"
}

# ------------------------------------------------------------- table bytes

# Header texts that the layouts add, Windows-1251.
readonly GRSI='\xB9 \xE2 \xC3\xD0\xD1\xC8'
readonly PRICE='\xD6\xE5\xED\xE0 \xE4\xE5\xEB.'
readonly DETAILS='\xCF\xEE\xE4\xF0\xEE\xE1\xED\xEE\xF1\xF2\xE8 \xE8 \xEF\xF0\xE8\xEC\xE5\xF7\xE0\xED\xE8\xFF'
readonly TEMPLATE='T\xE0\tB\r\n1\t2\r\n'

# cells PREFIX FIRST LAST: "p0\tp1\t...\tpN" for the columns FIRST..LAST.
cells() {
  local out="" i
  for ((i = $2; i <= $3; i++)); do out+="${out:+\\t}$1$i"; done
  printf '%s' "$out"
}

# A base of every kind of table file and legacy name; and what converting it
# must leave, written out by hand from the column layouts.
make_normal_input() { # DIR
  local d=$1/DBF
  put "$d/Mask.bin" "$(cells H 0 6)\r\n$(cells r 0 6)\r\n"
  # Line feeds alone, a Cyrillic header and a short last line.
  put "$d/Objects.dat" '\xC8\xEC\xFF\t'"$(cells c 1 13)\n$(cells v 0 13)\nw0\tw1\n"
  put "$d/MaskGraph.bin" "$(cells g 0 15)\r\n$(cells x 0 15)\r\n"
  put "$d/History.dat" "$(cells h 0 14)\r\n$(cells y 0 14)\r\n"
  put "$d/MaskObj.dat" 'old\tobj\r\n'
  put "$d/Связи.dat" 'a\r\n'
  put "$d/ОБЪЕКТЫ.dat" 'gone\r\n'
  put "$d/CmBox0.bin" 'cmbox\r\n'
  put "$d/notes.txt" 'keep\r\n'
  put "$1/BackUp/old.dat" 'backup\r\n'
  put "$1/BackUp/sub/deep.txt" 'deep\r\n'
  put "$1/Files/MaskObj.dat" "$TEMPLATE"
}

make_normal_expected() { # DIR
  local d=$1/DBF
  put "$d/Mask.dat" "$(cells H 0 4)\t$GRSI\tH5\r\n$(cells r 0 4)\t\tr5\r\n"
  put "$d/Objects.dat" '\xC8\xEC\xFF\t'"$(cells c 1 4)\t$GRSI\tc5\t$PRICE\tc6\tc7\tc8\tc11\tc12\tc13\r\n$(cells v 0 4)\t\tv5\t\tv6\tv7\tv8\tv11\tv12\tv13\r\nw0\tw1\t\t\t\t\t\t\t\t\t\t\t\t\r\n"
  put "$d/MaskGraph.dat" "$(cells g 0 4)\t$GRSI\tg5\t$PRICE\tg6\tg7\tg8\t$(cells g 11 15)\r\n$(cells x 0 4)\t\tx5\t\tx6\tx7\tx8\t$(cells x 11 15)\r\n"
  put "$d/History.dat" "$(cells h 0 5)\t$GRSI\th6\t$PRICE\th7\th8\th9\th12\th13\t$DETAILS\r\n$(cells y 0 5)\t\ty6\t\ty7\ty8\ty9\ty12\ty13\ty14\r\n"
  put "$d/MaskObj.dat" "$TEMPLATE"
  put "$d/Связи.dat" 'a\r\n'
  put "$d/Object.bin" 'cmbox\r\n'
  put "$d/notes.txt" 'keep\r\n'
  put "$d/Delen.bin" ''
  put "$1/Files/MaskObj.dat" "$TEMPLATE"
}

# ------------------------------------------------------------------ cases

# What a grid shows in a screenshot, "lines=N text=M": N of the grid lines
# right of its first four columns that run down its first three rows (the
# table's extent reaches that far), M of the cells of its first three
# columns and rows (as far as its client area "x,y,wxh" holds them) with
# text in them. A grid that holds one empty cell gives "lines=0 text=0".
grid_look() { # SHOT RECT
  local x y size
  IFS=, read -r x y size <<<"$2"
  convert "$shots/$1.png" -crop "${size}+${x}+${y}" +repage -depth 8 rgb:- 2>/dev/null |
    python3 -c '
import collections, sys
width, height = map(int, sys.argv[1].split("x"))
data = sys.stdin.buffer.read()
if len(data) < 3 * width * height:
    print("lines=? text=?")
    sys.exit()
def pixel(x, y):
    at = 3 * (y * width + x)
    return data[at], data[at + 1], data[at + 2]
def grey(p):
    return max(p) - min(p) < 24 and 150 <= p[0] <= 230
pitch_x, pitch_y = 65, 25
lines = 0
for k in range(1, 5):
    x = k * pitch_x - 1
    if x < width and 3 * pitch_y <= height and all(grey(pixel(x, y)) for y in range(3 * pitch_y)):
        lines += 1
text = 0
for column in range(3):
    for row in range(3):
        xs = range(column * pitch_x + 2, min(column * pitch_x + 62, width))
        ys = range(row * pitch_y + 2, min(row * pitch_y + 22, height))
        cell = [pixel(x, y) for y in ys for x in xs]
        if not cell:
            continue
        ground = collections.Counter(cell).most_common(1)[0][0]
        ink = sum(1 for p in cell if sum(abs(a - b) for a, b in zip(p, ground)) > 96)
        text += ink >= 4
print("lines=%d text=%d" % (lines, text))
' "$size"
}

# The box of the open record OUTPUT, in the screenshot SHOT.
check_box() { # OUTPUT SHOT ICON LINE...
  local output=$1 shot=$2
  shift 2
  expect_box "$output" "$shots/$shot.png" "$@"
}

# expect_grid SHOT RECT WHAT LOOK: the grid's look in the screenshot is LOOK.
expect_grid() {
  local look
  look=$(grid_look "$1" "$2")
  [ "$look" = "$4" ] || note_problem "$3 in $1.png: shows $look, expected $4"
}
readonly SG1_CELLS="lines=4 text=9" SG2_CELLS="lines=0 text=1" NO_CELLS="lines=0 text=0"

# A normal conversion, in a base under a Cyrillic folder name: the closing
# notice, closed with Enter, then the program ends by itself; the base holds
# exactly the converted files.
case_normal() {
  local base input expected output
  base=$(new_base normal "База Orvesk")
  input="$cases/normal/input"
  expected="$cases/normal/expected"
  make_normal_input "$base"
  make_normal_input "$input"
  make_normal_expected "$expected"

  start_program "$base"
  output=$(probe box 30000)
  screenshot normal-closing-notice
  check_box "$output" normal-closing-notice none "${CLOSING_LINES[@]}"
  output=$(probe main 2000)
  expect_line "$output" "caption: $CAPTION" "main window caption"
  expect_line "$output" "main-rect: $MAIN_RECT" "main window placement"
  expect_line "$output" "main-enabled: no" "main window disabled under the box"
  expect_line "$output" "owner-caption: $TITLE" "task-bar window caption"
  expect_line "$output" "owner-size: 0x0" "task-bar window size"
  expect_line "$output" "owner-owned: no" "task-bar window unowned"
  expect_line "$output" "sg1: visible=no rect=8,8,654x337" "SG1 hidden"
  expect_line "$output" "sg2: visible=no rect=616,320,33x25" "SG2 hidden"
  press_key enter
  expect_exit_zero
  expect_same_tree "$base" "$expected" "converted base"

  if [ -n "$console" ] && [ -x "$console" ]; then
    local twin="$cases/normal/console/База Orvesk"
    mkdir -p "$twin"
    cp -a "$input/." "$twin/"
    cp "$console" "$twin/orvesk2talvero"
    (cd "$twin" && timeout 60 ./orvesk2talvero >/dev/null 2>&1)
    expect_same_tree "$base" "$twin" "base converted by the console program"
  else
    echo "  (no console program: comparison with it skipped)"
  fi
}

# A base that carries the marker: the refusal, SG1 hidden and SG2 shown;
# nothing changes. CLOSE_BY is how the notice is closed; the places are
# those of a screen of 96 pixels per inch unless given.
refused_case() { # NAME CLOSE_BY [MAIN_RECT SG1_RECT SG2_RECT]
  local main_rect=${3:-$MAIN_RECT} sg1_rect=${4:-8,8,654x337} sg2_rect=${5:-616,320,33x25}
  local base before output
  base=$(new_base "$1")
  put "$base/DBF/Delen.bin" ''
  put "$base/DBF/T.dat" "$(cells H 0 6)\r\n$(cells r 0 6)\r\n"
  put "$base/BackUp/x.txt" 'x\r\n'
  put "$base/Files/MaskObj.dat" "$TEMPLATE"
  before="$cases/$1/before"
  cp -a "$base" "$before"

  start_program "$base"
  output=$(probe box 30000)
  screenshot "$1-notice"
  check_box "$output" "$1-notice" none "${REFUSAL_LINES[@]}"
  output=$(probe main 2000)
  expect_line "$output" "main-rect: $main_rect" "main window placement"
  expect_line "$output" "sg1: visible=no rect=$sg1_rect" "SG1 hidden"
  expect_line "$output" "sg2: visible=yes rect=$sg2_rect" "SG2 visible"
  expect_line "$output" "sg2-topmost: yes" "SG2 above SG1"
  case $2 in
    enter | esc) press_key "$2" ;;
    *) probe press "$2" >/dev/null ;;
  esac
  expect_exit_zero
  expect_same_tree "$base" "$before" "refused base"
}
case_refused_esc() { refused_case refused_esc esc; }
case_refused_close_button() { refused_case refused_close_button close; }

# A screen of 120 pixels per inch: sizes and places grow by 5/4 (rounded),
# the window stays centred.
case_scaled_120_dpi() {
  set_screen_dpi 120
  refused_case scaled_120_dpi enter 82,137,859x493 10,10,818x421 770,400,41x31
  set_screen_dpi ""
}

# Sets the pixel density of the prefix's screen ("" for the default); Wine
# reads it when its desktop starts, so the desktop is restarted.
set_screen_dpi() {
  wineserver -k >/dev/null 2>&1
  if [ -n "$1" ]; then
    "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
      >/dev/null 2>&1
  else
    "$wine" reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1
  fi
  wineserver -k >/dev/null 2>&1
}

# An error in the run: the error box, then the main window stays with both
# grids, which show what the run left in them (SG1_LOOK and SG2_LOOK, see
# grid_look) while the box is open and after; minimising and restoring does
# not run the conversion again; closing the window ends the program
# normally. The base is as it was.
error_case() { # NAME ERROR-TEXT CLOSE_BY BASE SG1_LOOK SG2_LOOK
  local name=$1 text=$2 close_by=$3 base=$4 sg1_look=$5 sg2_look=$6 before output
  local sg1_client sg2_client
  before="$cases/$name/before"
  cp -a "$base" "$before"

  start_program "$base"
  output=$(probe box 30000)
  screenshot "$name-error-box"
  check_box "$output" "$name-error-box" stop "$text"
  output=$(probe main 2000)
  expect_line "$output" "main-enabled: no" "main window disabled under the error box"
  sg1_client=$(sed -n 's/^sg1-client: //p' <<<"$output")
  sg2_client=$(sed -n 's/^sg2-client: //p' <<<"$output")
  expect_grid "$name-error-box" "$sg1_client" "SG1 under the error box" "$sg1_look"
  expect_grid "$name-error-box" "$sg2_client" "SG2 under the error box" "$sg2_look"
  probe press "$close_by" >/dev/null
  probe wait-no-box 10000 >/dev/null || note_problem "the error box did not close"
  sleep 1
  output=$(probe main 5000)
  screenshot "$name-main-window"
  expect_line "$output" "main-enabled: yes" "main window usable after the error"
  expect_line "$output" "sg1: visible=yes rect=8,8,654x337" "SG1 visible"
  expect_line "$output" "sg2: visible=yes rect=616,320,33x25" "SG2 visible"
  expect_grid "$name-main-window" "$sg1_client" "SG1 after the error box" "$sg1_look"
  expect_grid "$name-main-window" "$sg2_client" "SG2 after the error box" "$sg2_look"
  output=$(probe minimize-restore)
  expect_line "$output" "minimised-main-visible: no" "main window hidden while minimised"
  expect_line "$output" "restored-main-visible: yes" "main window back after restoring"
  output=$(probe box 2000)
  expect_line "$output" "box: none" "no second run after restoring"
  kill -0 "$program_pid" 2>/dev/null || note_problem "the program ended before it was closed"
  probe close-main >/dev/null
  expect_exit_zero
  expect_same_tree "$base" "$before" "base after the error"
}

# A table file that cannot be written over: "File access denied.".
case_read_only_table() {
  local base
  base=$(new_base read_only_table)
  put "$base/DBF/A.dat" "$(cells H 0 6)\r\n$(cells r 0 6)\r\n"
  put "$base/DBF/B.dat" "$(cells K 0 15)\r\n$(cells k 0 15)\r\n$(cells m 0 15)\r\n"
  put "$base/BackUp/x.txt" 'x\r\n'
  put "$base/Files/MaskObj.dat" "$TEMPLATE"
  chmod 0444 "$base/DBF/B.dat"
  # It stops on B.dat once its conversion is written aside: SG1 holds B.dat,
  # SG2 its conversion.
  error_case read_only_table "File access denied." enter "$base" "$SG1_CELLS" "$SG2_CELLS"
}

# A table that another program holds open without sharing: "I/O error 32."
# before any table changes; the grids hold nothing of it. The holder is
# another Windows program on the same desktop.
hold_exe=$(dirname "$probe_exe")/console/o2t_wine_hold.exe
case_held_table() {
  local base holder ready
  [ -f "$hold_exe" ] || { note_problem "no holder program at $hold_exe"; return; }
  base=$(new_base held_table)
  put "$base/DBF/A.dat" "$(cells H 0 6)\r\n$(cells r 0 6)\r\n"
  put "$base/DBF/B.dat" "$(cells K 0 15)\r\n$(cells k 0 15)\r\n"
  put "$base/BackUp/x.txt" 'x\r\n'
  put "$base/Files/MaskObj.dat" "$TEMPLATE"
  ready="$cases/held_table/ready"
  mkfifo "$cases/held_table/hold-input"
  "$wine" "$hold_exe" none "Z:${base//\//\\}\\DBF\\B.dat" "Z:${ready//\//\\}" \
    <"$cases/held_table/hold-input" >/dev/null 2>&1 &
  holder=$!
  exec {hold_fd}>"$cases/held_table/hold-input"
  for _ in $(seq 1 200); do [ -f "$ready" ] && break; sleep 0.1; done
  if [ -f "$ready" ]; then
    error_case held_table "I/O error 32." enter "$base" "$NO_CELLS" "$NO_CELLS"
  else
    note_problem "B.dat could not be held"
  fi
  exec {hold_fd}>&-
  wait "$holder"
}

# No data directory: the run stops before removing anything, with the error
# of a missing path; the error box is closed with its title-bar button.
# A table larger than the table store can address (a sparse file of just
# over 2 GB): the run stops at once with the not-enough-memory error, and
# nothing changes.
case_oversized_table() {
  local base
  base=$(new_base oversized_table)
  put "$base/DBF/A.dat" "$(cells H 0 6)\r\n$(cells r 0 6)\r\n"
  truncate -s $(((2048 << 20) + 1)) "$base/DBF/Huge.dat"
  put "$base/BackUp/x.txt" 'x\r\n'
  put "$base/Files/MaskObj.dat" "$TEMPLATE"
  error_case oversized_table "I/O error 8." enter "$base" "$NO_CELLS" "$NO_CELLS"
}
case_no_data_directory() {
  local base
  base=$(new_base no_data_directory)
  put "$base/BackUp/x.txt" 'x\r\n'
  put "$base/Files/MaskObj.dat" "$TEMPLATE"
  error_case no_data_directory "Invalid filename." close "$base" "$NO_CELLS" "$NO_CELLS"
}

# No template in the current directory (a shortcut whose working folder is
# another one, a converter copied without its Files folder): "File not
# found." before any table changes; without it "MaskObj.dat" would keep the
# old product's rows for good.
case_no_template() {
  local base
  base=$(new_base no_template)
  put "$base/DBF/A.dat" "$(cells H 0 6)\r\n$(cells r 0 6)\r\n"
  put "$base/DBF/MaskObj.dat" "$(cells O 0 13)\r\n$(cells o 0 13)\r\n"
  put "$base/BackUp/x.txt" 'x\r\n'
  error_case no_template "File not found." enter "$base" "$NO_CELLS" "$NO_CELLS"
}

# The program's own resources: the manifest (common controls 6, DPI aware,
# started as invoker), the version information, and no DLL needed but those
# of Windows.
case_resources() {
  local found
  found=$(python3 - "$program" "$version" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
version = sys.argv[2]
wanted = [b"Microsoft.Windows.Common-Controls", b'version="6.0.0.0"', b"asInvoker",
          b"<dpiAware", ">true</dpiAware>".encode()]
wide = ["ProductName", "orvesk2talvero", "FileDescription", "Base Converter Orvesk to Talvero"]
if version:
    wide.append(version)
for text in wanted:
    if text not in data:
        print(text.decode())
for text in wide:
    if text.encode("utf-16-le") not in data:
        print(text)
PY
)
  [ -z "$found" ] || note_problem "missing from the resources: $found"
  local objdump=x86_64-w64-mingw32-objdump
  if command -v "$objdump" >/dev/null; then
    local dlls
    dlls=$("$objdump" -p "$program" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' |
      grep -Evx '(kernel32|user32|gdi32|comctl32|shell32|advapi32|msvcrt)\.dll')
    [ -z "$dlls" ] || note_problem "imports DLLs that Windows does not have: $dlls"
  fi
}

# A base large enough for the run to take several seconds: the main window
# answers messages all along and shows the table being converted in SG1, a
# close request during the run neither stops nor cuts it short, and the base
# ends as the console program leaves it.
readonly LARGE_TABLES=${O2T_LARGE_TABLES:-16}
readonly LARGE_TABLE_MB=${O2T_LARGE_TABLE_MB:-40}

make_large_input() { # DIR
  python3 - "$1" "$LARGE_TABLES" "$LARGE_TABLE_MB" <<'PY'
import os, random, sys
root, tables, megabytes = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(11)
words = [w.encode("cp1251") for w in "манометр весы гиря поверка цех склад ОТК датчик".split()]
pool = [b"\t".join(rng.choice(words) + b"%d" % rng.randrange(1000) for _ in range(16)) + b"\r\n"
        for _ in range(2000)]
os.makedirs(os.path.join(root, "DBF"), exist_ok=True)
os.makedirs(os.path.join(root, "Files"), exist_ok=True)
header = b"\t".join(b"h%d" % i for i in range(16)) + b"\r\n"
for t in range(tables):
    name = "MaskHistory.bin" if t == 0 else "Table%d.dat" % t
    with open(os.path.join(root, "DBF", name), "wb") as f:
        f.write(header)
        written = len(header)
        while written < megabytes << 20:
            chunk = b"".join(rng.choices(pool, k=5000))
            f.write(chunk)
            written += len(chunk)
with open(os.path.join(root, "Files", "MaskObj.dat"), "wb") as f:
    f.write(b"T\tB\r\n")
os.makedirs(os.path.join(root, "BackUp", "old"), exist_ok=True)
PY
}

case_responsive_during_a_long_run() {
  local base input output answers=0 closed=no sg1_client="" shown_mid_run=no
  base=$(new_base responsive)
  input="$cases/responsive/input"
  make_large_input "$base"
  mkdir -p "$input"
  cp -a "$base/DBF" "$base/Files" "$base/BackUp" "$input/"

  start_program "$base"
  while kill -0 "$program_pid" 2>/dev/null; do
    output=$(probe ping-main 4000)
    grep -qxF "box: yes" <<<"$output" && break
    if grep -qxF "answered: yes" <<<"$output"; then
      answers=$((answers + 1))
      # SG1 shows the table being converted while the run goes on: a
      # screenshot taken before the closing notice, of the program still
      # running, has the table's cells in it.
      [ -n "$sg1_client" ] || sg1_client=$(probe main 2000 | sed -n 's/^sg1-client: //p')
      if [ "$shown_mid_run" = no ] && [ -n "$sg1_client" ]; then
        screenshot responsive-mid-run
        output=$(probe box 0)
        if kill -0 "$program_pid" 2>/dev/null && grep -qxF "box: none" <<<"$output" &&
          [ "$(grid_look responsive-mid-run "$sg1_client")" = "$SG1_CELLS" ]; then
          shown_mid_run=yes
          cp "$shots/responsive-mid-run.png" "$shots/responsive-mid-run-cells.png"
        fi
      fi
      # Asked to close (as by its close button) well inside the run.
      if [ "$closed" = no ] && [ "$answers" -ge 2 ]; then
        probe close-main >/dev/null
        closed=yes
      fi
    elif grep -qxF "answered: no" <<<"$output"; then
      note_problem "the main window did not answer within 4 s during the run"
      screenshot responsive-not-answering
    else
      break
    fi
  done
  [ "$answers" -ge 3 ] ||
    note_problem "the run was over after $answers answers: make the base larger"
  [ "$closed" = yes ] || note_problem "no close request reached the program during the run"
  [ "$shown_mid_run" = yes ] ||
    note_problem "no screenshot during the run showed the table's cells in SG1"
  output=$(probe box 60000)
  screenshot responsive-closing-notice
  check_box "$output" responsive-closing-notice none "${CLOSING_LINES[@]}"
  press_key enter
  expect_exit_zero

  if [ -n "$console" ] && [ -x "$console" ]; then
    local twin="$cases/responsive/console"
    mkdir -p "$twin"
    cp -a "$input/." "$twin/"
    cp "$console" "$twin/orvesk2talvero"
    (cd "$twin" && timeout 300 ./orvesk2talvero >/dev/null 2>&1)
    expect_same_tree "$base" "$twin" "base converted by the console program"
  else
    [ -f "$base/DBF/Delen.bin" ] || note_problem "the base was not converted"
    echo "  (no console program: comparison with it skipped)"
  fi
  # Large: kept only when something went wrong.
  [ ${#problems[@]} -ne 0 ] || rm -rf "$cases/responsive"
}

# The hold on the base ends with the run, before any box: while the closing
# notice, then the error box, waits for the user, and after the error in
# the main window, a console start on the same base is not sent away as
# busy (it finds the base converted, or stops on the same table).
console_exe=$(dirname "$program")/../console/orvesk2talvero-console.exe
console_start() { # BASE: sets CONSOLE_RC and CONSOLE_ERR
  local windows_base="Z:${1//\//\\}"
  timeout 60 "$wine" "$console_exe" --base "$windows_base" \
    --template "$windows_base\\Files\\MaskObj.dat" >"$1.console-out" 2>"$1.console-err"
  CONSOLE_RC=$?
  CONSOLE_ERR=$(tr -d '\r' <"$1.console-err")
}
expect_not_busy() { # WHAT RC FIRST-LINE
  [ "$CONSOLE_RC" = "$2" ] && [ "$(head -n 1 <<<"$CONSOLE_ERR")" = "$3" ] ||
    note_problem "$1: a console start gave $CONSOLE_RC '$CONSOLE_ERR', expected $2 '$3'"
  [[ "$CONSOLE_ERR" != *"другой запуск"* ]] || note_problem "$1: the base was still held"
}

case_hold_ends_with_the_run() {
  local base output
  [ -f "$console_exe" ] || { note_problem "no console program at $console_exe"; return; }
  base=$(new_base hold_converted)
  make_normal_input "$base"
  start_program "$base"
  output=$(probe box 30000)
  screenshot hold-closing-notice
  check_box "$output" hold-closing-notice none "${CLOSING_LINES[@]}"
  console_start "$base"
  expect_not_busy "during the closing notice" 2 ""
  press_key enter
  expect_exit_zero

  base=$(new_base hold_error)
  put "$base/DBF/A.dat" "$(cells H 0 6)\r\n$(cells r 0 6)\r\n"
  put "$base/BackUp/x.txt" 'x\r\n'
  put "$base/Files/MaskObj.dat" "$TEMPLATE"
  chmod 0444 "$base/DBF/A.dat"
  start_program "$base"
  output=$(probe box 30000)
  screenshot hold-error-box
  check_box "$output" hold-error-box stop "File access denied."
  console_start "$base"
  expect_not_busy "during the error box" 1 "File access denied."
  probe press enter >/dev/null
  probe wait-no-box 10000 >/dev/null || note_problem "the error box did not close"
  console_start "$base"
  expect_not_busy "in the main window after the error" 1 "File access denied."
  probe close-main >/dev/null
  expect_exit_zero
}

# The Windows version that Wine reports is the one asked for.
case_windows_version() {
  local output expected
  case $windows_version in
    win7) expected=6.1 ;;
    win8) expected=6.2 ;;
    win81) expected=6.3 ;;
    win10 | win11) expected=10.0 ;;
    *) note_problem "no known version number for $windows_version"; return ;;
  esac
  output=$(probe windows-version)
  expect_line "$output" "windows: $expected" "Wine set to report $windows_version"
}

# ------------------------------------------------------------------- main

passed=0
failed=0
names="resources normal"
[ -z "$windows_version" ] || names="windows_version $names"
for name in $names refused_esc refused_close_button read_only_table \
  oversized_table held_table no_data_directory no_template hold_ends_with_the_run scaled_120_dpi \
  responsive_during_a_long_run; do
  [ -n "$only" ] && [ "$only" != "$name" ] && continue
  echo "--- $name"
  problems=()
  program_pid=""
  "case_$name"
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    kill "$program_pid" 2>/dev/null
    wineserver -k >/dev/null 2>&1
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
  fi
done
echo "screenshots: $shots"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
