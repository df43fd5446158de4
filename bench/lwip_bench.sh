#!/usr/bin/env bash
# A 1 MB image sent by webup upgrade
#   to the lwIP device over its tap (firmware/lwip, in a network namespace of its own)
#   against the emulator over loopback (webup device)
#   and to the lwIP device with 5 % of the frames lost each way (one round: it takes minutes);
# and the time the lwIP device holding a key takes to check the same image signed (its layout,
# manifest, every file's SHA-256 and the signature), as it says in its "checked in" line.
# Medians in seconds, the check's in milliseconds. Needs root for the namespace; says so and passes without it.
set -euo pipefail
build=$(cd "${1:-../build}" && pwd)
if [[ ${WEBUP_BENCH_INSIDE:-} != 1 ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: the lwIP device needs a network namespace, which takes root"
    exit 0
  fi
  exec env WEBUP_BENCH_INSIDE=1 unshare -n -- "$0" "$build"
fi
webup="$build/src/app/webup"
device="$build/firmware/lwip/webup-lwip-device"
rounds=${ROUNDS:-3}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

ip link set lo up
ip tuntap add dev tap0 mode tap
ip addr add 192.168.0.2/24 dev tap0
ip link set tap0 up

mkdir "$work/site"
head -c 1000000 /dev/urandom >"$work/site/data.bin"
"$webup" pack "$work/site" --start 10000 --max 200000 -o "$work/1.bin" >/dev/null
blocks=$(( $(stat -c %s "$work/1.bin") / 512 + 1 ))
"$webup" key new "$work/owner" >/dev/null
"$webup" pack "$work/site" --start 10000 --max 200000 --manifest --sign "$work/owner" \
  -o "$work/signed.bin" >/dev/null
image="$work/1.bin"

# Wall seconds of one upgrade (its options in "$@"); fails when the transfer does not complete.
timed() {
  local TIMEFORMAT='%R' seconds
  seconds=$( { time "$webup" upgrade "$image" "$@" >"$work/client.out" 2>&1; } 2>&1 ) ||
    { echo "upgrade failed: $(cat "$work/client.out")" >&2; return 1; }
  echo "$seconds"
}

lwip_round() { # device options...
  rm -f "$work/flash"
  "$device" --flash "$work/flash" --start 10000 "$@" >"$work/device.out" &
  local pid=$!
  for _ in $(seq 100); do grep -q '^device at' "$work/device.out" 2>/dev/null && break; sleep 0.02; done
  timed --host 192.168.0.1 --timeout 30000 --retry 5
  kill -TERM $pid
  wait $pid || true
  grep -q '^image complete' "$work/device.out" || { echo "the lwIP device took no image" >&2; return 1; }
}

emulator_round() {
  "$webup" device --listen 127.0.0.1:0 --once >"$work/emulator.out" &
  local pid=$!
  for _ in $(seq 100); do grep -q '^listening on' "$work/emulator.out" 2>/dev/null && break; sleep 0.02; done
  local port
  port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/emulator.out")
  timed --host 127.0.0.1 --port "$port"
  wait $pid || true
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

: >"$work/tap" >"$work/loopback" >"$work/lossy"
for _ in $(seq "$rounds"); do
  lwip_round >>"$work/tap"
  emulator_round >>"$work/loopback"
done
lwip_round --loss 5 --seed 1 >>"$work/lossy"
lost=$(sed -n 's/.*frames dropped \([0-9]*\) out, \([0-9]*\) in.*/\1 out, \2 in/p' "$work/device.out")
: >"$work/checked"
image="$work/signed.bin"
for _ in $(seq "$rounds"); do
  lwip_round --key "$work/owner.pub" >/dev/null
  sed -n 's/^image complete: .*; checked in \([0-9.]*\) ms$/\1/p' "$work/device.out" >>"$work/checked"
done

tap=$(median <"$work/tap")
loopback=$(median <"$work/loopback")
lossy=$(median <"$work/lossy")
checked=$(median <"$work/checked")
awk -v tap="$tap" -v lo="$loopback" -v lossy="$lossy" -v blocks="$blocks" -v lost="$lost" \
    -v rounds="$rounds" -v checked="$checked" 'BEGIN {
  printf "1 MB image, %d blocks; medians of %d rounds (the lossy one: 1 round)\n", blocks, rounds
  printf "  %-40s %8.2f s  %7.1f us/block\n", "lwIP device over the tap", tap, tap * 1e6 / blocks
  printf "  %-40s %8.2f s  %7.1f us/block\n", "emulator over loopback", lo, lo * 1e6 / blocks
  printf "  %-40s %8.2f s  %7.1f ms/block  (frames dropped: %s)\n", "lwIP device, 5 % of frames lost each way", lossy, lossy * 1e3 / blocks, lost
  printf "  tap / loopback: %.2f x\n", tap / lo
  printf "  %-40s %8.1f ms\n", "lwIP device checking it signed (--key)", checked
}'
