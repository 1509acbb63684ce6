#!/usr/bin/env bash
# Runs the console program built for Windows under Wine on hostile bases
# built with Linux tools, and checks exit codes, messages and the trees
# before and after.
#
#   run-hostile-bases.sh --program orvesk2talvero-console.exe --hold o2t_wine_hold.exe --work DIR
#
# Each case builds a base in DIR/<case>/base (the program copied into it),
# runs the program there and compares. Wine comes from O2T_WINE (default
# /usr/lib/wine/wine64) with the WINEPREFIX of the environment.
set -uo pipefail

program="" hold="" work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program=$2; shift 2 ;;
    --hold) hold=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -f "$program" ] && [ -f "$hold" ] && [ -n "$work" ] || { echo "usage: see header" >&2; exit 2; }
wine=${O2T_WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

failures=0
fail() {
  echo "FAIL [$case]: $*" >&2
  failures=$((failures + 1))
}

# A listing of a tree: type, path, content hash or link target, attributes
# that Wine maps (write bits).
snapshot() {
  (cd "$1" && find . -mindepth 1 -printf '%y %m %p -> %l\n' | sort &&
    find . -mindepth 1 -type f -exec sha1sum {} + | sort -k2) 2>/dev/null
}

# A table of the general layout: header and two records, or ROWS records.
table() { # NAME [ROWS]
  printf '%s\t%s\t%s\r\n' "$1 A" "$1 B" "$1 C"
  if [ -n "${2:-}" ]; then
    seq 1 "$2" | awk '{ printf "%d\t2\t3\r\n", $1 }'
  else
    printf '1\t2\t3\r\n4\t5\t6\r\n'
  fi
}

# Starts a case: a fresh base with DBF/Plain.dat, BackUp/old.bak and the
# template Files/MaskObj.dat.
start_case() {
  case=$1
  dir=$work/$case
  rm -rf "$dir"
  base=$dir/base
  mkdir -p "$base/DBF" "$base/BackUp" "$base/Files"
  cp "$program" "$base/orvesk2talvero.exe"
  table Plain >"$base/DBF/Plain.dat"
  echo backup >"$base/BackUp/old.bak"
  printf 'template\r\n' >"$base/Files/MaskObj.dat"
}

# What the conversion makes of `table NAME [ROWS]`: the converter itself run
# on a plain base of that one table (the reference, made once per table).
converted() { # NAME [ROWS]
  local ref=$work/reference/$1${2:+-$2}
  if [ ! -f "$ref/base/DBF/Ref.dat" ]; then
    rm -rf "$ref"
    mkdir -p "$ref/base/DBF"
    cp "$program" "$ref/base/orvesk2talvero.exe"
    table "$1" ${2:+"$2"} >"$ref/base/DBF/Ref.dat"
    (cd "$ref/base" && timeout 120 "$wine" orvesk2talvero.exe >/dev/null 2>&1)
  fi
  cat "$ref/base/DBF/Ref.dat"
}

# Runs the program in the base with OPTIONS, its streams redirected to
# files; sets rc, out, err.
run_program() { # [OPTIONS...]
  (cd "$base" && timeout 120 "$wine" orvesk2talvero.exe "$@" >"$dir/out" 2>"$dir/err")
  rc=$?
  out=$(tr -d '\r' <"$dir/out")
  err=$(tr -d '\r' <"$dir/err")
}

expect_rc() {
  [ "$rc" = "$1" ] || fail "exit code $rc, expected $1 (stdout: $out; stderr: $err)"
}

# The error report: REPORT (the message and the note of file and step), then
# one line of what it means and what to do, beginning with CAUSE when given.
expect_error() { # REPORT [CAUSE]
  local lines=$(($(wc -l <<<"$1") + 1))
  [ "$(head -n "$((lines - 1))" <<<"$err")" = "$1" ] && [ "$(wc -l <<<"$err")" = "$lines" ] ||
    fail "error report '$err', expected '$1' and a line of what it means"
  [ -z "${2:-}" ] || [[ "$(tail -n 1 <<<"$err")" == "$2"* ]] ||
    fail "the report's last line '$(tail -n 1 <<<"$err")', expected '$2…'"
}

# What the third line says where another program or start holds something.
held_cause="файл открыт другой программой или базу сейчас конвертирует другой запуск: закройте её и запустите конвертер снова"

# The base stopped before anything changed: the tree as before, no journal,
# no work file.
expect_unchanged() {
  local after
  after=$(snapshot "$base")
  [ "$after" = "$before" ] || fail "the base changed: $(diff <(echo "$before") <(echo "$after") | head -20)"
}

expect_converted() { # FILE NAME [ROWS]: DBF/FILE holds the conversion of `table NAME [ROWS]`
  cmp -s <(converted "$2" ${3:+"$3"}) "$base/DBF/$1" || fail "DBF/$1 is not the conversion of its table"
}

expect_finished() {
  expect_rc 0
  [ -f "$base/DBF/Delen.bin" ] || fail "no marker"
  [ ! -e "$base/BackUp" ] && [ ! -L "$base/BackUp" ] || fail "BackUp is still there"
  expect_converted Plain.dat Plain
  local left
  left=$(find "$base/DBF" -name '*o2t*')
  [ -z "$left" ] || fail "work files left: $left"
}

# The entries of a tree, without contents.
entries() { (cd "$1" && find . -mindepth 1 -printf '%y %p\n' | sort); }

# The entries that a run without any fault leaves in a base of start_case
# (made once).
clean_entries() {
  local ref=$work/reference/clean-entries
  if [ ! -f "$ref" ]; then
    mkdir -p "$work/reference"
    (start_case reference-clean && run_program && entries "$base" >"$ref")
  fi
  cat "$ref"
}

expect_clean_tree() {
  local now
  now=$(entries "$base")
  [ "$now" = "$(clean_entries)" ] ||
    fail "the base is not as a clean run leaves it: $(diff <(clean_entries) <(echo "$now") | head -20)"
}

# Holds FILE open from another Windows program with SHARE while the
# program runs; stop_holding ends it.
start_holding() {
  rm -f "$dir/ready"
  mkfifo "$dir/hold-input"
  "$wine" "$hold" "$1" "$(winepath "$2")" "$(winepath "$dir/ready")" <"$dir/hold-input" &
  holder=$!
  exec {holdfd}>"$dir/hold-input"
  await_holder
}

# A scanner's brief hold, from another Windows program: FILE is caught with
# SHARE as soon as it can be opened and let go a moment after RELEASE
# appears; `wait "$holder"` gives 0 when the hold began before RELEASE.
start_scanning() { # SHARE FILE RELEASE
  rm -f "$dir/ready"
  "$wine" "$hold" "$1" "$(winepath "$2")" "$(winepath "$dir/ready")" "$(winepath "$3")" </dev/null &
  holder=$!
  await_holder
}

await_holder() {
  for _ in $(seq 1 200); do
    [ -f "$dir/ready" ] && return 0
    sleep 0.1
  done
  fail "the file could not be held"
}

stop_holding() {
  exec {holdfd}>&-
  wait "$holder"
  rm -f "$dir/hold-input"
}

# The DOS attributes that Wine keeps in extended attributes, per file.
dos_attributes() {
  python3 - "$1" <<'PY'
import os, sys
for name in sorted(os.listdir(sys.argv[1])):
    path = os.path.join(sys.argv[1], name)
    try:
        value = os.getxattr(path, "user.DOSATTRIB", follow_symlinks=False)
    except OSError:
        value = b""
    print(name, value, oct(os.lstat(path).st_mode))
PY
}

winepath() { echo "Z:$1" | tr / '\\'; }

mkdir -p "$work"
work=$(cd "$work" && pwd)

# ---- A directory link inside BackUp, and BackUp itself a link: nothing
# outside the base is removed. Where the system cannot remove a link
# without following it (Wine), the run stops with 5 before any change.
for variant in inside itself; do
  start_case "backup-link-$variant"
  mkdir -p "$dir/outside/deeper"
  echo precious >"$dir/outside/precious.dat"
  echo deeper >"$dir/outside/deeper/file"
  if [ $variant = inside ]; then
    ln -s "$dir/outside" "$base/BackUp/link"
  else
    rm -rf "$base/BackUp"
    ln -s "$dir/outside" "$base/BackUp"
  fi
  outside_before=$(snapshot "$dir/outside")
  before=$(snapshot "$base")
  run_program
  [ "$(snapshot "$dir/outside")" = "$outside_before" ] || fail "the link's target changed"
  if [ "$rc" = 0 ]; then
    expect_finished
  else
    expect_rc 1
    # The link inside is named itself.
    if [ $variant = inside ]; then held=BackUp\\link; else held=BackUp; fi
    expect_error "File access denied.
$held: удаление каталога"
    expect_unchanged
  fi
done

# ---- A file link inside BackUp to a file outside: Wine does not mark it
# as a link, yet removing it must not remove the file it points to.
start_case backup-file-link
mkdir -p "$dir/outside"
echo precious >"$dir/outside/precious.dat"
ln -s "$dir/outside/precious.dat" "$base/BackUp/file-link"
before=$(snapshot "$base")
run_program
[ "$(cat "$dir/outside/precious.dat" 2>/dev/null)" = precious ] || fail "the linked file was removed"
if [ "$rc" = 0 ]; then expect_finished; else
  expect_rc 1
  expect_error "File access denied.
BackUp\\file-link: удаление каталога"
  expect_unchanged
fi

# ---- Tables held open by another program: every share mode that keeps the
# commit from replacing them stops the run with 32 before any change.
for share in none read read-write; do
  start_case "held-table-$share"
  table Held >"$base/DBF/Held.dat"
  before=$(snapshot "$base")
  start_holding "$share" "$base/DBF/Held.dat"
  run_program
  stop_holding
  # Busy: nothing changed, a script may try again.
  expect_rc 75
  # Held without sharing it cannot even be read.
  if [ "$share" = none ]; then step="чтение таблицы"; else step="замена таблицы"; fi
  expect_error "I/O error 32.
DBF\\Held.dat: $step" "$held_cause"
  expect_unchanged
done

# ---- What would fail after the commit is found before it: a file held in
# BackUp (named itself), and the template's target held (32), with nothing
# changed.
for share in none read-write; do
  start_case "held-in-backup-$share"
  before=$(snapshot "$base")
  start_holding "$share" "$base/BackUp/old.bak"
  run_program
  stop_holding
  expect_rc 75
  expect_error "I/O error 32.
BackUp\\old.bak: удаление каталога" "$held_cause"
  expect_unchanged
done

# ---- Entries of BackUp that another program holds with delete sharing
# (as virus scanners, indexers and backup agents hold them), BackUp itself
# included: the run finishes, and what the system keeps for the holder
# is no table and leaves no trace once the holder has let go.
clean_entries >/dev/null
for held in BackUp/old.bak BackUp/sub BackUp/sub/inner.bak BackUp; do
  start_case "shared-hold-$(echo "$held" | tr / -)"
  mkdir -p "$base/BackUp/sub"
  echo inner >"$base/BackUp/sub/inner.bak"
  start_holding read-write-delete "$base/$held"
  run_program
  expect_finished
  # While held: nothing beyond a clean run's entries but the run's own
  # work files, none of them named like a table.
  extra=$(comm -13 <(clean_entries) <(entries "$base"))
  stop_holding
  if [ -n "$extra" ] && { echo "$extra" | grep -qv '\.o2t' || echo "$extra" | grep -qi '\.dat'; }; then
    fail "while held, the base also had: $extra"
  fi
  expect_clean_tree
done

# ---- A scanner that looks at each file just written holds it for a moment
# without any sharing: the commit waits for it to let go. Here it catches
# the first staged table and lets go only once the commit has begun (the
# journal is there); the tables staged after it keep it from coming late.
start_case scanned-staged-table
for i in $(seq 10 29); do table Scanned 20000 >"$base/DBF/T$i.dat"; done
start_scanning none "$base/DBF/o2t-0.o2t-new" "$base/DBF/o2t-commit.o2t-journal"
run_program
wait "$holder"
scanner=$?
[ "$scanner" = 0 ] || fail "the scanner did not hold the staged table into the commit ($scanner)"
expect_finished
for i in $(seq 10 29); do expect_converted "T$i.dat" Scanned 20000; done

start_case held-mask-target
table MaskObj >"$base/DBF/MaskObj.dat"
before=$(snapshot "$base")
start_holding read-write "$base/DBF/MaskObj.dat"
run_program
stop_holding
expect_rc 75
expect_error "I/O error 32.
DBF\\MaskObj.dat: замена таблицы" "$held_cause"
expect_unchanged

# ---- Long paths: a file in BackUp whose path is far beyond 260
# characters, and a base whose tables fit under 260 while the program's
# own work-file names do not.
start_case long-backup
deep=$base/BackUp
for i in $(seq 1 12); do deep=$deep/directory-with-a-long-name-$i; done
mkdir -p "$deep"
echo deep >"$deep/file.bak"
run_program
expect_finished

start_case long-work-names
long=$dir/b
# The tables' paths (as Windows sees them, Z: and all) end 2 characters
# short of 260; their temporary and staged files go beyond.
suffix=/base/DBF/Plain.dat
while [ $((2 + ${#long} + ${#suffix})) -lt 258 ]; do long=$long/x; done
rm -rf "$dir"/b
mkdir -p "$long"
mv "$base" "$long/base"
base=$long/base
run_program
expect_finished

# ---- Names that Windows would trim or take for devices are each the file
# they name.
start_case odd-names
for name in "NUL.dat" "Trail.dat " "Dot.dat." "Both.dat" "Both.dat " "CON.dat"; do
  table "$name" >"$base/DBF/$name"
done
run_program
expect_finished
for name in "NUL.dat" "Trail.dat " "Dot.dat." "Both.dat" "Both.dat " "CON.dat"; do
  expect_converted "$name" "$name"
done

# ---- Entries that are not files on disk are refused with 5 before any
# change: a link to a character device, a FIFO.
for kind in device fifo; do
  start_case "not-a-file-$kind"
  if [ $kind = device ]; then name=Zero.dat; ln -s /dev/zero "$base/DBF/$name"; else
    name=Pipe.dat; mkfifo "$base/DBF/$name"; fi
  before=$(snapshot "$base")
  run_program
  expect_rc 1
  expect_error "File access denied.
DBF\\$name: чтение таблицы (это не файл на диске)" "здесь не обычный файл"
  expect_unchanged
done

# ---- Read-only, hidden and system tables: 5, nothing changed, the
# attributes kept; the last line of the report names the attribute.
for kind in read-only hidden system; do
  start_case "protected-$kind"
  case $kind in
    read-only) name=Ro.dat; table Ro >"$base/DBF/Ro.dat"; chmod a-w "$base/DBF/Ro.dat"
      cause="у файла атрибут «Только чтение»" ;;
    hidden) name=.Hidden.dat; table Hidden >"$base/DBF/.Hidden.dat"
      cause="у файла атрибут «Скрытый»" ;;
    system)
      cause="у файла атрибут «Системный»"
      name=System.dat
      table System >"$base/DBF/System.dat"
      python3 -c 'import os,sys; os.setxattr(sys.argv[1], "user.DOSATTRIB", b"0x4")' \
        "$base/DBF/System.dat" || { fail "cannot set the system attribute"; continue; }
      ;;
  esac
  xattrs_before=$(dos_attributes "$base/DBF")
  before=$(snapshot "$base")
  run_program
  expect_rc 1
  expect_error "File access denied.
DBF\\$name: замена таблицы" "$cause"
  expect_unchanged
  [ "$(dos_attributes "$base/DBF")" = "$xattrs_before" ] || fail "attributes changed"
done

# ---- A table with a second hard link and a table that is a symbolic link
# stay the same file: both names show the conversion, the link stays a
# link.
start_case identity
table Linked >"$base/DBF/Linked.dat"
mkdir -p "$dir/elsewhere"
ln "$base/DBF/Linked.dat" "$dir/elsewhere/second-name"
table Target >"$base/DBF/Target.txt"
ln -s Target.txt "$base/DBF/Symlinked.dat"
run_program
expect_finished
expect_converted Linked.dat Linked
cmp -s "$base/DBF/Linked.dat" "$dir/elsewhere/second-name" || fail "the hard link was broken"
[ -L "$base/DBF/Symlinked.dat" ] || fail "the symbolic link was replaced by a file"
expect_converted Symlinked.dat Target

# ---- One start at a time: while the work file that holds the base is open
# without sharing (another start), a start touches nothing and says why. A
# hold file left by a power cut holds nothing: the next start converts and
# leaves no such file.
start_case held-base
table Mask >"$base/DBF/Mask.bin"
: >"$base/DBF/o2t-start.o2t-lock"
before=$(snapshot "$base")
start_holding none "$base/DBF/o2t-start.o2t-lock"
run_program
stop_holding
expect_rc 75
expect_error "I/O error 32.
Эту базу сейчас конвертирует другой запуск конвертера." "$held_cause"
expect_unchanged
run_program
expect_finished
expect_converted Mask.dat Mask
[ ! -e "$base/DBF/o2t-start.o2t-lock" ] || fail "the hold file is still there"

# ---- Two real starts on one base: the second, started once the first has
# created its hold file, stops with 75 and says why, not with a file it did
# not find; the first converts the base as if it were alone. The base is
# large enough (some hundred tables) that the first still runs then.
start_case two-starts
for i in $(seq -w 1 400); do table "T$i" 300 >"$base/DBF/T$i.dat"; done
(cd "$base" && exec timeout 300 "$wine" orvesk2talvero.exe >"$dir/first-out" 2>"$dir/first-err") &
first=$!
for _ in $(seq 1 1200); do
  [ ! -e "$base/DBF/o2t-start.o2t-lock" ] && kill -0 "$first" 2>/dev/null || break
  sleep 0.05
done
if [ ! -e "$base/DBF/o2t-start.o2t-lock" ]; then
  fail "the first start never held the base"
else
  run_program
  kill -0 "$first" 2>/dev/null || fail "the first start ended before the second did: too small a base"
  expect_rc 75
  expect_error "I/O error 32.
Эту базу сейчас конвертирует другой запуск конвертера." "$held_cause"
fi
wait "$first"
rc=$? out=$(tr -d '\r' <"$dir/first-out") err=$(tr -d '\r' <"$dir/first-err")
expect_finished
expect_converted T001.dat T001 300

# ---- A legacy file that the old program still holds (read and write, no
# delete sharing) cannot take its new name: the start stops before anything
# is converted, and the next one, once it is let go, converts it too.
start_case held-legacy-file
table Mask >"$base/DBF/Mask.bin"
start_holding read-write "$base/DBF/Mask.bin"
run_program
stop_holding
expect_rc 75
expect_error "I/O error 32.
DBF\\Mask.bin: перенос в Mask.dat" "$held_cause"
cmp -s <(table Plain) "$base/DBF/Plain.dat" || fail "a table was converted"
[ -f "$base/DBF/Mask.bin" ] && [ ! -e "$base/DBF/Delen.bin" ] && [ -d "$base/BackUp" ] ||
  fail "the start went on"
run_program
expect_finished
expect_converted Mask.dat Mask

# ---- Two tables whose names are one to Windows, side by side in a
# directory that tells letter case apart: nothing changes, and the error
# names both.
for pair in "a.dat A.DAT" "ёлка.dat Ёлка.dat"; do
  read -r small capital <<<"$pair"
  start_case "letter-case-pair-$small"
  table Small >"$base/DBF/$small"
  table Capital >"$base/DBF/$capital"
  before=$(snapshot "$base")
  run_program
  expect_rc 1
  [ "$(head -n 1 <<<"$err")" = "I/O error 183." ] || fail "error report '$err'"
  [[ "$err" == *"DBF\\$small"* && "$err" == *"DBF\\$capital"* ]] ||
    fail "the error does not name both tables: $err"
  expect_unchanged
done

# ---- The console program's own texts. --help, redirected to a file: UTF-8
# that says so, the options of the Linux program, nothing touched.
start_case help
before=$(snapshot "$base")
run_program --help
expect_rc 0
[ -z "$err" ] || fail "help wrote errors: $err"
for option in "--base КАТАЛОГ" --dry-run --quiet --version "UTF-8" "DBF\\Etalon.dat: замена таблицы"; do
  [[ "$out" == *"$option"* ]] || fail "help does not mention $option"
done
python3 -c 'import sys; open(sys.argv[1], "rb").read().decode("utf-8")' "$dir/out" ||
  fail "help is not UTF-8"
expect_unchanged

# ---- A redirected stream is UTF-8: the closing notice byte for byte, each
# line ending in CR LF as Windows programs write them.
start_case redirected-utf8
run_program
expect_finished
cmp -s "$dir/out" <(printf '%s\r\n' "База конвертирована в формат Talvero мульти." \
  "Переместите директории DBF и Photo в директорию с именем нужной базы." \
  "Конвертер больше не нужен.") || fail "the notice is not UTF-8: $(od -c "$dir/out" | head -3)"

# ---- --dry-run on a read-only or a hidden table: the table among the
# problems, the error report with its second line, nothing changed.
for kind in read-only hidden; do
  start_case "dry-run-$kind"
  case $kind in
    read-only) name=Ro.dat; table Ro >"$base/DBF/$name"; chmod a-w "$base/DBF/$name"
      cause="у файла атрибут «Только чтение»" ;;
    hidden) name=.Hidden.dat; table Hidden >"$base/DBF/$name"; cause="у файла атрибут «Скрытый»" ;;
  esac
  before=$(snapshot "$base")
  run_program --dry-run
  expect_rc 1
  expect_error "File access denied.
DBF\\$name: замена таблицы" "$cause"
  [[ "$out" == *"  $name: File access denied. (код 5)"* ]] || fail "the table is not named: $out"
  [[ "$out" == *"Итог: конвертация остановится с ошибкой (код выхода 1)."* ]] ||
    fail "no verdict: $out"
  expect_unchanged
  # The real run stops the same way.
  run_program
  expect_rc 1
  expect_error "File access denied.
DBF\\$name: замена таблицы" "$cause"
  expect_unchanged
done

# ---- --base: the program elsewhere, the base under a Cyrillic name with
# spaces, then under a path longer than 260 characters; the template is the
# current directory's (here none, which stops the start before any table
# changes), or the one --template names. A missing directory touches nothing.
for kind in cyrillic long; do
  start_case "base-option-$kind"
  rm "$base/orvesk2talvero.exe"
  mkdir -p "$dir/bin"
  cp "$program" "$dir/bin/orvesk2talvero.exe"
  case $kind in
    cyrillic) target="$dir/Базы/Склад №2" ;;
    long) target="$dir/$(printf 'level-%02d-directory-name/' $(seq 1 12))base" ;;
  esac
  mkdir -p "$(dirname "$target")"
  mv "$base" "$target"
  base=$target
  before=$(snapshot "$base")
  no_template="File not found.
$(winepath "$dir")\\Files\\MaskObj.dat: чтение шаблона (текущий каталог $(winepath "$dir")\\)"
  (cd "$dir" && timeout 120 "$wine" bin/orvesk2talvero.exe --base "$(winepath "$base")" --dry-run \
    >"$dir/out" 2>"$dir/err")
  rc=$? out=$(tr -d '\r' <"$dir/out") err=$(tr -d '\r' <"$dir/err")
  expect_rc 1
  expect_unchanged
  expect_error "$no_template" "шаблона нет: "
  [[ "$out" == "Пробный запуск: конвертация остановится, не прочитав таблиц"* ]] ||
    fail "the dry run does not say first that it stops: $out"
  (cd "$dir" && timeout 120 "$wine" bin/orvesk2talvero.exe --base "$(winepath "$base")" \
    >"$dir/out" 2>"$dir/err")
  rc=$? out=$(tr -d '\r' <"$dir/out") err=$(tr -d '\r' <"$dir/err")
  expect_rc 1
  expect_error "$no_template" "шаблона нет: "
  expect_unchanged
  (cd "$dir" && timeout 120 "$wine" bin/orvesk2talvero.exe --base "$(winepath "$base")" \
    --template "$(winepath "$base/Files/MaskObj.dat")" >"$dir/out" 2>"$dir/err")
  rc=$? out=$(tr -d '\r' <"$dir/out") err=$(tr -d '\r' <"$dir/err")
  expect_rc 0
  cmp -s "$base/DBF/MaskObj.dat" "$base/Files/MaskObj.dat" || fail "the template was not copied"
  [ -f "$base/DBF/Delen.bin" ] && [ ! -e "$base/BackUp" ] || fail "the base was not converted"
  expect_converted Plain.dat Plain
  [ ! -e "$dir/bin/DBF" ] || fail "the program's directory was taken for the base"
  (cd "$dir" && timeout 120 "$wine" bin/orvesk2talvero.exe --base "$(winepath "$dir/missing")" \
    >"$dir/out" 2>"$dir/err")
  rc=$? out=$(tr -d '\r' <"$dir/out") err=$(tr -d '\r' <"$dir/err")
  expect_rc 1
  [[ "$err" == *"не найден"* ]] || fail "no message for a missing directory: $err"
  [ ! -e "$dir/missing" ] || fail "the missing directory was made"
done

# ---- No template, no conversion: missing, a directory in its place, or
# held by another program, the start stops before any table changes (the
# busy one with 75), and the dry run foretells it.
for kind in missing directory held; do
  start_case "template-$kind"
  table Mask >"$base/DBF/MaskGraph.bin"
  case $kind in
    missing) rm -r "$base/Files"; code=1
      report="File not found."; cause="шаблона нет: " ;;
    directory) rm "$base/Files/MaskObj.dat"; mkdir "$base/Files/MaskObj.dat"; code=1
      report="File access denied."; cause="здесь не обычный файл" ;;
    held) code=75; report="I/O error 32."; cause=$held_cause ;;
  esac
  report="$report
$(winepath "$base")\\Files\\MaskObj.dat: чтение шаблона (текущий каталог $(winepath "$base")\\)"
  before=$(snapshot "$base")
  [ $kind = held ] && start_holding none "$base/Files/MaskObj.dat"
  run_program --dry-run
  expect_rc "$code"
  expect_error "$report" "$cause"
  expect_unchanged
  [[ "$out" == "Пробный запуск: конвертация остановится, не прочитав таблиц"* ]] ||
    fail "the dry run does not say first that it stops: $out"
  [[ "$out" != *"Метка"* && "$out" != *"Таблицы:"* ]] || fail "the dry run promises more: $out"
  run_program
  [ $kind = held ] && stop_holding
  expect_rc "$code"
  expect_error "$report" "$cause"
  # The legacy names are handled, as at every start; nothing else changes.
  [ -f "$base/DBF/MaskGraph.dat" ] && [ ! -e "$base/DBF/MaskGraph.bin" ] ||
    fail "the legacy name was not handled"
  cmp -s <(table Plain) "$base/DBF/Plain.dat" || fail "a table was converted"
  [ ! -e "$base/DBF/Delen.bin" ] && [ -d "$base/BackUp" ] || fail "the start went on"
  rm -rf "$base/Files"
  mkdir -p "$base/Files"
  printf 'template\r\n' >"$base/Files/MaskObj.dat"
  run_program
  expect_finished
done

# ---- The dry run of a base that another start holds says so and gives
# what the start gives, 75; of a legacy file held open it names that file
# as it is named then; of a folder that is no base it promises nothing; of
# a converted base it lists the legacy names that a start still handles.
start_case dry-run-held-base
: >"$base/DBF/o2t-start.o2t-lock"
before=$(snapshot "$base")
start_holding none "$base/DBF/o2t-start.o2t-lock"
run_program --dry-run
stop_holding
expect_rc 75
expect_error "I/O error 32.
Эту базу сейчас конвертирует другой запуск конвертера." "$held_cause"
[[ "$out" == "Пробный запуск: базу сейчас держит другой запуск конвертера или другая программа;"* ]] ||
  fail "the dry run does not say the base is held: $out"
[[ "$out" == *"(код выхода 75)"* ]] || fail "no verdict: $out"
expect_unchanged

start_case dry-run-held-legacy-file
table Graph >"$base/DBF/MaskGraph.bin"
before=$(snapshot "$base")
start_holding read-write "$base/DBF/MaskGraph.bin"
run_program --dry-run
dry_err=$err dry_rc=$rc
run_program
stop_holding
expect_rc 75
[ "$dry_rc" = 75 ] || fail "the dry run gave $dry_rc"
[ "$dry_err" = "$err" ] || fail "the dry run reports '$dry_err', the run '$err'"
expect_error "I/O error 32.
DBF\\MaskGraph.bin: перенос в MaskGraph.dat" "$held_cause"

start_case dry-run-no-base
rm -r "$base/DBF"
before=$(snapshot "$base")
run_program --dry-run
expect_rc 1
expect_error "Invalid filename.
DBF: открытие каталога данных" "путь не найден: "
[[ "$out" == "Пробный запуск: конвертация остановится, не прочитав таблиц"* ]] ||
  fail "the dry run does not say first that it stops: $out"
[[ "$out" != *"прочитана"* && "$out" != *"Метка"* && "$out" != *"Таблицы:"* ]] ||
  fail "the dry run promises more: $out"
expect_unchanged

start_case dry-run-converted-legacy
: >"$base/DBF/Delen.bin"
table Mask >"$base/DBF/Mask.bin"
run_program --dry-run
expect_rc 2
[[ "$out" == *"переименовать Mask.bin -> Mask.dat"* && "$out" == *"файлы выше переименует и удалит"* ]] ||
  fail "the dry run does not list what a refused start still does: $out"
[[ "$out" != *"конвертер её не тронет"* ]] || fail "the dry run says the base stays untouched: $out"

# ---- --report: the JSON report of a stop names its code, file and step; a
# report where Windows' listing of "*.dat" would take it for a table
# (x.dat2, through its short name) is refused with 64, nothing touched.
start_case report-of-a-stop
table Ro >"$base/DBF/Ro.dat"
chmod a-w "$base/DBF/Ro.dat"
before=$(snapshot "$base")
run_program --report "$(winepath "$dir/report.json")"
expect_rc 1
expect_unchanged
python3 - "$dir/report.json" <<'PY' || fail "the report does not name the stop: $(cat "$dir/report.json" 2>&1)"
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
error = report["error"]
assert (report["outcome"], report["exit_code"]) == ("stopped", 1), report
assert (error["code"], error["file"], error["step"]) == (5, "DBF\\Ro.dat", "замена таблицы"), error
assert error["cause"].startswith("у файла атрибут «Только чтение»"), error
PY
for name in r.dat2 R.DAT; do
  run_program --report "$(winepath "$base/DBF/$name")"
  expect_rc 64
  expect_unchanged
done

# ---- --keep-original: the copy of DBF and BackUp is the original, to the
# byte and the modification time; a directory that holds something else is
# refused with nothing changed.
start_case keep-original
table Mask >"$base/DBF/Mask.bin"
mkdir -p "$base/BackUp/empty"
cp -a "$base" "$dir/original"
run_program --keep-original "$(winepath "$dir/kept")"
expect_finished
diff -r "$dir/original/DBF" "$dir/kept/DBF" >/dev/null &&
  diff -r "$dir/original/BackUp" "$dir/kept/BackUp" >/dev/null ||
  fail "the copy is not the original"
[ "$(stat -c %Y "$dir/original/DBF/Mask.bin")" = "$(stat -c %Y "$dir/kept/DBF/Mask.bin")" ] ||
  fail "the copy lost the modification time"
[ -f "$dir/kept/o2t-original.o2t-record" ] || fail "the copy has no record"
start_case keep-original-not-empty
table Mask >"$base/DBF/Mask.bin"
mkdir -p "$dir/kept"
echo mine >"$dir/kept/mine.txt"
before=$(snapshot "$base")
run_program --keep-original "$(winepath "$dir/kept")"
expect_rc 1
expect_error "I/O error 183.
$(winepath "$dir/kept"): копия оригинала" "каталог для копии оригинала уже есть и не пуст"
expect_unchanged

# ---- BEGIN links and entries planted by another user of a shared base
# (hostile-links.sh, sourced so that it shares the helpers and the count
# of failures).
# shellcheck source=hostile-links.sh
source "$(dirname "${BASH_SOURCE[0]}")/hostile-links.sh"
# ---- END links and entries planted by another user

# ---- BEGIN table names Windows takes for another file's, cannot open or
# spell; BackUp entries named; kills during the commit (hostile-names.sh).
# shellcheck source=hostile-names.sh
source "$(dirname "${BASH_SOURCE[0]}")/hostile-names.sh"
# ---- END table names

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all hostile bases behaved"
