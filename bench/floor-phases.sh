#!/usr/bin/env bash
# Where the time of a whole run goes, beside the durable-replace floor (not
# a test). On a base made by bench/convert-bench.sh (its pristine copy),
# times in each round, with the page cache warm:
#   - the floor's phases one by one: cp -r of the tables, sync -f of the
#     copy, the renames of every copy over its original (one perl process),
#     sync -f again;
#   - the converter on a fresh copy of the base: wall, user and system
#     time (GNU time), so that its own CPU shows beside the floor's.
# Prints the median of each over the rounds, and once, the converter's
# system calls per table (strace -f -c), when strace is there: in all, each
# call made about once a table or more, and the reads of listings.
#
# Usage: bench/floor-phases.sh --base PRISTINE --program PATH [--runs N] [--work DIR]
#   e.g. bench/floor-phases.sh --base /tmp/calls-bench/many-tables/pristine \
#          --program build/release/app/console/orvesk2talvero
set -euo pipefail

base=
program=
runs=5
work=${TMPDIR:-/tmp}/floor-phases
while [[ $# -gt 0 ]]; do
  case $1 in
    --base) base=$(realpath "$2"); shift 2 ;;
    --program) program=$(realpath "$2"); shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 64 ;;
  esac
done
[[ -d $base/DBF && -x $program ]] || { echo "need --base (with DBF/) and --program" >&2; exit 64; }
mkdir -p "$work" && work=$(realpath "$work")
results=$work/results
rm -rf "$results" && mkdir -p "$results"
cat "$base"/DBF/* >/dev/null  # warm the page cache

now() { date +%s%N; }
# lap NAME START: appends the milliseconds since START to $results/NAME.
lap() { echo $(( ($(now) - $2) / 1000000 )) >>"$results/$1"; }
median() { sort -n "$results/$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for ((i = 0; i < runs; i++)); do
  rm -rf "$work/old" "$work/new" && cp -r "$base/DBF" "$work/old" && sync
  t=$(now); cp -r "$work/old" "$work/new"; lap cp "$t"
  t=$(now); sync -f "$work/new"; lap sync-copy "$t"
  t=$(now)
  perl -e '($new, $old) = @ARGV; opendir(D, $new) or die;
    for (grep { !/^[.]/ } readdir(D)) { rename("$new/$_", "$old/$_") or die "$_: $!" }' \
    "$work/new" "$work/old"
  lap renames "$t"
  t=$(now); sync -f "$work/old"; lap sync-renamed "$t"

  rm -rf "$work/run" && cp -r "$base" "$work/run" && cp "$program" "$work/run/orvesk2talvero" && sync
  t=$(now)
  (cd "$work/run" && /usr/bin/time -f '%U %S' -o "$results/time" ./orvesk2talvero >/dev/null 2>&1)
  lap converter "$t"
  read -r user system <"$results/time"
  awk -v u="$user" 'BEGIN { print int(u * 1000) }' >>"$results/user"
  awk -v s="$system" 'BEGIN { print int(s * 1000) }' >>"$results/system"
done

tables=$(find "$base/DBF" -maxdepth 1 -type f | wc -l)
floor=$(( $(median cp) + $(median sync-copy) + $(median renames) + $(median sync-renamed) ))
echo "$tables tables, median of $runs rounds (ms):"
echo "  floor: cp -r $(median cp), sync -f $(median sync-copy), renames $(median renames)," \
  "sync -f $(median sync-renamed); sum $floor"
echo "  converter: wall $(median converter), user $(median user), system $(median system)"
if command -v strace >/dev/null; then
  rm -rf "$work/run" && cp -r "$base" "$work/run" && cp "$program" "$work/run/orvesk2talvero"
  (cd "$work/run" && strace -f -c -o "$results/calls" ./orvesk2talvero >/dev/null 2>&1)
  awk -v n="$tables" '/ total$/ { printf "  converter: %d system calls, %.1f a table\n", $4, $4 / n }' \
    "$results/calls"
  # Those made about once a table or more, and the reads of listings.
  sort -k4 -n -r "$results/calls" | awk -v n="$tables" '
    $1 !~ /^[0-9.]+$/ || $NF == "total" { next }
    $NF == "getdents64" { reads = $4 }
    $4 >= n / 2 { line = line sprintf("%s%s %.1f", (line == "" ? "" : ", "), $NF, $4 / n) }
    END { printf "  a table: %s; getdents64 %d in all\n", line, reads }'
fi
rm -rf "$work/old" "$work/new" "$work/run"
