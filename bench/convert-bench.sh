#!/usr/bin/env bash
# Conversion benchmark (not a test). Times, side by side and in the same run:
#   - the console converter (release build) on a fresh copy of the base,
#   - cp -r of the data directory (the floor: reading and writing every byte),
#   - cp -r followed by sync -f of the copy (the converter makes its files
#     durable),
#   - the durable in-place replacement with standard tools, which does all
#     that the converter does but the conversion, freeing the old blocks
#     too: cp -r of the tables, sync -f, each copy renamed over its original
#     by one perl process, sync -f again (the fair floor),
#   - mawk doing the general layout (bench/general-layout.awk); its output is
#     checked to be byte-identical with the converter's.
# Two bases: one general table of 200 MB, and 2,000 tables of 200 MB in all.
# The rounds interleave the peers, so that a busy machine slows them alike;
# the converter and the build before take turns at a round's first place.
# Reports the median wall time of RUNS runs with the page cache warm, with
# the fastest and slowest run, the ratios to cp -r, to cp -r + sync -f and to
# the replacement, and the peak resident memory (GNU time); for the
# converter also how much of it is page cache mapped from the table files
# and how much is its own memory (bench/peak-memory.py), against the bound
# of 1.2 x the largest table + 16 MiB. Then the goals: the converter (and
# the build before) within 1.5 x the replacement for one table and 1.3 x
# for 2,000 tables, and its peak memory within the bound.
#
# Usage: bench/convert-bench.sh [--runs N] [--work DIR] [--program PATH] [--size-mb M]
#                               [--before PATH] [--bases one-table|many-tables|both] [--no-mawk]
#   --before PATH  another build of the converter (say, the one before a
#                  change), timed in the same rounds as "orvesk2talvero before"
# Needs python3, perl, mawk and GNU time (/usr/bin/time; Debian packages mawk, time).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
work=$root/out/bench
program=
before=
bases=both
with_mawk=1
size_mb=200
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --size-mb) size_mb=$2; shift 2 ;;
    --before) before=$(realpath "$2"); shift 2 ;;
    --bases) bases=$2; shift 2 ;;
    --no-mawk) with_mawk=0; shift ;;
    -h|--help) sed -n '2,29p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 64 ;;
  esac
done

need() {  # command, Debian package
  command -v "$1" >/dev/null && return
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
    apt-get install -y -qq "$2" >/dev/null
  else
    echo "missing $1: install the Debian package $2" >&2
    exit 1
  fi
}
need mawk mawk
[[ -x /usr/bin/time ]] || need /usr/bin/time time
need python3 python3
need perl perl

# shellcheck source=bench/release-program.sh
source "$root/bench/release-program.sh"
[[ -n $program ]] || program=$(release_program "$root/build/bench-convert")
program=$(realpath "$program")

now() { date +%s%N; }

# measure NAME PREPARE COMMAND: runs PREPARE (untimed), then COMMAND under
# GNU time; appends "microseconds kilobytes cpu-seconds" to $results/NAME
# (wall time, peak resident memory, user + system time).
measure() {
  local name=$1 prepare=$2 command=$3 start end
  eval "$prepare"
  sync
  start=$(now)
  # What the command tells (the converter's account of the columns it
  # drops) is shown only when it fails.
  if ! /usr/bin/time -f '%M %U %S' -o "$results/mem" bash -c "$command" >/dev/null \
    2>"$results/stderr"; then
    cat "$results/stderr" >&2
    echo "$name failed: $command" >&2
    exit 1
  fi
  end=$(now)
  echo "$(( (end - start) / 1000 )) $(tail -n 1 "$results/mem" | awk '{ print $1, $2 + $3 }')" \
    >>"$results/$name"
}

# measure_split DIR: one more run of the converter in DIR (prepared like the
# timed ones), polled for its peak memory; appends "peak file own" (KB) to
# $results/split.
measure_split() {
  python3 "$root/bench/peak-memory.py" --cwd "$1" --out "$results/split.one" -- ./orvesk2talvero \
    2>"$results/stderr" || { cat "$results/stderr" >&2; exit 1; }
  cat "$results/split.one" >>"$results/split"
}

# run_build NAME PROGRAM PRISTINE DIR: one timed run of PROGRAM on a fresh
# copy of the base PRISTINE in DIR.
run_build() {
  measure "$1" "rm -rf '$4' && cp -r '$3' '$4' && cp '$2' '$4/orvesk2talvero'" \
    "cd '$4' && ./orvesk2talvero"
}

median_seconds() { cut -d' ' -f1 "$1" | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] / 1e6 }'; }
spread_seconds() { cut -d' ' -f1 "$1" | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f-%.3f", v[1] / 1e6, v[NR] / 1e6 }'; }
median_cpu() { cut -d' ' -f3 "$1" | sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", v[int((NR + 1) / 2)] }'; }
peak_mb() { cut -d' ' -f2 "$1" | sort -n | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'; }

# The replacement floor's renames: every file of the directory $1 renamed
# over the file of the same name in $2, by one process.
replace_all='perl -e '"'"'($new, $old) = @ARGV; opendir(D, $new) or die; for (grep { !/^[.]/ } readdir(D)) { rename("$new/$_", "$old/$_") or die "$_: $!" }'"'"' '


bench_base() {  # label, tables, goal (most times the replacement's median)
  local label=$1 tables=$2 goal=$3
  local dir=$work/$label
  local pristine=$dir/pristine
  local stamp
  stamp="tables=$tables size=$size_mb $(md5sum <"$root/bench/gen-base.py")"
  if [[ $(cat "$dir/stamp" 2>/dev/null) != "$stamp" ]]; then
    rm -rf "$dir"
    python3 "$root/bench/gen-base.py" "$pristine" --tables "$tables" --total-mb "$size_mb"
    echo "$stamp" >"$dir/stamp"
  fi
  results=$dir/results
  rm -rf "$results" && mkdir -p "$results"
  cat "$pristine"/DBF/* >/dev/null  # warm the page cache

  local i
  for ((i = 0; i < runs; i++)); do
    # The two builds take turns at the first place of a round, which the
    # writeback of the round before can slow.
    if ((i % 2 == 0)); then
      run_build converter "$program" "$pristine" "$dir/run"
    elif [[ -n $before ]]; then
      run_build before "$before" "$pristine" "$dir/run-before"
    fi
    measure replace-sync "rm -rf '$dir/replace' '$dir/replace.new' && cp -r '$pristine/DBF' '$dir/replace'" \
      "cp -r '$dir/replace' '$dir/replace.new' && sync -f '$dir/replace.new' &&
       $replace_all '$dir/replace.new' '$dir/replace' && sync -f '$dir/replace'"
    if ((i % 2 == 1)); then
      run_build converter "$program" "$pristine" "$dir/run"
    elif [[ -n $before ]]; then
      run_build before "$before" "$pristine" "$dir/run-before"
    fi
    measure cp "rm -rf '$dir/copy'" "cp -r '$pristine/DBF' '$dir/copy'"
    measure cp-sync "rm -rf '$dir/copy'" "cp -r '$pristine/DBF' '$dir/copy' && sync -f '$dir/copy'"
    if [[ $with_mawk -eq 1 ]]; then
      measure mawk "rm -rf '$dir/awk' && mkdir '$dir/awk'" \
        "mawk -v outdir='$dir/awk' -f '$root/bench/general-layout.awk' '$pristine'/DBF/*.dat"
    fi
  done

  rm -rf "$dir/split" && cp -r "$pristine" "$dir/split" && cp "$program" "$dir/split/orvesk2talvero"
  measure_split "$dir/split"
  rm -rf "$dir/split"

  # The converter's last run must have written the bytes of mawk and of the
  # build before.
  local f mismatches=0 check="outputs identical"
  local other others=()
  [[ $with_mawk -eq 1 ]] && others+=("$dir/awk")
  [[ -n $before ]] && others+=("$dir/run-before/DBF")
  local compared="mawk"
  [[ $with_mawk -eq 1 ]] || compared=
  [[ -z $before ]] || compared="${compared:+$compared and }before"
  [[ ${#others[@]} -gt 0 ]] || check="outputs not compared"
  for other in "${others[@]}"; do
    for f in "$other"/*.dat; do
      cmp -s "$f" "$dir/run/DBF/$(basename "$f")" || mismatches=$((mismatches + 1))
    done
  done
  [[ $mismatches -eq 0 ]] || check="$mismatches files DIFFER"
  rm -rf "$dir/run-before"

  local size rows floor durable_floor replace_floor
  size=$(du -sm "$pristine/DBF" | cut -f1)
  rows=$(cat "$pristine"/DBF/*.dat | wc -l)
  floor=$(median_seconds "$results/cp")
  durable_floor=$(median_seconds "$results/cp-sync")
  replace_floor=$(median_seconds "$results/replace-sync")
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
  echo
  echo "$label: $tables table file(s), $size MiB, $rows lines; median of $runs runs;" \
    "converter${compared:+ vs $compared}: $check"
  printf '  %-24s %9s %15s %6s %12s %17s %13s %8s\n' "" "median s" "fastest-slowest" \
    "to cp" "to cp+sync" "to replace+sync" "peak RSS MiB" "cpu s"
  local name title
  for name in converter before replace-sync cp cp-sync mawk; do
    [[ -s $results/$name ]] || continue
    case $name in
      converter) title="orvesk2talvero" ;;
      before) title="orvesk2talvero before" ;;
      replace-sync) title="replace + sync -f" ;;
      cp) title="cp -r" ;;
      cp-sync) title="cp -r + sync -f" ;;
      mawk) title="mawk general layout" ;;
    esac
    local m
    m=$(median_seconds "$results/$name")
    printf '  %-24s %9s %15s %6s %12s %17s %13s %8s\n' "$title" "$m" \
      "$(spread_seconds "$results/$name")" "$(ratio "$m" "$floor")" \
      "$(ratio "$m" "$durable_floor")" "$(ratio "$m" "$replace_floor")" \
      "$(peak_mb "$results/$name")" "$(median_cpu "$results/$name")"
  done
  local largest
  largest=$(find "$pristine/DBF" -type f -printf '%s\n' | sort -n | tail -n 1)
  local bound
  bound=$(awk -v largest="$largest" 'BEGIN { printf "%.1f", 1.2 * largest / 1048576 + 16 }')
  read -r peak file own <"$results/split"
  awk -v peak="$peak" -v file="$file" -v own="$own" -v bound="$bound" \
    -v gnu="$(peak_mb "$results/converter")" 'BEGIN {
    printf "  converter peak RSS: %.1f MiB polled, %.1f MiB by GNU time; bound 1.2 x largest table + 16 MiB = %.1f MiB (%s);", \
      peak / 1024, gnu, bound, (peak / 1024 <= bound && gnu <= bound ? "within" : "OVER")
    printf " at most %.1f MiB page cache mapped from the tables, %.1f MiB its own\n", \
      file / 1024, own / 1024
  }'
  echo "  goals: at most $goal x replace + sync -f; peak RSS (GNU time) at most $bound MiB"
  for name in converter before; do
    [[ -s $results/$name ]] || continue
    awk -v title="$([[ $name == converter ]] && echo orvesk2talvero || echo 'orvesk2talvero before')" \
      -v m="$(median_seconds "$results/$name")" -v floor="$replace_floor" -v goal="$goal" \
      -v rss="$(peak_mb "$results/$name")" -v bound="$bound" 'BEGIN {
      r = floor > 0 ? m / floor : 0
      printf "    %-22s %5.2f x replace + sync -f (%s), peak RSS %.1f MiB (%s)\n", title, r, \
        (r <= goal ? "met" : "MISSED"), rss, (rss <= bound ? "within" : "OVER")
    }'
  done
  [[ $mismatches -eq 0 ]]
}

echo "converter: $program"
[[ -z $before ]] || echo "before: $before"
status=0
if [[ $bases == both || $bases == one-table ]]; then bench_base one-table 1 1.5 || status=1; fi
if [[ $bases == both || $bases == many-tables ]]; then bench_base many-tables 2000 1.3 || status=1; fi
[[ $status -eq 0 ]] || echo "the converter's outputs differ from the others'" >&2
exit $status
