#!/usr/bin/env bash
# A bench of emulated devices upgraded from one process with the same 64 KB image:
#   N = 1, 10, 100, 200 devices, each pausing 1 ms before every answer (like a flash write):
#     wall time (goal: T(200) / T(1) <= 1.5), peak RSS (goal: image + 64 KiB per device above
#     the one-device figure), CPU time (user + system) per block;
#   the same without the pause, where this machine's cores are the limit: blocks per second.
set -euo pipefail
build=$(cd "${1:-../build}" && pwd)
webup="$build/src/app/webup"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
base=${BENCH_PORT:-31000}

mkdir "$work/site"
head -c 65500 /dev/urandom >"$work/site/index.htm"
"$webup" pack "$work/site" --start 10000 --max 20000 -o "$work/1.bin" >/dev/null
image=$(stat -c %s "$work/1.bin")
blocks=$((image / 512 + 1))

run() {  # devices delay -> "seconds user system rss_kb"
  local n=$1 delay=$2
  "$webup" device --listen "127.0.0.1:$base" --count "$n" --delay "$delay" >"$work/device.out" &
  local device=$!
  for _ in $(seq 200); do grep -q '^listening on' "$work/device.out" && break; sleep 0.02; done
  seq "$base" $((base + n - 1)) | sed 's/^/127.0.0.1:/' >"$work/hosts"
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$webup" upgrade "$work/1.bin" \
    --hosts "$work/hosts" >/dev/null 2>&1 || echo "  (not every device took the image)" >&2
  kill "$device" 2>/dev/null; wait "$device" 2>/dev/null || true
  cat "$work/time"
}

echo "image: $image bytes, $blocks blocks"
for delay in 1 0; do
  echo "answer delay: $delay ms"
  for n in 1 10 100 200; do
    read -r seconds user system rss < <(run "$n" "$delay")
    [[ $n == 1 ]] && { t1=$seconds; rss1=$rss; }
    awk -v n="$n" -v s="$seconds" -v u="$user" -v sy="$system" -v r="$rss" -v t1="$t1" \
        -v r1="$rss1" -v b="$blocks" -v img="$image" 'BEGIN {
      printf "  N=%-4d %7.3f s  T(N)/T(1) %5.2f  %8.0f blocks/s  CPU %6.1f us/block  peak RSS %6.1f MB",
        n, s, s / t1, n * b / s, (u + sy) * 1e6 / (n * b), r / 1024
      if (n > 1) printf "  (+%.0f KiB per device above N=1; goal <= %.0f KiB)", (r - r1) / (n - 1), 64
      printf "\n" }'
  done
done
