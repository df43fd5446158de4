#!/usr/bin/env bash
# The M4 device (firmware/m4, a Cortex-M4 in QEMU's mps2-an386 with its fixed pools) against the
# lwIP device on the host (firmware/lwip), each on a tap in a network namespace of its own:
#   the time webup upgrade takes for a 64 KiB and a 1 MiB image (medians, seconds);
#   answers per second for a 10 KB page, from bench/http_load.c over 4 keep-alive connections;
# then the M4 program's flash and RAM by piece (firmware/m4/size.sh).
# Needs root for the namespace; says so and passes without it.
set -euo pipefail
build=$(cd "${1:-../build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
elf="$build/firmware/m4/webup-m4.elf"
if [[ ! -f $elf ]]; then
  echo "skipped: this build has no M4 device ($elf)"
  exit 0
fi
if [[ ${WEBUP_BENCH_INSIDE:-} != 1 ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: the devices need a network namespace, which takes root"
    exit 0
  fi
  exec env WEBUP_BENCH_INSIDE=1 unshare -n -- "$0" "$build"
fi
webup="$build/src/app/webup"
lwip="$build/firmware/lwip/webup-lwip-device"
rounds=${ROUNDS:-3}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

ip link set lo up
ip tuntap add dev tap0 mode tap
ip addr add 192.168.0.2/24 dev tap0
ip link set tap0 up
cc -O2 -o "$work/http_load" "$here/http_load.c"

for size in 65536 1048576; do
  mkdir -p "$work/site$size"
  head -c $((size - 512)) /dev/urandom >"$work/site$size/data.bin"
  "$webup" pack "$work/site$size" --start 10000 --max 200000 -o "$work/$size.bin" >/dev/null
done
mkdir -p "$work/page"
head -c 10240 /dev/urandom >"$work/page/10k.bin"
"$webup" pack "$work/page" --start 10000 --max 200000 -o "$work/page.bin" >/dev/null

start_device() { # lwip|m4
  rm -f "$work/flash"
  : >"$work/device.out"
  if [[ $1 == m4 ]]; then
    "$here/../firmware/m4/qemu.sh" "$elf" "$work/flash" tap0 --start 10000 >"$work/device.out" 2>&1 &
  else
    "$lwip" --flash "$work/flash" --start 10000 >"$work/device.out" &
  fi
  for _ in $(seq 250); do grep -q '^device at' "$work/device.out" 2>/dev/null && break; sleep 0.02; done
}
stop_device() { kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; }

# Wall seconds of one upgrade of $1; fails when the transfer does not complete.
timed() {
  local TIMEFORMAT='%R' seconds
  seconds=$( { time "$webup" upgrade "$1" --host 192.168.0.1 >"$work/client.out" 2>&1; } 2>&1 ) ||
    { echo "upgrade failed: $(cat "$work/client.out")" >&2; return 1; }
  echo "$seconds"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

declare -A took per_second
for device in lwip m4; do
  for size in 65536 1048576; do
    : >"$work/times"
    for _ in $(seq "$rounds"); do
      start_device $device
      timed "$work/$size.bin" >>"$work/times"
      stop_device
    done
    took[$device.$size]=$(median <"$work/times")
  done
  start_device $device
  timed "$work/page.bin" >/dev/null
  per_second[$device]=$("$work/http_load" 192.168.0.1 80 /10k.bin 4 5 | awk '{print $6}')
  stop_device
done

printf 'webup upgrade, medians of %d rounds, and a 10 KB page over 4 keep-alive connections\n' "$rounds"
printf '  %-34s %10s %10s\n' "" "lwIP host" "M4 (QEMU)"
printf '  %-34s %8.2f s %8.2f s\n' "64 KiB image" "${took[lwip.65536]}" "${took[m4.65536]}"
printf '  %-34s %8.2f s %8.2f s\n' "1 MiB image" "${took[lwip.1048576]}" "${took[m4.1048576]}"
printf '  %-34s %8.0f/s %8.0f/s\n' "10 KB page, answers" "${per_second[lwip]}" "${per_second[m4]}"
echo "The M4 program, bytes by piece:"
"$here/../firmware/m4/size.sh" "$elf" "$build/firmware/m4/webup-m4.map" | sed 's/^/  /'
