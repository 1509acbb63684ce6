#!/usr/bin/env bash
# Boots an emulated x86-64 guest that can run 32-bit code (this machine's
# kernel cannot) and runs one script in it; returns that script's exit code.
#
#   boot-guest.sh --cache DIR --work DIR --script GUEST-SCRIPT
#                 [--memory 3G] [--cpus 2] [--timeout SECONDS]
#                 [--module NAME]... [--qemu-arg ARG]...
#
# The guest is QEMU's full-system emulation (TCG: no hardware virtualisation
# needed) with Debian's own amd64 kernel, taken from the package that
# scripts/install-vm-deps.sh downloads into CACHE/debs. Its root file system
# is the host's, shared read-only over 9p under an overlay in the guest's
# RAM: the guest has exactly the programs installed here, and nothing it
# changes there survives. Two directories are shared writable: WORK, at its
# own path, and CACHE, at /run/o2t-cache. The script runs as root with the
# host's paths; its output is the guest's console, shown here as it comes
# and kept in WORK/console.log.
#
# --module loads one more kernel module (and those it needs) before the
# root is mounted; --qemu-arg passes one more argument to the emulator, such
# as a disk (tests/powercut/ gives the guest a logged ext4 disk this way).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache="" work="" script="" memory=3G cpus=2 limit=1800 cpu=${O2T_VM_CPU:-max,smap=off,pku=off}
extra_modules=() qemu_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --cache) cache=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --script) script=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    --module) extra_modules+=("$2"); shift 2 ;;
    --qemu-arg) qemu_args+=("$2"); shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ -z "$cache" ] || [ -z "$work" ] || [ -z "$script" ]; then
  echo "usage: $0 --cache DIR --work DIR --script GUEST-SCRIPT" >&2
  exit 2
fi

fail() {
  echo "boot-guest: $*" >&2
  exit 1
}

qemu=$(command -v qemu-system-x86_64) ||
  fail "qemu-system-x86_64 is missing (scripts/install-vm-deps.sh installs it)"
busybox=""
for candidate in /bin/busybox /usr/bin/busybox; do
  if [ -x "$candidate" ] && ! LC_ALL=C file -b "$candidate" 2>/dev/null | grep -q dynamic; then
    busybox=$candidate
    break
  fi
done
[ -n "$busybox" ] || fail "no static busybox (package busybox-static)"
mkdir -p "$cache" "$work"
cache=$(cd "$cache" && pwd)
work=$(cd "$work" && pwd)
script=$(cd "$(dirname "$script")" && pwd)/$(basename "$script")
case "$work$cache$script" in
  *[[:space:]]*) fail "paths with white space cannot go on the kernel command line" ;;
esac

# ------------------------------------------------------------- the kernel

deb=$(ls -1 "$cache"/debs/linux-image-*-amd64*.deb 2>/dev/null | sort -V | tail -n 1)
[ -n "$deb" ] || fail "no kernel package in $cache/debs (scripts/install-vm-deps.sh downloads it)"
kernel_dir="$cache/kernel/$(basename "$deb" .deb)"
if [ ! -f "$kernel_dir/.unpacked" ]; then
  rm -rf "$kernel_dir"
  mkdir -p "$kernel_dir"
  dpkg-deb -x "$deb" "$kernel_dir" || fail "cannot unpack $deb"
  touch "$kernel_dir/.unpacked"
fi
vmlinuz=$(ls -1 "$kernel_dir"/boot/vmlinuz-* 2>/dev/null | head -n 1)
modules=$(ls -1d "$kernel_dir"/lib/modules/* 2>/dev/null | head -n 1)
[ -n "$vmlinuz" ] && [ -n "$modules" ] || fail "no kernel or modules in $deb"

# ---------------------------------------------------------- the initramfs

# The modules the guest needs, each after those it depends on (read from
# the modules themselves: the package carries no modules.dep).
module_path() { find "$modules/kernel" -name "$1.ko" -print -quit; }
module_depends() { strings -a "$1" | sed -n 's/^depends=//p' | tr ',' ' '; }
ordered=()
add_module() {
  local name=$1 file dependency m
  for m in "${ordered[@]}"; do [ "$m" = "$name" ] && return 0; done
  file=$(module_path "$name")
  [ -n "$file" ] || fail "kernel module $name not found in $deb"
  for dependency in $(module_depends "$file"); do add_module "$dependency"; done
  ordered+=("$name")
}

# An initramfs for each set of modules, kept beside the kernel.
initramfs="$kernel_dir/initramfs.cpio.gz"
if [ ${#extra_modules[@]} -gt 0 ]; then
  initramfs="$kernel_dir/initramfs-$(printf '%s\n' "${extra_modules[@]}" | md5sum | cut -c1-12).cpio.gz"
fi
if [ ! -f "$initramfs" ] || [ "$here/initramfs-init.sh" -nt "$initramfs" ]; then
  for name in virtio_pci 9pnet_virtio 9p overlay "${extra_modules[@]}"; do add_module "$name"; done
  tree=$(mktemp -d)
  mkdir -p "$tree"/{bin,dev,proc,sys,modules}
  cp "$busybox" "$tree/bin/busybox"
  cp "$here/initramfs-init.sh" "$tree/init"
  chmod 0755 "$tree/init"
  for name in "${ordered[@]}"; do cp "$(module_path "$name")" "$tree/modules/"; done
  printf '%s\n' "${ordered[@]}" >"$tree/modules/order"
  (cd "$tree" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$initramfs.part" ||
    fail "cannot pack the initramfs"
  mv "$initramfs.part" "$initramfs"
  rm -rf "$tree"
fi

# --------------------------------------------------------------- the boot

console="$work/console.log"
rm -f "$work/guest-status" "$console"
: >"$console"
share() { # TAG PATH [readonly]
  echo "-fsdev" "local,id=$1,path=$2,security_model=none${3:+,readonly=on,multidevs=remap}" \
    "-device" "virtio-9p-pci,fsdev=$1,mount_tag=$1"
}
# shellcheck disable=SC2046
timeout --kill-after=10 "$limit" "$qemu" \
  -machine q35 -accel tcg,thread=multi \
  -cpu "$cpu" -smp "$cpus" -m "$memory" \
  -kernel "$vmlinuz" -initrd "$initramfs" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3 o2t_work=$work o2t_cache=$cache o2t_guest=$script o2t_ram=$memory" \
  $(share hostroot / readonly) $(share work "$work") $(share cache "$cache") \
  -nic none -display none -vga none -monitor none -serial "file:$console" \
  -no-reboot "${qemu_args[@]}" >"$work/qemu.log" 2>&1 &
qemu_pid=$!
tail -n +1 -f --pid="$qemu_pid" "$console" 2>/dev/null &
tail_pid=$!
wait "$qemu_pid"
qemu_rc=$?
wait "$tail_pid" 2>/dev/null

if [ ! -f "$work/guest-status" ]; then
  if [ "$qemu_rc" -eq 124 ] || [ "$qemu_rc" -eq 137 ]; then
    fail "the guest did not finish within $limit s"
  fi
  echo "boot-guest: the guest ended without a result (emulator exit code $qemu_rc):" >&2
  cat "$work/qemu.log" >&2
  exit 1
fi
exit "$(cat "$work/guest-status")"
