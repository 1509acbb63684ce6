#!/usr/bin/env bash
# Whole runs of the console converter on the file systems bases live on:
# loop-mounted ext4, XFS and btrfs, tmpfs, and NTFS (ntfs-3g, on an image
# file) and exFAT (exfat-fuse, on a loop device) through FUSE. Each gets a
# fresh small sparse image under the work directory; filesystem_runs.py
# converts a base on each and compares the results with ext4's.
#
# Usage: tests/filesystems/run-filesystems.sh --program PATH [--work DIR]
#   --program PATH   the built console program
#   --work DIR       where images and mount points go (default build/filesystems)
# Runs as root. A missing tool or a mount that fails fails the stage; every
# mount and loop device made here is removed on any exit.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
work=$root/build/filesystems
program=
while [[ $# -gt 0 ]]; do
  case $1 in
    --program) program=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 64 ;;
  esac
done

fail() {
  echo "run-filesystems: $*" >&2
  exit 1
}

[[ -n $program ]] || fail "--program is required"
[[ -x $program ]] || fail "no program at $program"
[[ $(id -u) -eq 0 ]] || fail "must run as root: it makes loop devices and mounts"
for tool in losetup mount umount mountpoint findmnt mkfs.ext4 mkfs.xfs mkfs.btrfs mkntfs \
    mkfs.exfat ntfs-3g mount.exfat-fuse python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

# Name, image size (MB; 0: no image) and the file system type the mount must
# show. XFS needs 300 MB at least and btrfs about 110 MB; the images are
# sparse, so only what is written takes room.
file_systems=(ext4:64:ext4 xfs:300:xfs btrfs:128:btrfs tmpfs:0:tmpfs ntfs:64:fuse
  exfat:64:fuseblk)

work=$(mkdir -p "$work" && cd "$work" && pwd)
images=$work/images
mounts=$work/mnt

# Unmounts what is mounted under the mount points and detaches the loop
# devices of the images (only those), then drops both directories. Also
# clears what an earlier run left when it was killed before its clean-up.
release() {
  local dir image
  for dir in "$mounts"/*; do
    [[ -d $dir ]] || continue
    while mountpoint -q "$dir"; do
      umount "$dir" 2>/dev/null || umount -l "$dir" || break
    done
  done
  for image in "$images"/*.img; do
    [[ -e $image ]] || continue
    losetup -j "$image" | cut -d: -f1 | xargs -r -n1 losetup -d || true
  done
  rm -rf --one-file-system "$images" "$mounts"
}

release
trap release EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$images" "$mounts"

# Runs a command with its chatter kept back, shown only when it fails.
quietly() {
  local output
  output=$("$@" 2>&1) && return 0
  printf '%s\n' "$output" >&2
  return 1
}

mount_fs() {
  local name=$1 size=$2 dir=$mounts/$1 image=$images/$1.img loop=
  mkdir -p "$dir"
  if [[ $size -gt 0 ]]; then
    truncate -s "${size}M" "$image" || return 1
  fi
  case $name in
    ext4) quietly mkfs.ext4 -F "$image" ;;
    xfs) quietly mkfs.xfs -f "$image" ;;
    btrfs) quietly mkfs.btrfs -f "$image" ;;
    ntfs) quietly mkntfs -F -f "$image" ;;  # -f: quick, the image is all zeros
    exfat) quietly mkfs.exfat "$image" ;;
  esac || return 1
  case $name in
    ext4|xfs|btrfs|exfat) loop=$(losetup --find --show "$image") || return 1 ;;
  esac
  case $name in
    ext4|xfs|btrfs) mount -t "$name" "$loop" "$dir" ;;
    tmpfs) mount -t tmpfs -o size=64m o2t-filesystems "$dir" ;;
    ntfs) ntfs-3g "$image" "$dir" ;;
    exfat) mount.exfat-fuse "$loop" "$dir" ;;
  esac
}

args=()
for entry in "${file_systems[@]}"; do
  IFS=: read -r name size type <<<"$entry"
  mount_fs "$name" "$size" || fail "$name: could not make or mount the file system"
  shown=$(findmnt -n -o FSTYPE --mountpoint "$mounts/$name") ||
    fail "$name: nothing mounted on $mounts/$name"
  [[ $shown == "$type" ]] || fail "$name: $mounts/$name is $shown, not $type"
  echo "$name: $(findmnt -n -o SOURCE,FSTYPE,OPTIONS --mountpoint "$mounts/$name")"
  args+=(--mount "$name=$mounts/$name")
done

python3 "$root/tests/filesystems/filesystem_runs.py" --program "$program" "${args[@]}"
