#!/usr/bin/env bash
# What the M4 device takes, by piece, from its linker map: flash (code and read-only data) and
# RAM (data, bss; the stack as the linker script reserves it), with lwIP's fixed pools and heap
# named apart.
# Usage: firmware/m4/size.sh ELF MAP
set -euo pipefail
elf=${1:?usage: firmware/m4/size.sh ELF MAP}
map=${2:?usage: firmware/m4/size.sh ELF MAP}
awk '
  function num(hex,   i, c, v) {  # "0x1a2b", as mawk has no strtonum
    v = 0
    hex = tolower(hex); sub(/^0x/, "", hex)
    for (i = 1; i <= length(hex); ++i) v = v * 16 + index("0123456789abcdef", substr(hex, i, 1)) - 1
    return v
  }
  function piece(file) {
    if (file ~ /libm4_lwip\.a/) return "lwIP"
    if (file ~ /libm4_sodium\.a|\/crypto\.c\.obj/) return "crypto"
    if (file ~ /webimg_[a-z]+\.c\.obj/) return "kit"
    if (file ~ /lan9118\.c\.obj|ethernet_if\.c\.obj/) return "driver"
    if (file ~ /upgrade_port\.c\.obj|http_port\.c\.obj|pool\.c\.obj/) return "services"
    if (file ~ /m4_site\.c\.obj|no_site\.c\.obj/) return "first pages"
    return "rest"
  }
  function add(size, file) {
    if (out == ".text" || out == ".ARM.exidx") flash[piece(file)] += num(size)
    else if (out == ".data") { flash[piece(file)] += num(size); ram[piece(file)] += num(size) }
    else if (out == ".bss") ram[piece(file)] += num(size)
  }
  /^Linker script and memory map/ { mapped = 1; next }
  !mapped { next }
  /^[.][A-Za-z_.]+/ { out = $1; if (out == ".stack" && NF >= 3) stack = num($3); pending = ""; next }
  /^ \*fill\*/ { next }
  /^ [.A-Za-z_]/ {
    if (NF >= 4 && $2 ~ /^0x/) add($3, $4)
    else if (NF == 1) pending = $1
    next
  }
  pending != "" && NF == 3 && $1 ~ /^0x/ { add($2, $3); pending = ""; next }
  END {
    n = split("kit lwIP driver crypto services first_pages rest", names, " ")
    printf "%-14s %10s %10s\n", "piece", "flash", "RAM"
    for (i = 1; i <= n; ++i) {
      name = names[i]; gsub("_", " ", name)
      printf "%-14s %10d %10d\n", name, flash[name], ram[name]
      total_flash += flash[name]; total_ram += ram[name]
    }
    printf "%-14s %10s %10d\n", "stack", "", stack
    printf "%-14s %10d %10d\n", "total", total_flash, total_ram + stack
  }' "$map"
arm-none-eabi-nm -S --size-sort "$elf" | awk '
  function num(hex,   i, v) {
    v = 0
    hex = tolower(hex)
    for (i = 1; i <= length(hex); ++i) v = v * 16 + index("0123456789abcdef", substr(hex, i, 1)) - 1
    return v
  }
  $4 ~ /^memp_memory_/ { pools += num($2) }
  $4 == "ram_heap" { heap += num($2) }
  END { printf "of lwIP'"'"'s RAM: %d bytes of fixed pools (connections, segments, pbufs, timers), %d of its heap\n", pools, heap }'
