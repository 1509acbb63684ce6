#!/usr/bin/env bash
# Tests the Linux release archive as a user gets it: unpacked into a fresh
# directory far from the build tree, its program must be statically linked,
# run with an empty environment, and convert a copy of the sample base
# exactly as the console program of a build does (when one is given).
#
#   tests/release/test-linux-release.sh ARCHIVE.tar.gz [--reference PROGRAM]
#
# Ends with "PASS" or the list of problems and exit code 1.
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
archive=${1:?usage: $0 ARCHIVE.tar.gz [--reference PROGRAM]}
reference=""
if [ "${2:-}" = "--reference" ]; then
  reference=${3:?--reference needs a program}
fi
archive=$(cd "$(dirname "$archive")" && pwd)/$(basename "$archive")

problems=0
problem() { echo "  problem: $*"; problems=$((problems + 1)); }

scratch=$(mktemp -d /tmp/o2t-linux-release.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

tar -xzf "$archive" -C "$scratch" || { echo "FAIL: cannot unpack $archive"; exit 1; }
name=$(basename "$archive" .tar.gz)
unpacked="$scratch/$name"
program="$unpacked/orvesk2talvero"
[ -x "$program" ] || problem "no executable orvesk2talvero in $name/"
[ -s "$unpacked/README.txt" ] || problem "no README.txt in $name/"
grep -q 'По-русски' "$unpacked/README.txt" 2>/dev/null || problem "README.txt has no Russian part"
grep -q 'In English' "$unpacked/README.txt" 2>/dev/null || problem "README.txt has no English part"
extra=$(find "$unpacked" -mindepth 1 ! -name orvesk2talvero ! -name README.txt -printf '%P ')
[ -z "$extra" ] || problem "unexpected files in the archive: $extra"
description=$(LC_ALL=C file -b "$program")
grep -q 'statically linked' <<<"$description" ||
  problem "the program is not statically linked: $description"

# A copy of the sample base, converted by the unpacked program from within it,
# with no environment at all (no PATH, no locale, no HOME).
base="$scratch/base"
cp -a "$repo/examples/sample-base" "$base"
cp "$program" "$base/orvesk2talvero"
(cd "$base" && env -i ./orvesk2talvero >"$scratch/stdout" 2>"$scratch/stderr")
code=$?
[ "$code" -eq 0 ] || problem "exit code $code, not 0; standard error: $(cat "$scratch/stderr")"
[ -f "$base/DBF/Delen.bin" ] || problem "the marker DBF/Delen.bin was not left"
[ ! -e "$base/BackUp" ] || problem "BackUp was not removed"
[ -s "$scratch/stdout" ] || problem "no notice on standard output"

# The same result as the build's console program on another copy.
if [ -n "$reference" ]; then
  twin="$scratch/twin"
  cp -a "$repo/examples/sample-base" "$twin"
  cp "$reference" "$twin/orvesk2talvero"
  (cd "$twin" && ./orvesk2talvero >/dev/null 2>&1)
  if ! diff -r --exclude=orvesk2talvero "$base" "$twin" >"$scratch/diff"; then
    problem "the base differs from the reference program's: $(head -5 "$scratch/diff")"
  fi
fi

# A second start refuses the converted base (exit code 2).
(cd "$base" && env -i ./orvesk2talvero >/dev/null 2>&1)
code=$?
[ "$code" -eq 2 ] || problem "a second start gave exit code $code, not 2"

if [ "$problems" -ne 0 ]; then
  echo "FAIL: $archive"
  exit 1
fi
echo "PASS: $archive"
