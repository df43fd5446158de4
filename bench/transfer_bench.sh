#!/usr/bin/env bash
# Sends the largest image webup can number (33,553,919 bytes, 65,534 blocks) over loopback:
#   webup upgrade -> webup device    against    min_client -> webup device   (goal: <= 1.1x)
#   min_client -> webup device       against    min_client -> min_device     (the emulator's cost)
# Pairwise rounds, the same image throughout; medians in seconds.
set -euo pipefail
build=$(cd "${1:-../build}" && pwd)
webup="$build/src/app/webup"
rounds=${ROUNDS:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

cc -O2 -o "$work/min_client" "$here/min_client.c"
cc -O2 -o "$work/min_device" "$here/min_device.c"
size=33553919
head -c "$size" /dev/urandom >"$work/image.bin"

# Starts a device (its command line in "$@"), leaves its port in $port.
start_device() {
  rm -f "$work/device.out"
  "$@" >"$work/device.out" &
  device_pid=$!
  for _ in $(seq 200); do
    grep -q '^listening on' "$work/device.out" 2>/dev/null && break
    sleep 0.02
  done
  port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/device.out")
}

# Seconds that one client run takes against a fresh device.
timed() {
  local device=$1
  shift
  if [[ $device == emulator ]]; then start_device "$webup" device --listen 127.0.0.1:0 --once
  else start_device "$work/min_device" "$size"; fi
  local start end
  start=$(date +%s.%N)
  "${@//PORT/$port}" >/dev/null 2>&1 || { echo "client failed: $*" >&2; return 1; }
  end=$(date +%s.%N)
  wait "$device_pid" || { echo "device did not take the whole image: $device" >&2; return 1; }
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f\n", b - a}'
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

: >"$work/webup" >"$work/min" >"$work/bare"
for round in $(seq "$rounds"); do
  timed emulator "$webup" upgrade "$work/image.bin" --force --host 127.0.0.1 --port PORT >>"$work/webup"
  timed emulator "$work/min_client" "$work/image.bin" 127.0.0.1 PORT >>"$work/min"
  timed minimal "$work/min_client" "$work/image.bin" 127.0.0.1 PORT >>"$work/bare"
done

w=$(median <"$work/webup")
m=$(median <"$work/min")
b=$(median <"$work/bare")
awk -v w="$w" -v m="$m" -v b="$b" -v size="$size" -v rounds="$rounds" 'BEGIN {
  printf "image: %d bytes, %d rounds, medians\n", size, rounds
  printf "  webup upgrade -> webup device   %7.3f s\n", w
  printf "  min_client    -> webup device   %7.3f s   webup upgrade / min_client: %.2fx (goal <= 1.10x)\n", m, w / m
  printf "  min_client    -> min_device     %7.3f s   webup device / min_device:  %.2fx\n", b, m / b
}'
