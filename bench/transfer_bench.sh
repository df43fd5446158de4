#!/usr/bin/env bash
# Sends the largest image webup can number (33,553,919 bytes, 65,534 blocks) over loopback:
#   webup upgrade -> webup device    against    min_client -> webup device   (goals: wall time
#                                                 <= 1.05x, the client's CPU per block <= 1.1x)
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

# One client run against a fresh device: wall, user and system seconds of the client.
timed() {
  local device=$1
  shift
  if [[ $device == emulator ]]; then start_device "$webup" device --listen 127.0.0.1:0 --once --raw
  else start_device "$work/min_device" "$size"; fi
  local TIMEFORMAT='%R %U %S' times
  times=$( { time "${@//PORT/$port}" >/dev/null 2>&1; } 2>&1 ) || { echo "client failed: $*" >&2; return 1; }
  wait "$device_pid" || { echo "device did not take the whole image: $device" >&2; return 1; }
  echo "$times"
}

# Median of column $1.
median() { awk -v c="$1" '{print $c}' | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

: >"$work/webup" >"$work/min" >"$work/bare"
for round in $(seq "$rounds"); do
  timed emulator "$webup" upgrade "$work/image.bin" --force --host 127.0.0.1 --port PORT >>"$work/webup"
  timed emulator "$work/min_client" "$work/image.bin" 127.0.0.1 PORT >>"$work/min"
  timed minimal "$work/min_client" "$work/image.bin" 127.0.0.1 PORT >>"$work/bare"
done

# The ratio is taken round by round, each webup run against the min_client run beside it.
ratio=$(paste "$work/webup" "$work/min" | awk '{print $1 / $4}' | median 1)
cpu_ratio=$(paste "$work/webup" "$work/min" | awk '{print ($2 + $3) / ($5 + $6)}' | median 1)
blocks=$((size / 512 + 1))
row() { # name file
  awk -v name="$1" -v w="$(median 1 <"$2")" -v u="$(median 2 <"$2")" -v s="$(median 3 <"$2")" \
    -v blocks="$blocks" 'BEGIN {
    printf "  %-32s %7.3f s   CPU %5.2f us/block (user %.2f s + sys %.2f s)\n", name, w, (u + s) * 1e6 / blocks, u, s }'
}
echo "image: $size bytes, $blocks blocks, $rounds rounds, medians (CPU: the client's own)"
row "webup upgrade -> webup device" "$work/webup"
row "min_client    -> webup device" "$work/min"
row "min_client    -> min_device" "$work/bare"
awk -v r="$ratio" -v c="$cpu_ratio" -v m="$(median 1 <"$work/min")" -v b="$(median 1 <"$work/bare")" 'BEGIN {
  printf "  webup upgrade / min_client: wall %.3fx (goal <= 1.05x), CPU %.3fx (goal <= 1.10x); medians of the round-by-round ratios\n", r, c
  printf "  webup device / min_device:  %.2fx\n", m / b
}'
