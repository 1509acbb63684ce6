#!/usr/bin/env bash
# Installs what the tests of the shipped 32-bit program in an emulated guest
# need (tests/win32-vm/): the full-system emulator, 32-bit Wine (an i386
# package, so the i386 architecture is added), a static busybox for the
# guest's initramfs, and the Debian amd64 kernel package, downloaded (not
# installed) into a cache under build/.
#
#   scripts/install-vm-deps.sh [CACHE-DIR]     (default build/vm-cache)
#
# The kernel package lands in CACHE-DIR/debs; a download already there is
# kept.
set -euo pipefail
cd "$(dirname "$0")/.."

cache=${1:-build/vm-cache}
packages=(
  qemu-system-x86 busybox-static
  wine32:i386
  xvfb xauth xdotool imagemagick
)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  [ "$(id -u)" -eq 0 ] || {
    echo "install-vm-deps: the i386 architecture is missing (run as root to add it)" >&2
    exit 1
  }
  dpkg --add-architecture i386
  updated=no
else
  updated=yes
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ] || [ "$updated" = no ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-vm-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  apt-get update -qq
  updated=yes
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
fi

# The kernel: the package that linux-image-amd64 currently stands for.
mkdir -p "$cache/debs"
if ! compgen -G "$cache/debs/linux-image-*-amd64*.deb" >/dev/null; then
  kernel=$(apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\(-unsigned\)\?\)$/\1/p' | head -n 1)
  if [ -z "$kernel" ] && [ "$updated" = no ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    kernel=$(apt-cache depends linux-image-amd64 2>/dev/null |
      sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\(-unsigned\)\?\)$/\1/p' | head -n 1)
  fi
  if [ -z "$kernel" ]; then
    echo "install-vm-deps: no kernel package behind linux-image-amd64" >&2
    exit 1
  fi
  echo "Downloading: $kernel"
  # As root, apt's download user could not write into the cache.
  (cd "$cache/debs" && apt-get download -qq -o APT::Sandbox::User="$(id -un)" "$kernel" >/dev/null)
fi
