#!/usr/bin/env bash
# Runs the M4 device in QEMU's mps2-an386 on a tap, with its flash kept in a file: the board's
# PSRAM, which QEMU maps from the file and so leaves there, whole up to the last byte written,
# however QEMU ends. The device's lines come on standard output (semihosting).
#   -icount shift=7: while the device works its clock counts instructions, 128 ns each, so that
#   lwIP's timers and the kit's deadlines do not stretch with the host's load; sleep=on lets it
#   follow the host's clock while the device waits in WFI, so that a client's 3000 ms are about
#   the device's too.
# Usage: firmware/m4/qemu.sh ELF FLASH TAP [device options...]
set -euo pipefail
elf=${1:?usage: firmware/m4/qemu.sh ELF FLASH TAP [device options...]}
flash=${2:?usage: firmware/m4/qemu.sh ELF FLASH TAP [device options...]}
tap=${3:?usage: firmware/m4/qemu.sh ELF FLASH TAP [device options...]}
shift 3
# The PSRAM is 16 MiB; a new file is made that size (QEMU would too, but sparse is enough).
[[ -e $flash ]] || truncate -s 16M "$flash"
exec qemu-system-arm -M mps2-an386 -display none -monitor none -serial none -nodefaults \
  -kernel "$elf" -semihosting-config enable=on,target=native \
  -icount shift=7,align=off,sleep=on \
  -object "memory-backend-file,id=flash,size=16M,mem-path=$flash,share=on" -machine memory-backend=flash \
  -nic "tap,ifname=$tap,script=no,downscript=no,model=lan9118" \
  -append "$*"
