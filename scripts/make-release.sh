#!/usr/bin/env bash
# Builds the shipped Windows program (32-bit, static runtime), checks that it
# needs no DLL beside it, and packs it with the Russian instruction into
# build/dist/orvesk2talvero-VERSION-win32.zip.
#
#   scripts/make-release.sh [--build-dir DIR] [--out DIR]
#
# The program is built as the `windows` preset configures it (CMakePresets.json),
# in the preset's build directory build/windows unless --build-dir names another.
#
# The instruction is "ЧИТАЙТЕ.txt" in the archive: UTF-8 with a byte-order
# mark and CR LF line ends, so that Notepad of every Windows version shows it.
# The archive stores that name in UTF-8 and marks it so.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/windows"
out="$repo/build/dist"
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done

version=$(sed -n 's/^project(orvesk2talvero VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
[ -n "$version" ] || { echo "make-release: no version in CMakeLists.txt" >&2; exit 1; }

cmake -S "$repo" --preset windows -B "$build" >/dev/null
cmake --build "$build" --target orvesk2talvero -j2
exe="$build/app/win32/orvesk2talvero.exe"
bash "$repo/scripts/check-windows-exe.sh" "$exe"

mkdir -p "$out"
archive="$out/orvesk2talvero-$version-win32.zip"
python3 - "$exe" "$repo/packaging/readme-ru.txt" "$version" "$archive" <<'PY'
import sys
import zipfile

exe, readme, version, archive = sys.argv[1:]
text = open(readme, encoding="utf-8").read().replace("@VERSION@", version)
readme_bytes = "\ufeff".encode("utf-8") + text.replace("\n", "\r\n").encode("utf-8")
# Fixed dates: the same build gives the same archive.
stamp = (2000, 1, 1, 0, 0, 0)
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zf:
    for name, data in (("orvesk2talvero.exe", open(exe, "rb").read()),
                       ("ЧИТАЙТЕ.txt", readme_bytes)):
        info = zipfile.ZipInfo(name, stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        zf.writestr(info, data)
PY
echo "release: $archive"
