#!/usr/bin/env bash
# Says whether this machine's kernel runs 32-bit x86 programs, which 32-bit
# Wine needs: a tiny static i386 program (no C library, only the exit
# system call) is assembled, linked and run. Many x86-64 kernels do; some
# are built or booted without it, or run in a virtual machine that forbids it.
#
#   scripts/kernel-runs-32bit.sh      exit 0: it does; 1: it does not; 2: no binutils
set -uo pipefail

for tool in as ld; do
  command -v "$tool" >/dev/null || { echo "kernel-runs-32bit: missing $tool" >&2; exit 2; }
done
scratch=$(mktemp -d /tmp/o2t-i386.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# exit(42) through the i386 system call gate.
cat >"$scratch/exit42.s" <<'ASM'
  .globl _start
_start:
  movl $1, %eax
  movl $42, %ebx
  int $0x80
ASM
as --32 -o "$scratch/exit42.o" "$scratch/exit42.s" &&
  ld -m elf_i386 -o "$scratch/exit42" "$scratch/exit42.o" || {
  echo "kernel-runs-32bit: cannot build an i386 program" >&2
  exit 2
}
"$scratch/exit42" 2>/dev/null
code=$?
if [ "$code" -eq 42 ]; then
  echo "this kernel runs 32-bit code"
  exit 0
fi
echo "this kernel runs no 32-bit code"
exit 1
