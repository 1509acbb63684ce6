#!/usr/bin/env bash
# Runs in the emulated guest (tests/win32-vm/boot-guest.sh): mounts the
# logged disk /dev/vda with the mount options of one profile, converts the
# base on it once with the program under test, syncs, and returns; the
# guest then powers off without unmounting. Everything the disk receives
# is in the host's write log.
#
#   guest-record.sh WORK       (WORK/record.env: options=MOUNT-OPTIONS)
set -uo pipefail
work=$1
options=defaults
# shellcheck source=/dev/null
. "$work/record.env"
for _ in $(seq 50); do
  [ -b /dev/vda ] && break
  sleep 0.1
done
mkdir -p /run/powercut
mount -t ext4 -o "$options" /dev/vda /run/powercut || {
  echo "guest-record: cannot mount /dev/vda with $options"
  exit 10
}
cd /run/powercut || exit 10
"$work/orvesk2talvero" --base /run/powercut --report "$work/guest-report.json" \
  >"$work/guest-run.out" 2>"$work/guest-run.err"
echo $? >"$work/guest-run.rc"
sync
exit 0
