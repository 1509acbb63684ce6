# shellcheck shell=bash disable=SC2154,SC2034  # variables shared with run-hostile-bases.sh
# Table names that Windows takes for another file's, cannot open or cannot
# spell, BackUp entries named in the error, and kills during the commit
# (sourced by run-hostile-bases.sh, whose helpers it uses). Each name case
# stops the first start before anything changes, and once its cause is
# removed the next start leaves what a clean run leaves.

short_name_exe=$(dirname "$hold")/o2t_wine_short_name.exe

# The first two lines of the error report: the message and the file with
# its step (a report may say more after them).
expect_report() { # MESSAGE NOTE
  [ "$(head -n 2 <<<"$err")" = "$1
$2" ] || fail "error report '$err', expected '$1' then '$2'"
}

# The base, as it stands, converted by this start and by a start on a copy
# of it: both leave the same tree.
expect_same_as_clean_run() {
  rm -rf "$dir/twin"
  cp -a "$base" "$dir/twin"
  run_program
  expect_rc 0
  (cd "$dir/twin" && timeout 120 "$wine" orvesk2talvero.exe >/dev/null 2>&1) ||
    fail "the clean run on the copy failed"
  local mine clean
  mine=$(snapshot "$base")
  clean=$(snapshot "$dir/twin")
  [ "$mine" = "$clean" ] || fail "the base differs from a clean run's: $(diff <(echo "$clean") <(echo "$mine") | head -20)"
}

# ---- A table named like another table's short name: to Windows both are
# one file once the first is gone. Nothing changes, the error names both;
# under another name the table converts.
start_case short-name-of-another
table Etalon >"$base/DBF/ABCDEFGHIJ.dat"
alias=$("$wine" "$short_name_exe" "$(winepath "$base/DBF/ABCDEFGHIJ.dat")" | tr -d '\r')
if [ -z "$alias" ] || [ "$alias" = ABCDEFGHIJ.dat ]; then
  fail "the system gives ABCDEFGHIJ.dat no short name ('$alias')"
else
  table History >"$base/DBF/$alias"
  before=$(snapshot "$base")
  run_program
  expect_rc 1
  [ "$(head -n 1 <<<"$err")" = "I/O error 183." ] || fail "error report '$err'"
  [[ "$err" == *"DBF\\ABCDEFGHIJ.dat"* && "$err" == *"DBF\\$alias"* ]] ||
    fail "the error does not name both tables: $err"
  expect_unchanged
  mv "$base/DBF/$alias" "$base/DBF/History.dat"
  expect_same_as_clean_run
  expect_converted ABCDEFGHIJ.dat Etalon
  expect_converted History.dat History
fi

# ---- Names that Windows cannot open or that the system could not spell:
# a colon (a stream on Windows, a plain name of the host under Wine) and
# Windows-1251 bytes, which Wine lists as U+FFFD. The dry run finds it too.
for kind in colon cp1251; do
  start_case "unusable-name-$kind"
  case $kind in
    colon) raw=a:b.dat shown=a:b.dat ;;
    cp1251)
      raw=$(printf '\xd2\xe0\xe1\xeb\xe8\xf6\xe0.dat')
      shown=$(printf '\xef\xbf\xbd%.0s' 1 2 3 4 5 6 7).dat
      ;;
  esac
  table Odd >"$base/DBF/$raw"
  before=$(snapshot "$base")
  run_program --dry-run
  expect_rc 1
  [[ "$out" == *"Итог: конвертация остановится с ошибкой (код выхода 1)."* ]] ||
    fail "the dry run does not see the problem: $out"
  expect_unchanged
  run_program
  expect_rc 1
  [ "$(head -n 1 <<<"$err")" = "I/O error 123." ] || fail "error report '$err'"
  [[ "$(sed -n 2p <<<"$err")" == "DBF\\$shown: "* ]] || fail "the table is not named as shown: $err"
  expect_unchanged
  mv "$base/DBF/$raw" "$base/DBF/Renamed.dat"
  expect_same_as_clean_run
  expect_converted Renamed.dat Odd
done

# ---- A held entry deep in BackUp is named itself, with the step.
start_case held-deep-in-backup
mkdir -p "$base/BackUp/sub"
echo inner >"$base/BackUp/sub/inner.bak"
before=$(snapshot "$base")
start_holding none "$base/BackUp/sub/inner.bak"
run_program
stop_holding
expect_rc 75
expect_report "I/O error 32." "BackUp\\sub\\inner.bak: удаление каталога"
expect_unchanged

# ---- Kills during the commit: whatever the moment, the next start
# finishes, and nothing is left but what a clean run leaves (no temporary
# file of the system's, which no start would ever remove).
landed=0
for attempt in 1 2 3 4 5 6 7 8; do
  start_case "kill-in-commit-$attempt"
  for i in $(seq 10 39); do table Killed 4000 >"$base/DBF/T$i.dat"; done
  clean=$dir/clean
  cp -a "$base" "$clean"
  (cd "$base" && exec "$wine" orvesk2talvero.exe >/dev/null 2>&1) &
  victim=$!
  for _ in $(seq 1 3000); do
    [ -e "$base/DBF/o2t-commit.o2t-journal" ] && break
    kill -0 "$victim" 2>/dev/null || break
    sleep 0.002
  done
  sleep "0.00$((attempt - 1))"
  kill -KILL "$victim" 2>/dev/null
  wait "$victim" 2>/dev/null
  wineserver -w 2>/dev/null
  [ -e "$base/DBF/o2t-commit.o2t-journal" ] && landed=$((landed + 1))
  run_program
  expect_finished
  for i in $(seq 10 39); do expect_converted "T$i.dat" Killed 4000; done
  (cd "$clean" && timeout 120 "$wine" orvesk2talvero.exe >/dev/null 2>&1)
  [ "$(entries "$base")" = "$(entries "$clean")" ] ||
    fail "left after the kill: $(diff <(entries "$clean") <(entries "$base") | head -10)"
done
[ "$landed" -gt 0 ] || { case=kill-in-commit; fail "no kill landed in the commit"; }
