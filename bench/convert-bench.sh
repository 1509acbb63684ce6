#!/usr/bin/env bash
# Conversion benchmark (not a test). Times, side by side and in the same run:
#   - the console converter (release build) on a fresh copy of the base,
#   - cp -r of the data directory (the floor: reading and writing every byte),
#   - cp -r followed by sync -f of the copy (the converter makes its files
#     durable, so this is the fair floor),
#   - mawk doing the general layout (bench/general-layout.awk); its output is
#     checked to be byte-identical with the converter's.
# Two bases: one general table of 200 MB, and 2,000 tables of 200 MB in all.
# Reports the median wall time of RUNS runs with the page cache warm, the
# ratios to cp -r and to cp -r + sync -f, and the peak resident memory (GNU
# time); for the converter also how much of it is page cache mapped from the
# table files and how much is its own memory (bench/peak-memory.py).
#
# Usage: bench/convert-bench.sh [--runs N] [--work DIR] [--program PATH] [--size-mb M]
# Needs python3, mawk and GNU time (/usr/bin/time; Debian packages mawk, time).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
work=$root/out/bench
program=
size_mb=200
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --size-mb) size_mb=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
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

if [[ -z $program ]]; then
  build=$root/build/bench-convert
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DO2T_TESTS=OFF -DO2T_BENCH=OFF \
    >/dev/null
  cmake --build "$build" --target orvesk2talvero -j2 >/dev/null
  program=$(find "$build" -type f -name orvesk2talvero -perm -u+x | head -n 1)
fi
program=$(realpath "$program")

now() { date +%s%N; }

# measure NAME PREPARE COMMAND: runs PREPARE (untimed), then COMMAND under
# GNU time; appends "seconds kilobytes" to $results/NAME.
measure() {
  local name=$1 prepare=$2 command=$3 start end
  eval "$prepare"
  sync
  start=$(now)
  if ! /usr/bin/time -f %M -o "$results/mem" bash -c "$command" >/dev/null; then
    echo "$name failed: $command" >&2
    exit 1
  fi
  end=$(now)
  echo "$(( (end - start) / 1000 )) $(tail -n 1 "$results/mem")" >>"$results/$name"
}

# measure_split DIR: one more run of the converter in DIR (prepared like the
# timed ones), polled for its peak memory; appends "peak file own" (KB) to
# $results/split.
measure_split() {
  python3 "$root/bench/peak-memory.py" --cwd "$1" --out "$results/split.one" -- ./orvesk2talvero
  cat "$results/split.one" >>"$results/split"
}

median_seconds() { cut -d' ' -f1 "$1" | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] / 1e6 }'; }
peak_mb() { cut -d' ' -f2 "$1" | sort -n | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'; }

bench_base() {  # label, tables
  local label=$1 tables=$2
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
    measure converter \
      "rm -rf '$dir/run' && cp -r '$pristine' '$dir/run' && cp '$program' '$dir/run/'" \
      "cd '$dir/run' && ./orvesk2talvero"
    measure cp "rm -rf '$dir/copy'" "cp -r '$pristine/DBF' '$dir/copy'"
    measure cp-sync "rm -rf '$dir/copy'" "cp -r '$pristine/DBF' '$dir/copy' && sync -f '$dir/copy'"
    measure mawk "rm -rf '$dir/awk' && mkdir '$dir/awk'" \
      "mawk -v outdir='$dir/awk' -f '$root/bench/general-layout.awk' '$pristine'/DBF/*.dat"
  done

  rm -rf "$dir/split" && cp -r "$pristine" "$dir/split" && cp "$program" "$dir/split/"
  measure_split "$dir/split"

  # The converter's last run and mawk must have written the same bytes.
  local f mismatches=0
  for f in "$dir/awk"/*.dat; do
    cmp -s "$f" "$dir/run/DBF/$(basename "$f")" || mismatches=$((mismatches + 1))
  done
  local check="outputs identical"
  [[ $mismatches -eq 0 ]] || check="$mismatches files DIFFER"

  local size rows floor
  size=$(du -sm "$pristine/DBF" | cut -f1)
  rows=$(cat "$pristine"/DBF/*.dat | wc -l)
  floor=$(median_seconds "$results/cp")
  durable_floor=$(median_seconds "$results/cp-sync")
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
  echo
  echo "$label: $tables table file(s), $size MB, $rows lines; median of $runs runs;" \
    "converter vs mawk: $check"
  printf '  %-22s %9s %12s %19s %12s\n' "" "median s" "ratio to cp" "ratio to cp+sync -f" \
    "peak RSS MB"
  local name title
  for name in converter cp cp-sync mawk; do
    case $name in
      converter) title="orvesk2talvero" ;;
      cp) title="cp -r" ;;
      cp-sync) title="cp -r + sync -f" ;;
      mawk) title="mawk general layout" ;;
    esac
    local m
    m=$(median_seconds "$results/$name")
    printf '  %-22s %9s %12s %19s %12s\n' "$title" "$m" "$(ratio "$m" "$floor")" \
      "$(ratio "$m" "$durable_floor")" "$(peak_mb "$results/$name")"
  done
  local largest
  largest=$(find "$pristine/DBF" -type f -printf '%s\n' | sort -n | tail -n 1)
  read -r peak file own <"$results/split"
  awk -v peak="$peak" -v file="$file" -v own="$own" -v largest="$largest" 'BEGIN {
    printf "  converter peak memory: %.1f MB (allowed 1.5 x largest table + 16 MB = %.1f MB);", \
      peak / 1024, (1.5 * largest / 1048576) + 16
    printf " at most %.1f MB page cache mapped from the tables, %.1f MB its own\n", \
      file / 1024, own / 1024
  }'
  [[ $mismatches -eq 0 ]]
}

echo "converter: $program"
status=0
bench_base one-table 1 || status=1
bench_base many-tables 2000 || status=1
[[ $status -eq 0 ]] || echo "converter and mawk outputs differ" >&2
exit $status
