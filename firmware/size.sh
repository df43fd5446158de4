#!/usr/bin/env bash
# Builds the kit for a Cortex-M4 with the flags of a device build and prints what each piece
# takes: code and data from arm-none-eabi-size, the code an upgrade receiver links, and the
# receiving state from sizeof on that target.
# Fails when a piece calls into libc beyond memcpy, memcmp and memchr.
# Usage: firmware/size.sh [output folder]
set -euo pipefail
kit=$(cd "$(dirname "$0")/webimg" && pwd)
out=${1:-build/firmware-m4}
mkdir -p "$out"
flags=(-std=c99 -Wall -Wextra -Wpedantic -Wconversion -Werror -mcpu=cortex-m4 -mthumb -Os)

objects=()
for piece in admit answer check find manifest path queue rx shown sign type; do
  arm-none-eabi-gcc "${flags[@]}" -c "$kit/webimg_$piece.c" -o "$out/webimg_$piece.o"
  objects+=("$out/webimg_$piece.o")
done
arm-none-eabi-size -t "${objects[@]}"

calls=$(arm-none-eabi-nm -u "${objects[@]}" | awk 'NF == 2 { print $2 }' | sort -u |
        grep -v -x -E 'memcpy|memcmp|memchr|webimg_[a-z_]+' || true)
if [[ -n "$calls" ]]; then
  echo "the kit calls outside memcpy, memcmp and memchr: $calls" >&2
  exit 1
fi

# The upgrade receiver with its checks, as a device links it: rx, the admission, the layout
# check, the manifest check and the signature check, with what they call (webimg_unrooted of
# find), and nothing they do not (the manifest's hash lookup, for a server's ETag). The SHA-256 and the
# Ed25519 verify are the device's and not counted.
gc=(-ffunction-sections)
receiver=()
for piece in admit check find manifest rx sign; do
  arm-none-eabi-gcc "${flags[@]}" "${gc[@]}" -c "$kit/webimg_$piece.c" -o "$out/gc_$piece.o"
  receiver+=("$out/gc_$piece.o")
done
roots=()
for call in init input quiet written closed late; do roots+=("-Wl,--undefined=webimg_rx_$call"); done
arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -nostdlib -Wl,--gc-sections -Wl,--entry=webimg_rx_init \
  "${roots[@]}" -Wl,--unresolved-symbols=ignore-all "${receiver[@]}" -o "$out/receiver.elf"
arm-none-eabi-size "$out/receiver.elf" | awk 'NR == 2 {
  printf "upgrade receiver with its checks (rx, check, manifest, sign): %d bytes of code, goal 3072\n", $1
}'

# sizeof as the target lays the structs out, read back as the sizes of three arrays.
printf '#include "webimg_rx.h"\n#include "webimg_find.h"\nchar rx[sizeof(struct webimg_rx)];\nchar payload[sizeof(((struct webimg_rx *)0)->payload)];\nchar config[sizeof(struct webimg_rx_config)];\n' \
  > "$out/ram.c"
arm-none-eabi-gcc "${flags[@]}" -fno-common -I"$kit" -c "$out/ram.c" -o "$out/ram.o"
arm-none-eabi-nm -S --radix=d "$out/ram.o" | awk '
  { size[$4] = $2 + 0 }
  END {
    printf "RAM: struct webimg_rx %d bytes (frame buffer %d, state %d), struct webimg_rx_config %d bytes\n",
           size["rx"], size["payload"], size["rx"] - size["payload"], size["config"]
  }'
