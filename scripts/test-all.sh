#!/usr/bin/env bash
# Builds every preset and runs every test: native (debug), with address and
# undefined-behaviour sanitizers, the Windows builds (the 32-bit programs are
# built and checked and run under 32-bit Wine, directly where the kernel runs
# 32-bit code, else in an emulated guest; the 64-bit test build runs under
# Wine) and both releases.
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

# Power cuts at the block level: the console program converts a base on a
# logged ext4 disk of the emulated guest, in four mount profiles, and every
# state a power cut could leave that disk in is checked on this machine.
run bash tests/powercut/run.sh --program build/release/app/console/orvesk2talvero

# Coverage-guided fuzzing of the table reader and writer and of the journal
# reader (clang and libFuzzer): a short bounded run of every target.
run bash scripts/fuzz.sh 20

# The shipped 32-bit Windows programs: built, then checked to be PE32
# executables that need no DLL beside them, import only functions of
# Windows 7 SP1, are large-address-aware and declare Windows 7 to 11
# supported; the check itself is shown to catch each of those faults.
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
shipped_exes=(build/windows/app/win32/orvesk2talvero.exe)
while IFS= read -r exe; do
  [ -f "$(dirname "$exe")/Makefile" ] && shipped_exes+=("$exe")
done < <(find build/windows -type f -name orvesk2talvero-console.exe)
run bash tests/release/test-windows-floor.sh --build build/windows "${shipped_exes[@]}"

# Both releases, built as scripts/make-release.sh builds them; the Linux one
# unpacked far from the build tree and run on a copy of the sample base; the
# instructions in both read as they ship (under 32-bit Wine, where it runs,
# against the zip's own console program).
release_version=$(sed -n 's/^project(orvesk2talvero VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
run bash scripts/make-release.sh
run bash tests/release/test-linux-release.sh \
  "build/dist/orvesk2talvero-$release_version-linux-x86_64.tar.gz" \
  --reference build/debug/app/console/orvesk2talvero
shipped_texts_wine=()
bash scripts/kernel-runs-32bit.sh && shipped_texts_wine=(--wine /usr/lib/wine/wine)
run python3 tests/release/test-shipped-texts.py "build/dist/orvesk2talvero-$release_version-win32.zip" \
  "build/dist/orvesk2talvero-$release_version-linux-x86_64.tar.gz" "${shipped_texts_wine[@]}"

# Where this kernel runs 32-bit code, the shipped 32-bit .exe itself goes
# through the GUI suite under 32-bit Wine, once with Wine reporting Windows 7
# and once Windows 10; the x86-64 build's GUI run would repeat it and is left
# out. Elsewhere the x86-64 build covers the GUI suite under 64-bit Wine and
# the shipped .exe runs in the emulated guest below.
kernel_runs_32bit=no
bash scripts/kernel-runs-32bit.sh && kernel_runs_32bit=yes
windows64_skip=()
if [ "$kernel_runs_32bit" = yes ]; then
  windows64_skip=(-E '^wine\.gui$')
  # One 32-bit prefix for every 32-bit run below: booting one takes long.
  wineprefix32="$PWD/build/windows/wineprefix-win32"
  for windows_version in win7 win10; do
    WINEARCH=win32 O2T_WINE=/usr/lib/wine/wine run bash tests/wine/run-gui-tests.sh \
      --program build/windows/app/win32/orvesk2talvero.exe \
      --probe build/windows/tests/wine/o2t_wine_probe.exe \
      --work "build/windows/gui-$windows_version" \
      --console build/debug/app/console/orvesk2talvero \
      --version "$release_version" \
      --windows-version "$windows_version" \
      --prefix "$wineprefix32"
  done
  # The shipped 32-bit console program on the hostile bases too, in the same
  # 32-bit prefix (the x86-64 build goes through them under ctest below).
  echo "==> tests/wine/run-hostile-bases.sh on the shipped 32-bit console program"
  (
    export WINEARCH=win32 WINEPREFIX="$wineprefix32" \
      O2T_WINE=/usr/lib/wine/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    bash scripts/wine-prefix.sh &&
      bash tests/wine/run-hostile-bases.sh --program build/windows/app/console/orvesk2talvero-console.exe \
        --hold build/windows/tests/wine/console/o2t_wine_hold.exe --work build/windows/hostile32
  ) || { echo "the hostile bases failed for the shipped 32-bit console program"; status=1; }
  # The Win32 backend's own tests and the contracts of the file system and
  # of its held directories, built as the shipped 32-bit programs are, in
  # the same prefix (the x86-64 build runs them under ctest below).
  for platform_tests in build/windows/tests/platform/o2t_platform_system_tests.exe \
    build/windows/tests/wine/o2t_win32_platform_tests.exe; do
    echo "==> $platform_tests under 32-bit Wine"
    (
      export WINEARCH=win32 WINEPREFIX="$wineprefix32" \
        O2T_WINE=/usr/lib/wine/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
      bash scripts/wine-prefix.sh && /usr/lib/wine/wine "$platform_tests"
    ) || { echo "$platform_tests failed under 32-bit Wine"; status=1; }
  done
fi

# The Windows test build under Wine, in a prefix of its own: the Win32
# backend's system tests, the console program on hostile bases, and (where
# the shipped .exe cannot run directly) the GUI suite.
cmake --preset windows64 >/dev/null
cmake --build --preset windows64 -j"$jobs"
export WINEPREFIX="$PWD/build/windows64/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
run bash scripts/wine-prefix.sh
run ctest --preset windows64 "${windows64_skip[@]}"
wineserver -k 2>/dev/null || true

# The shipped 32-bit programs under 32-bit Wine in an emulated guest, compared
# with the console program of the debug build: every case where the kernel
# runs no 32-bit code, else only the cases that the GUI suite lacks (a
# locale that is not UTF-8, a table of some hundred megabytes, the 32-bit
# console program).
vm_only=()
[ "$kernel_runs_32bit" = no ] ||
  vm_only=(--only "c_locale c_locale_then_utf8 large_table console_sample console_read_only_table")
run bash tests/win32-vm/run-vm-tests.sh \
  --program build/windows/app/win32/orvesk2talvero.exe \
  --console-exe build/windows/app/console/orvesk2talvero-console.exe \
  --probe build/windows/tests/wine/o2t_wine_probe.exe \
  --console build/debug/app/console/orvesk2talvero \
  --work build/windows/vm-tests "${vm_only[@]}"

if [ "$status" -ne 0 ]; then
  echo "Some tests failed." >&2
fi
exit "$status"
