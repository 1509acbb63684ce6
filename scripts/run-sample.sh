#!/usr/bin/env bash
# Converts a copy of the sample base (examples/sample-base) with the console
# converter and shows what changed. The sample itself is never touched.
#
# Usage: scripts/run-sample.sh [--preset NAME | --build-dir DIR | --program PATH]
#   (default)         configure and build a release converter in build/sample
#                     (tests and benchmarks off: needs only cmake, make and g++)
#   --preset NAME     build with a CMake preset instead (e.g. release, debug)
#   --build-dir DIR   build in DIR instead of build/sample
#   --program PATH    use an already built converter, build nothing
# The run goes to out/sample-run/ (removed first); run it as often as you like.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$root/build/sample
preset=
program=
while [[ $# -gt 0 ]]; do
  case $1 in
    --preset) preset=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 64 ;;
  esac
done

if [[ -z $program ]]; then
  echo "== Building the console converter"
  if [[ -n $preset ]]; then
    (cd "$root" && cmake --preset "$preset" >/dev/null &&
      cmake --build --preset "$preset" --target orvesk2talvero -j2)
    build_dir=$root/build/$preset  # every preset builds in build/<name>
  else
    cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DO2T_TESTS=OFF \
      -DO2T_BENCH=OFF >/dev/null
    cmake --build "$build_dir" --target orvesk2talvero -j2
  fi
  program=$(find "$build_dir" -type f -name orvesk2talvero -perm -u+x | head -n 1)
  [[ -n $program ]] || { echo "built converter not found under $build_dir" >&2; exit 1; }
fi

sample=$root/examples/sample-base
run=$root/out/sample-run
rm -rf "$run"
mkdir -p "$root/out"
cp -a "$sample" "$run"
cp "$program" "$run/orvesk2talvero"

echo
echo "== Running orvesk2talvero in $run"
stdout_file=$(mktemp)
stderr_file=$(mktemp)
trap 'rm -f "$stdout_file" "$stderr_file"' EXIT
set +e
(cd "$run" && ./orvesk2talvero) >"$stdout_file" 2>"$stderr_file"
code=$?
set -e
echo "-- standard output:"
sed 's/^/   /' "$stdout_file"
echo "-- standard error:"
sed 's/^/   /' "$stderr_file"
case $code in
  0) meaning="converted" ;;
  1) meaning="stopped on an error" ;;
  2) meaning="refused: already converted" ;;
  *) meaning="unexpected" ;;
esac
echo "-- exit code: $code ($meaning)"

echo
echo "== What changed"
python3 "$root/scripts/show-tables.py" "$sample" "$run" --ignore orvesk2talvero
exit "$code"
