#!/usr/bin/env bash
# Builds the two releases into build/dist/:
#
#   orvesk2talvero-VERSION-win32.zip
#       the 32-bit Windows programs (static runtime): the GUI program
#       orvesk2talvero.exe and the console program orvesk2talvero-console.exe,
#       each checked by scripts/check-windows-exe.sh (no DLL beside it, only
#       functions of Windows 7 SP1, large-address-aware), and the Russian
#       instruction "ЧИТАЙТЕ.txt";
#   orvesk2talvero-VERSION-linux-x86_64.tar.gz
#       the Linux console program, linked statically, and README.txt on how to
#       run it (Russian and English), in the directory
#       orvesk2talvero-VERSION-linux-x86_64/.
#
#   scripts/make-release.sh [--build-dir DIR] [--static-build-dir DIR] [--out DIR]
#
# The Windows programs are built as the `windows` preset configures them, in
# build/windows unless --build-dir names another; the Linux program as the
# `release-static` preset does, in build/release-static unless
# --static-build-dir names another.
#
# The Windows instruction is UTF-8 with a byte-order mark and CR LF line ends,
# so that Notepad of every Windows version shows it; the archive stores its
# name in UTF-8 and marks it so. Both archives carry fixed dates: the same
# build gives the same archives.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/windows"
static_build="$repo/build/release-static"
out="$repo/build/dist"
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    --static-build-dir) static_build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--static-build-dir DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done

version=$(sed -n 's/^project(orvesk2talvero VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
[ -n "$version" ] || { echo "make-release: no version in CMakeLists.txt" >&2; exit 1; }
mkdir -p "$out"

# ------------------------------------------------------------------ Windows

cmake -S "$repo" --preset windows -B "$build" >/dev/null
# The console program is built by its target when it is named after the
# file, else by building everything.
console_target=$(cmake --build "$build" --target help | sed -n 's/^\.\.\. //p' |
  grep -xE 'orvesk2talvero[-_]console' | head -n 1 || true)
if [ -n "$console_target" ]; then
  cmake --build "$build" --target orvesk2talvero "$console_target" -j2
else
  cmake --build "$build" -j2
fi
gui_exe="$build/app/win32/orvesk2talvero.exe"
# The built file, not a copy that a test left in a base: it lies in a
# directory of the build system (one with a Makefile).
console_exe=""
while IFS= read -r candidate; do
  if [ -f "$(dirname "$candidate")/Makefile" ]; then
    console_exe=$candidate
    break
  fi
done < <(find "$build" -type f -name orvesk2talvero-console.exe)
if [ -z "$console_exe" ]; then
  echo "make-release: orvesk2talvero-console.exe was not built in $build" >&2
  exit 1
fi
bash "$repo/scripts/check-windows-exe.sh" "$gui_exe" "$console_exe"

zip_archive="$out/orvesk2talvero-$version-win32.zip"
python3 - "$gui_exe" "$console_exe" "$repo/packaging/readme-ru.txt" "$version" "$zip_archive" <<'PY'
import sys
import zipfile

gui, console, readme, version, archive = sys.argv[1:]
text = open(readme, encoding="utf-8").read().replace("@VERSION@", version)
readme_bytes = "\ufeff".encode("utf-8") + text.replace("\n", "\r\n").encode("utf-8")
stamp = (2000, 1, 1, 0, 0, 0)
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zf:
    for name, data in (("orvesk2talvero.exe", open(gui, "rb").read()),
                       ("orvesk2talvero-console.exe", open(console, "rb").read()),
                       ("ЧИТАЙТЕ.txt", readme_bytes)):
        info = zipfile.ZipInfo(name, stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        zf.writestr(info, data)
PY
echo "release: $zip_archive"

# -------------------------------------------------------------------- Linux

cmake -S "$repo" --preset release-static -B "$static_build" >/dev/null
cmake --build "$static_build" --target orvesk2talvero -j2
linux_program="$static_build/app/console/orvesk2talvero"
if ! LC_ALL=C file -b "$linux_program" | grep -q 'statically linked'; then
  echo "make-release: $linux_program is not statically linked:" \
    "$(LC_ALL=C file -b "$linux_program")" >&2
  exit 1
fi

tar_archive="$out/orvesk2talvero-$version-linux-x86_64.tar.gz"
python3 - "$linux_program" "$repo/packaging/readme-linux.txt" "$version" "$tar_archive" <<'PY'
import gzip
import io
import sys
import tarfile

program, readme, version, archive = sys.argv[1:]
top = f"orvesk2talvero-{version}-linux-x86_64"
text = open(readme, encoding="utf-8").read().replace("@VERSION@", version).encode("utf-8")
stamp = 946684800  # 2000-01-01


def entry(name, mode, size=0, kind=tarfile.REGTYPE):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.size, info.mtime = kind, mode, size, stamp
    info.uname = info.gname = "root"
    return info


with open(archive, "wb") as raw, \
        gzip.GzipFile(fileobj=raw, mode="wb", mtime=stamp, filename="") as gz, \
        tarfile.open(fileobj=gz, mode="w", format=tarfile.USTAR_FORMAT) as tar:
    tar.addfile(entry(top, 0o755, kind=tarfile.DIRTYPE))
    data = open(program, "rb").read()
    tar.addfile(entry(f"{top}/orvesk2talvero", 0o755, len(data)), io.BytesIO(data))
    tar.addfile(entry(f"{top}/README.txt", 0o644, len(text)), io.BytesIO(text))
PY
echo "release: $tar_archive"
