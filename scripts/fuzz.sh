#!/usr/bin/env bash
# Coverage-guided fuzzing with libFuzzer (clang-16, address and
# undefined-behaviour sanitizers): builds the targets of tests/fuzz in
# build/fuzz and runs each for the given number of seconds (default 60).
# Inputs found to be new are kept in build/fuzz/corpus/<target>, the seeds in
# tests/fuzz/corpus/<target> are only read; a failing input is saved as
# build/fuzz/artifacts/<target>-crash-... and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
targets=(table_roundtrip table_nonblank journal)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" --target "${targets[@]/#/o2t_fuzz_}"

status=0
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus" build/fuzz/artifacts
  echo "==> fuzzing $target for ${seconds}s"
  if ! build/fuzz/tests/fuzz/o2t_fuzz_"$target" -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/"$target"- \
      "$corpus" tests/fuzz/corpus/"$target" >build/fuzz/"$target".log 2>&1; then
    tail -n 60 build/fuzz/"$target".log >&2
    echo "Fuzzing $target failed; see build/fuzz/$target.log" >&2
    status=1
  else
    grep -E '^stat::(number_of_executed_units|peak_rss_mb|new_units_added)' \
      build/fuzz/"$target".log || true
  fi
done
exit "$status"
