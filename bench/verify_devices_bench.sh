#!/usr/bin/env bash
# A bench of 200 emulated devices, each with its own web server (one `webup device --count 200
# --http` process), upgraded from one `webup upgrade --hosts` process with the same 64 KB image,
# with and without a verify of every device's pages at its own URL afterwards:
#   T(upgrade + verify) / T(upgrade), medians of 5 rounds   (goal <= 2.5: the verify adds at
#   most 1.5 x the time of the transfers)
set -euo pipefail
build=$(cd "${1:-../build}" && pwd)
webup="$build/src/app/webup"
# The text of --then-verify alone: --skip-current's own mentions {host} already.
then_verify=$("$webup" upgrade --help | awk '/^  --/ { on = /^  --then-verify/ } on')
if ! grep -q '{host}' <<<"$then_verify"; then
  echo "skipped: webup upgrade --then-verify takes no {host} template for many devices yet"
  exit 0
fi
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
base=${BENCH_PORT:-23000}  # below the ephemeral ports, which clients take
n=200 delay=5 rounds=5
web=$((base + n))

mkdir "$work/site"
# 64 KB of text; no head after base64, whose SIGPIPE would end the script under pipefail
head -c 48500 /dev/urandom | base64 -w 100 >"$work/site/index.htm"
"$webup" pack "$work/site" --start 10000 --max 20000 -o "$work/1.bin" >/dev/null

"$webup" device --listen "127.0.0.1:$base" --count "$n" --http "127.0.0.1:$web" \
  --delay "$delay" >"$work/device.out" &
for _ in $(seq 400); do grep -q '^serving' "$work/device.out" 2>/dev/null && break; sleep 0.02; done
grep -q '^serving' "$work/device.out" || { echo "no bench came up: $(cat "$work/device.out")" >&2; exit 1; }
for i in $(seq 0 $((n - 1))); do
  echo "127.0.0.1:$((base + i)) unit$i http://127.0.0.1:$((web + i))/"
done >"$work/hosts"

# [upgrade options...] -> seconds
timed() {
  /usr/bin/time -f "%e" -o "$work/time" "$webup" upgrade "$work/1.bin" --hosts "$work/hosts" \
    "$@" >"$work/upgrade.out" 2>&1 || { echo "  (not every device passed: $*)" >&2; }
  cat "$work/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$work/plain"
: >"$work/verified"
for _ in $(seq "$rounds"); do
  timed >>"$work/plain"
  timed --then-verify 'http://{host}/' >>"$work/verified"
done
plain=$(median <"$work/plain")
verified=$(median <"$work/verified")
awk -v n="$n" -v d="$delay" -v r="$rounds" -v tu="$plain" -v tv="$verified" 'BEGIN {
  printf "%d devices, %d ms a block, medians of %d rounds: T(upgrade) %.2f s, T(upgrade + verify) %.2f s\n", n, d, r, tu, tv
  printf "  T(upgrade + verify) / T(upgrade) %.2f (goal <= 2.5)\n", tv / tu }'
