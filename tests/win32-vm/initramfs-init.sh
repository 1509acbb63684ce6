#!/bin/busybox sh
# /init of the guest's initramfs (run-vm-tests.sh packs it with a static
# busybox and the kernel modules listed in /modules/order). It mounts the
# host's root file system, shared read-only over 9p, under a RAM overlay, so
# the guest runs exactly the programs installed on the host and every change
# stays in RAM; mounts the writable shares of the test run at their host
# paths; and starts the guest's test script on the new root.
#
# Kernel command line: o2t_work=DIR (host path of the "work" share),
# o2t_cache=DIR (host path of the "cache" share), o2t_guest=SCRIPT (host
# path of the script to run, given the work directory), o2t_ram=SIZE (size of the overlay's RAM).
/bin/busybox --install -s /bin
export PATH=/bin

fail() {
  echo "o2t-init: $*"
  sync
  poweroff -f
}

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

for arg in $(cat /proc/cmdline); do
  case $arg in
    o2t_work=*) work=${arg#o2t_work=} ;;
    o2t_cache=*) cache=${arg#o2t_cache=} ;;
    o2t_guest=*) guest=${arg#o2t_guest=} ;;
    o2t_ram=*) ram=${arg#o2t_ram=} ;;
  esac
done

for module in $(cat /modules/order); do
  insmod "/modules/$module.ko" || fail "cannot load $module"
done

# 9p over virtio: large messages for fast file transfer.
share_options=trans=virtio,version=9p2000.L,msize=512000
mkdir -p /lower /ram /newroot
mount -t 9p -o "$share_options,ro,cache=loose" hostroot /lower || fail "cannot mount the host's root"
mount -t tmpfs -o "size=${ram:-1g},mode=0755" tmpfs /ram || fail "cannot mount the RAM overlay"
mkdir -p /ram/upper /ram/work
mount -t overlay -o lowerdir=/lower,upperdir=/ram/upper,workdir=/ram/work overlay /newroot ||
  fail "cannot mount the overlay"
uptime=$(cut -d' ' -f1 /proc/uptime)
for fs in dev proc sys; do
  mount --move "/$fs" "/newroot/$fs"
done
# Fresh places for sockets, locks and shared memory (the host's own /tmp
# and /run show through the overlay otherwise).
for dir in tmp run dev/shm; do
  mkdir -p "/newroot/$dir"
  mount -t tmpfs -o mode=1777 tmpfs "/newroot/$dir"
done
# The source tree (three levels above the script) and the cache are read
# where they lie on the host; when that is under one of those fresh places,
# the host's copy is put back there, under a RAM overlay like the root.
repo=$(dirname "$(dirname "$(dirname "$guest")")")
layer=0
for path in "$repo" "$cache"; do
  case $path in
    /tmp/* | /run/* | /dev/shm/*)
      layer=$((layer + 1))
      mkdir -p "/newroot$path" "/ram/upper$layer" "/ram/work$layer"
      mount -t overlay -o "lowerdir=/lower$path,upperdir=/ram/upper$layer,workdir=/ram/work$layer" \
        overlay "/newroot$path" || fail "cannot show $path to the guest"
      ;;
  esac
done
mkdir -p /newroot/dev/pts "/newroot$work" /newroot/run/o2t-cache
mount -t devpts devpts /newroot/dev/pts
# The host leaves the work share alone while the guest runs: cached like a
# local disk (written back before the guest powers off).
mount -t 9p -o "$share_options,cache=loose" work "/newroot$work" || fail "cannot mount $work"
mount -t 9p -o "$share_options,cache=none" cache /newroot/run/o2t-cache || fail "cannot mount $cache"
echo "o2t-init: root ready after $uptime s"

# The script's exit code goes to the work share; then the guest powers off.
exec switch_root /newroot /bin/bash -c '
  bash "$1" "$2"
  echo $? >"$2/guest-status"
  sync
  /bin/busybox poweroff -f' o2t "$guest" "$work"
