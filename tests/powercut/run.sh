#!/usr/bin/env bash
# Power cuts at the block level: the console program converts a base on an
# ext4 disk of an emulated guest (tests/win32-vm/boot-guest.sh: Debian's
# amd64 kernel under TCG) whose every write, discard and flush QEMU's
# blklogwrites driver logs; replay.py then rebuilds the disk at every flush
# and at many moments between flushes (prefixes, subsets, reordered and torn
# writes) and checks the promise on each: every table its original or its
# conversion, the next start (on this machine's kernel) leaving exactly the
# files of a run without the fault, a third start refusing with 2 and
# changing nothing. One recorded run per mount profile:
#
#   defaults    data=ordered
#   dirsync     every directory operation its own transaction
#   writeback   data=writeback,noauto_da_alloc: only the program's syncs
#               order data before names
#   discard     a desktop set with online discard: discarded ranges read
#               back as zeros
#
#   run.sh --program PATH [--work DIR] [--profiles "NAME ..."] [--jobs N]
#   run.sh --self-test [--work DIR] [--profiles "NAME ..."] [--jobs N]
#
# --program: the console program to check (a static build runs in the
# guest as well as a dynamic one: the guest sees this machine's root).
# Exit code 0 when no state violates the promise, 1 when one does; a note
# on each violating state, and the disks of the first twelve, are kept in
# WORK/PROFILE/violations.
#
# --self-test builds the program three times, each without one of its
# syncs (the CMake variable O2T_SKIP_SYNC): the flush of the file system
# before the journal is written, the data sync and directory sync of a
# durable write (the journal's), and only the directory sync after that
# write's rename. Exit code 0 when the stage fails each of the first two in
# at least one profile; the third is reported, not required (ext4 orders
# its metadata: a rename reaches the disk in order with what came before).
#
# WORK defaults to build/powercut. Runs as root (loop mounts); needs what
# scripts/install-deps.sh and scripts/install-vm-deps.sh install.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
program="" work="$repo/build/powercut" profiles="defaults dirsync writeback discard"
self_test=no jobs=""
while [ $# -gt 0 ]; do
  case $1 in
    --program) program=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --profiles) profiles=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --self-test) self_test=yes; shift ;;
    -h | --help) sed -n '2,36p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 64 ;;
  esac
done
fail() {
  echo "powercut: $*" >&2
  exit 1
}
[ -n "$jobs" ] || jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

mount_options() {
  case $1 in
    defaults) echo "defaults" ;;
    dirsync) echo "dirsync" ;;
    writeback) echo "data=writeback,noauto_da_alloc" ;;
    discard) echo "rw,relatime,errors=remount-ro,discard" ;;
    *) return 1 ;;
  esac
}
for profile in $profiles; do
  mount_options "$profile" >/dev/null || fail "unknown profile: $profile"
done

# ---------------------------------------------------------- the self-test

if [ "$self_test" = yes ]; then
  [ -z "$program" ] || fail "--self-test builds its own programs"
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  required="flush durable-write"
  status=0
  results=()
  for skip in flush durable-write rename-dir; do
    build="$work/build-skip-$skip"
    echo "==> the program without the sync '$skip'"
    { cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DO2T_STATIC=ON -DO2T_TESTS=OFF \
      -DO2T_SKIP_SYNC="$skip" >/dev/null &&
      cmake --build "$build" -j"$jobs" --target orvesk2talvero >/dev/null; } ||
      fail "cannot build the program without '$skip'"
    bash "$0" --program "$build/app/console/orvesk2talvero" --work "$work/skip-$skip" \
      --profiles "$profiles" --jobs "$jobs"
    rc=$?
    caught=""
    for profile in $profiles; do
      summary="$work/skip-$skip/$profile/summary.json"
      [ -f "$summary" ] || continue
      python3 -c 'import json,sys; sys.exit(0 if json.load(open(sys.argv[1]))["violations"] else 1)' \
        "$summary" && caught+=" $profile"
    done
    if [ "$rc" -eq 1 ] && [ -n "$caught" ]; then
      results+=("without '$skip': caught by${caught}")
    elif [ "$rc" -eq 0 ]; then
      results+=("without '$skip': not caught")
      case " $required " in *" $skip "*) status=1 ;; esac
    else
      results+=("without '$skip': the stage could not run (exit $rc)")
      status=1
    fi
  done
  echo "==> self-test"
  printf '  %s\n' "${results[@]}"
  # Where each build was caught first, and what the disk held there.
  for skip in flush durable-write rename-dir; do
    for profile in $profiles; do
      summary="$work/skip-$skip/$profile/summary.json"
      [ -f "$summary" ] || continue
      python3 -c 'import json, sys
s = json.load(open(sys.argv[1]))
v = s["first_violation"]
if v:
    print("  without %r, %s: %d of %d states violate; the first: %s" % (
        sys.argv[2], s["profile"], s["violations"], s["checked"], v["what"][:300]))
    print("    on the disk: %s; %s" % (v["disk"], v["phase"]))
    print("    " + v["problems"][0].replace("\n", " / ")[:400])' "$summary" "$skip"
    done
  done
  [ "$status" -eq 0 ] && echo "self-test: every required sync-removed build is caught" ||
    echo "self-test: a required sync-removed build passes the stage" >&2
  exit "$status"
fi

# -------------------------------------------------------------- the stage

[ -n "$program" ] || fail "--program PATH is required"
[ -x "$program" ] || fail "no program at $program"
[ "$(id -u)" -eq 0 ] || fail "must run as root: it loop-mounts the disks"
for tool in qemu-system-x86_64 mkfs.ext4 e2fsck python3 mount umount diff timeout; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh and install-vm-deps.sh install it)"
done
cache="$repo/build/vm-cache"
mkdir -p "$work"
work=$(cd "$work" && pwd)
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
started=$(date +%s)

ram="$work/ram"
release() {
  local dir
  if [ -d "$ram" ]; then
    for dir in "$ram"/*/mnt; do
      [ -d "$dir" ] || continue
      while mountpoint -q "$dir"; do umount "$dir" 2>/dev/null || umount -l "$dir" || break; done
    done
    while mountpoint -q "$ram"; do umount "$ram" 2>/dev/null || umount -l "$ram" || break; done
  fi
}
release
trap release EXIT
rm -rf "$ram" "$work"/{base,clean,initial.img,reference.json} \
  "$work"/{defaults,dirsync,writeback,discard}
mkdir -p "$ram"
# The disks of the states lie in RAM: loop devices on it sync at once.
mount -t tmpfs -o size=3g,mode=0700 powercut "$ram" || fail "cannot mount a RAM disk on $ram"

# The base, its conversion on this machine (the run without a fault), and
# the guest's disk holding the base.
python3 "$here/make_base.py" "$repo/examples/sample-base" "$work/base" || fail "cannot write the base"
cp -a "$work/base" "$work/clean"
(cd "$work/clean" && "$program" --base . --quiet --report "$work/reference.json") ||
  fail "the program does not convert the base on this machine"
truncate -s 80M "$work/initial.img"
mkfs.ext4 -q -F -b 4096 -J size=4 -E lazy_itable_init=0,lazy_journal_init=0 \
  -d "$work/base" "$work/initial.img" || fail "cannot make the disk"

status=0
for profile in $profiles; do
  dir="$work/$profile"
  mkdir -p "$dir"
  cp "$work/initial.img" "$dir/disk.img"
  : >"$dir/disk.log"
  cp "$program" "$dir/orvesk2talvero"
  echo "options=$(mount_options "$profile")" >"$dir/record.env"
  echo "==> $profile: recording a run (mount -o $(mount_options "$profile"))"
  record_started=$(date +%s)
  bash "$repo/tests/win32-vm/boot-guest.sh" --cache "$cache" --work "$dir" \
    --script "$here/guest-record.sh" --memory 1G --cpus 2 --timeout 900 \
    --module virtio_blk --module crc32c_generic --module ext4 \
    --qemu-arg -blockdev --qemu-arg "driver=file,filename=$dir/disk.img,node-name=pc-disk,discard=unmap" \
    --qemu-arg -blockdev --qemu-arg "driver=file,filename=$dir/disk.log,node-name=pc-log" \
    --qemu-arg -blockdev \
    --qemu-arg "driver=blklogwrites,file=pc-disk,log=pc-log,log-sector-size=512,discard=unmap,node-name=pc-logged" \
    --qemu-arg -device --qemu-arg "virtio-blk-pci,drive=pc-logged,write-cache=on" >"$dir/guest.out" 2>&1
  rc=$?
  if [ "$rc" -ne 0 ] || [ "$(cat "$dir/guest-run.rc" 2>/dev/null)" != 0 ]; then
    cat "$dir/guest.out" "$dir/guest-run.err" 2>/dev/null | tail -n 20 >&2
    echo "powercut: $profile: the recorded run failed (guest $rc, program $(cat "$dir/guest-run.rc" 2>/dev/null))" >&2
    status=1
    continue
  fi
  echo "    recorded in $(($(date +%s) - record_started)) s; replaying"
  python3 "$here/replay.py" --log "$dir/disk.log" --initial "$work/initial.img" \
    --final "$dir/disk.img" --profile "$profile" --program "$program" --clean "$work/clean" \
    --report "$work/reference.json" --original "$work/base" --ram "$ram/$profile" \
    --keep "$dir/violations" --jobs "$jobs" --summary "$dir/summary.json"
  rc=$?
  [ "$rc" -eq 0 ] || status=1
  # The log and the guest's disk are large: kept only when a state fails.
  [ "$rc" -ne 0 ] || rm -f "$dir/disk.log" "$dir/disk.img"
done

echo "==> powercut: $(($(date +%s) - started)) s"
for profile in $profiles; do
  [ -f "$work/$profile/summary.json" ] || { echo "  $profile: not checked"; continue; }
  python3 -c 'import json, sys
s = json.load(open(sys.argv[1]))
print("  %s: %d states checked, %d violating" % (s["profile"], s["checked"], s["violations"]))' \
    "$work/$profile/summary.json"
done
exit "$status"
