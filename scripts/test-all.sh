#!/usr/bin/env bash
# Builds every preset and runs every test: native (debug), with address and
# undefined-behaviour sanitizers, and the Windows builds (the 32-bit program
# is built and checked; the 64-bit test build runs under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/install-vm-deps.sh

jobs=$(nproc)
status=0
run() {
  echo "==> $*"
  "$@" || status=1
}

# Native builds.
for preset in debug sanitize release; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
done
run ctest --preset debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run ctest --preset sanitize

# Whole runs of the console program on loop-mounted ext4, XFS and btrfs, on
# tmpfs, and on NTFS and exFAT through FUSE, each compared with ext4's.
run bash tests/filesystems/run-filesystems.sh --program build/debug/app/console/orvesk2talvero

# Coverage-guided fuzzing of the table reader and writer and of the journal
# reader (clang and libFuzzer): a short bounded run of every target.
run bash scripts/fuzz.sh 20

# The shipped 32-bit Windows program: built, then checked to be a PE32
# executable that needs no DLL beside it.
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
run bash scripts/check-windows-exe.sh build/windows/app/win32/orvesk2talvero.exe

# The Windows test build under Wine, in a prefix of its own.
cmake --preset windows64 >/dev/null
cmake --build --preset windows64 -j"$jobs"
export WINEPREFIX="$PWD/build/windows64/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
run bash scripts/wine-prefix.sh
run ctest --preset windows64
wineserver -k 2>/dev/null || true

# The shipped 32-bit program itself, under 32-bit Wine in an emulated guest
# (this machine's kernel runs no 32-bit code), compared with the console
# program of the debug build.
run bash tests/win32-vm/run-vm-tests.sh \
  --program build/windows/app/win32/orvesk2talvero.exe \
  --probe build/windows/tests/wine/o2t_wine_probe.exe \
  --console build/debug/app/console/orvesk2talvero \
  --work build/windows/vm-tests

if [ "$status" -ne 0 ]; then
  echo "Some tests failed." >&2
fi
exit "$status"
