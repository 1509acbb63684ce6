#!/usr/bin/env bash
# Many-bases benchmark (not a test). Times, side by side and in the same
# rounds, the conversion of BASES fresh copies of bases of about 5 MB each
# (30 tables, bench/gen-base.py, each base drawn with its own seed):
#   - one command, --jobs 2 and --jobs 4 (and --jobs 1),
#   - a shell loop of single runs, one base after another,
#   - xargs -P 2 and -P 4 of single runs,
#   - and, for where the time goes: a loop of BASES starts that do nothing
#     (--version: the start-up), and the one command with --jobs 2 on
#     bases with every fsync made a no-op (LD_PRELOAD of a tiny shim built
#     here, when a C compiler is there): the difference is the cost of
#     making the files durable.
# Every run converts every base (exit code 0). Reports the median wall time
# of RUNS rounds with the fastest and slowest, the median CPU time (user +
# system), and the ratios to the loop; then the goals: --jobs 2 at most
# 0.8 x the loop and no slower than xargs -P 2.
#
# Usage: bench/many-bases-bench.sh [--runs N] [--work DIR] [--program PATH]
#                                  [--bases N] [--cores LIST]
#   --cores LIST  run every peer under taskset -c LIST (0,1 emulates a
#                 two-core machine)
# Needs python3 and GNU time (/usr/bin/time; Debian package time).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=3
work=$root/out/many-bases-bench
program=
bases=40
cores=
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --bases) bases=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 64 ;;
  esac
done
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time: install the Debian package time" >&2; exit 1; }

# shellcheck source=bench/release-program.sh
source "$root/bench/release-program.sh"
[[ -n $program ]] || program=$(release_program "$root/build/bench-many")
program=$(realpath "$program")
pin=()
[[ -z $cores ]] || pin=(taskset -c "$cores")

# The pristine bases, made once for this generator and count.
pristine=$work/pristine
stamp="bases=$bases $(md5sum <"$root/bench/gen-base.py")"
if [[ $(cat "$work/stamp" 2>/dev/null) != "$stamp" ]]; then
  rm -rf "$work" && mkdir -p "$pristine"
  for ((i = 0; i < bases; i++)); do
    python3 "$root/bench/gen-base.py" "$pristine/base$i" --tables 30 --total-mb 5 --seed $((i + 1))
    mkdir -p "$pristine/base$i/BackUp"
    printf 'old\r\n' >"$pristine/base$i/BackUp/copy.dat"
  done
  printf 'template\r\n' >"$work/MaskObj.dat"
  echo "$stamp" >"$work/stamp"
fi
template=$work/MaskObj.dat
run=$work/run
results=$work/results
rm -rf "$results" && mkdir -p "$results"

# A shim that makes fsync and fdatasync return at once, to tell their cost.
shim=
if command -v cc >/dev/null; then
  shim=$work/no-fsync.so
  printf '%s\n' 'int fsync(int fd) { (void)fd; return 0; }' \
    'int fdatasync(int fd) { (void)fd; return 0; }' | cc -shared -fPIC -x c - -o "$shim"
fi

fresh() { rm -rf "$run" && cp -r "$pristine" "$run" && sync; }
list() { for ((i = 0; i < bases; i++)); do echo "$run/base$i"; done; }
many_args() { for ((i = 0; i < bases; i++)); do printf -- '--base %s ' "$run/base$i"; done; }

# measure NAME COMMAND: on fresh bases, COMMAND under GNU time; appends
# "microseconds cpu-seconds" to $results/NAME.
measure() {
  local name=$1 command=$2 start end
  fresh
  start=$(date +%s%N)
  if ! /usr/bin/time -f '%U %S' -o "$results/time" "${pin[@]}" bash -c "$command" >/dev/null 2>&1; then
    echo "$name failed: $command" >&2
    exit 1
  fi
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 )) $(awk '{ print $1 + $2 }' "$results/time")" >>"$results/$name"
}

paths=$(list | tr '\n' ' ')
single="'$program' --quiet --template '$template' --base"
peers=(loop xargs-P2 xargs-P4 jobs1 jobs2 jobs4 startup)
[[ -z $shim ]] || peers+=(jobs2-no-fsync)
for ((round = 0; round < runs; round++)); do
  measure loop "for b in $paths; do $single \"\$b\" || exit 1; done"
  measure xargs-P2 "printf '%s\\n' $paths | xargs -P 2 -I{} $single {}"
  measure xargs-P4 "printf '%s\\n' $paths | xargs -P 4 -I{} $single {}"
  for jobs in 1 2 4; do
    measure jobs$jobs "'$program' --quiet --jobs $jobs --template '$template' $(many_args)"
  done
  measure startup "for ((i = 0; i < $bases; i++)); do '$program' --version >/dev/null || exit 1; done"
  if [[ -n $shim ]]; then
    measure jobs2-no-fsync \
      "LD_PRELOAD='$shim' '$program' --quiet --jobs 2 --template '$template' $(many_args)"
  fi
done

median() { cut -d' ' -f"$2" "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
spread() { cut -d' ' -f1 "$1" | sort -n | awk '{ v[NR] = $1 } END { printf "%.2f-%.2f", v[1] / 1e6, v[NR] / 1e6 }'; }

loop=$(median "$results/loop" 1)
echo "$bases bases of about 5 MB (30 tables), $runs rounds${cores:+, taskset -c $cores}; program $program"
printf '  %-16s %8s %12s %9s %8s\n' peer median range cpu "x loop"
for peer in "${peers[@]}"; do
  m=$(median "$results/$peer" 1)
  awk -v peer="$peer" -v m="$m" -v range="$(spread "$results/$peer")" \
    -v cpu="$(median "$results/$peer" 2)" -v loop="$loop" \
    'BEGIN { printf "  %-16s %7.2fs %12s %8.2fs %8.2f\n", peer, m / 1e6, range, cpu, m / loop }'
done
jobs2=$(median "$results/jobs2" 1)
xargs2=$(median "$results/xargs-P2" 1)
awk -v j="$jobs2" -v l="$loop" -v x="$xargs2" 'BEGIN {
  printf "  goals: --jobs 2 at most 0.8 x the loop: %.2f (%s); no slower than xargs -P 2: %.2f (%s)\n",
    j / l, (j <= 0.8 * l ? "met" : "MISSED"), j / x, (j <= x ? "met" : "MISSED")
}'
