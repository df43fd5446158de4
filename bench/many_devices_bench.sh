#!/usr/bin/env bash
# A bench of emulated devices (one `webup device --count N` process, its own core) upgraded from
# one `webup upgrade` process with the same 64 KB image, each device pausing before every answer
# as if it wrote its flash:
#   200 devices at 5 ms a block:    T(200) / T(1)   (goal <= 1.2)
#   1,000 devices at 5 ms a block:  T(1000) / T(1)  (goal <= 1.5)
#   1,000 devices at 20 ms a block: T(1000) / T(1)  (goal <= 1.2)
# The emulator spreads its devices over one loop per core it may use; the machine's load is
# printed with the figures, since the devices and the client share its cores with everything.
# and for each: the client's CPU time per block less its start-up (goal at 1,000: <= 1.2 x its
# figure for one device in transfer_bench.sh), its peak RSS above one device per device (goal:
# image + 16 KiB a device at most), and the emulator's CPU time per block against min_device.c
# taking the same image (goal at 1,000: <= 1.5 x).
set -euo pipefail
build=$(cd "${1:-../build}" && pwd)
webup="$build/src/app/webup"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
base=${BENCH_PORT:-21000}  # below the ephemeral ports, which clients take

cc -O2 -o "$work/min_client" "$here/min_client.c"
cc -O2 -o "$work/min_device" "$here/min_device.c"
mkdir "$work/site"
head -c 65500 /dev/urandom >"$work/site/index.htm"
"$webup" pack "$work/site" --start 10000 --max 20000 -o "$work/1.bin" >/dev/null
image=$(stat -c %s "$work/1.bin")
blocks=$((image / 512 + 1))
head -c 10 /dev/urandom >"$work/tiny.bin"
big=4194303  # 8,192 blocks: long enough for a figure per block of one device
head -c "$big" /dev/urandom >"$work/big.bin"
big_blocks=$((big / 512 + 1))

wait_listening() {
  for _ in $(seq 400); do grep -q '^listening on' "$1" 2>/dev/null && return; sleep 0.02; done
  echo "no device came up: $(cat "$1")" >&2
  return 1
}

# devices delay image [--force] -> "seconds client_cpu rss_kb device_cpu"
run() {
  local n=$1 delay=$2 file=$3
  shift 3
  /usr/bin/time -f "%U %S" -o "$work/device.time" "$webup" device --listen "127.0.0.1:$base" \
    --count "$n" --delay "$delay" --once --raw >"$work/device.out" &
  local device=$!
  wait_listening "$work/device.out"
  seq "$base" $((base + n - 1)) | sed 's/^/127.0.0.1:/' >"$work/hosts"
  /usr/bin/time -f "%e %U %S %M" -o "$work/client.time" "$webup" upgrade "$file" "$@" \
    --hosts "$work/hosts" >/dev/null 2>&1 || echo "  (not every device took the image)" >&2
  wait "$device" || true
  read -r seconds user system rss <"$work/client.time"
  read -r duser dsystem <"$work/device.time"
  echo "$seconds $(echo "$user + $system" | bc) $rss $(echo "$duser + $dsystem" | bc)"
}

# The client's start-up: an upgrade of one block to one device.
read -r _ startup _ _ < <(run 1 0 "$work/tiny.bin" --force)
# One device, without a pause, over the long image: the client's CPU per block, and min_device's
# own, from min_client.
read -r _ one_cpu _ one_device < <(run 1 0 "$work/big.bin" --force)
/usr/bin/time -f "%U %S" -o "$work/min.time" "$work/min_device" "$big" >"$work/min.out" &
min=$!
wait_listening "$work/min.out"
port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/min.out")
"$work/min_client" "$work/big.bin" 127.0.0.1 "$port" >/dev/null
wait "$min" || true
read -r muser msystem <"$work/min.time"
min_per_block=$(echo "($muser + $msystem) * 1000000 / $big_blocks" | bc -l)
one_per_block=$(echo "($one_cpu - $startup) * 1000000 / $big_blocks" | bc -l)

echo "image: $image bytes, $blocks blocks; client start-up $startup s CPU, taken off its figures"
printf "one device, %d blocks, no pause: client CPU %.1f us a block; min_device %.1f us a block\n" \
  "$big_blocks" "$one_per_block" "$min_per_block"
echo "cores: $(nproc), load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for pair in "200 5 1.2" "1000 5 1.5" "1000 20 1.2"; do
  read -r n delay goal <<<"$pair"
  read -r t1 c1 r1 d1 < <(run 1 "$delay" "$work/1.bin")
  read -r tn cn rn dn < <(run "$n" "$delay" "$work/1.bin")
  awk -v n="$n" -v d="$delay" -v goal="$goal" -v t1="$t1" -v tn="$tn" -v c1="$c1" -v cn="$cn" \
      -v r1="$r1" -v rn="$rn" -v dn="$dn" -v s="$startup" -v b="$blocks" -v img="$image" \
      -v minb="$min_per_block" -v one="$one_per_block" 'BEGIN {
    printf "%d ms a block: T(1) %.2f s, T(%d) %.2f s, T(%d)/T(1) %.2f (goal <= %.1f)\n", d, t1, n, tn, n, tn / t1, goal
    cpu = (cn - s) * 1e6 / (n * b)
    printf "  client CPU per block at %d: %.1f us, %.2fx one device'"'"'s (goal <= 1.2x)\n", n, cpu, cpu / one
    printf "  client peak RSS: %.1f MB at 1, %.1f MB at %d: %.1f KiB a device above one (goal <= %.0f KiB)\n", r1 / 1024, rn / 1024, n, (rn - r1) / (n - 1), img / 1024 / n + 16
    printf "  emulator CPU per block at %d: %.1f us; min_device %.1f us: %.2fx (goal <= 1.5x)\n", n, dn * 1e6 / (n * b), minb, dn * 1e6 / (n * b) / minb }'
done
