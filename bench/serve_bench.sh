#!/usr/bin/env bash
# `webup serve` of a 1 MB image against `python3 -m http.server` serving the same folder from
# disk: answers per second for one 10 KB file, from bench/http_load.c over CONNECTIONS keep-alive
# connections for SECONDS_PER_ROUND, in alternating rounds (medians). Python runs twice: with
# --protocol HTTP/1.1 (keep-alive, as webup) and as it starts by default (HTTP/1.0, one connection
# per answer, which the client opens again). Then the memory of `webup serve` (VmRSS and its
# peak, VmHWM) after one answer and after REQUESTS more: it should be the image plus a constant.
set -euo pipefail
build=$(cd "${1:-../build}" && pwd)
webup="$build/src/app/webup"
rounds=${ROUNDS:-5}
seconds=${SECONDS_PER_ROUND:-5}
connections=${CONNECTIONS:-4}
requests=${REQUESTS:-100000}
python=$(command -v /usr/bin/python3 || command -v python3)  # Debian's, which scripts/deps.sh installs
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

cc -O2 -o "$work/http_load" "$here/http_load.c"
mkdir "$work/site"
echo '<!DOCTYPE html><title>bench</title>' >"$work/site/index.htm"
head -c 10240 /dev/urandom >"$work/site/10k.bin"
head -c $((1048576 - 10240 - 200)) /dev/urandom >"$work/site/rest.bin"
"$webup" pack "$work/site" --start 10000 --max 200000 -o "$work/image.bin" >/dev/null
image_size=$(stat -c %s "$work/image.bin")

# Starts a server (its command line after the first argument, a sed pattern that takes the
# port out of its first lines) and leaves its pid in $pid and its port in $port.
start_server() {
  local pattern=$1
  shift
  "$@" >"$work/server.out" 2>&1 &
  pid=$!
  port=
  for _ in $(seq 200); do
    port=$(sed -n "$pattern" "$work/server.out")
    [[ -n "$port" ]] && break
    sleep 0.05
  done
  [[ -n "$port" ]] || { cat "$work/server.out" >&2; echo "server did not start: $*" >&2; exit 1; }
}
start_webup() {
  start_server 's/^serving http:\/\/127.0.0.1:\([0-9]*\)\/$/\1/p' \
    "$webup" serve "$work/image.bin" --listen 127.0.0.1:0
  webup_pid=$pid webup_port=$port
}
start_python() {
  start_server 's/^Serving HTTP on .* port \([0-9]*\) .*/\1/p' \
    "$python" -u -m http.server 0 --bind 127.0.0.1 --directory "$work/site" "$@"
}
load() { "$work/http_load" 127.0.0.1 "$1" /10k.bin "$connections" "$2" ${3:+"$3"}; }
per_second() { load "$1" "$seconds" | awk '{print $6}'; }
kib() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

start_webup
start_python --protocol HTTP/1.1
python11_pid=$pid python11_port=$port
start_python
python10_pid=$pid python10_port=$port
: >"$work/webup.rps" >"$work/python11.rps" >"$work/python10.rps"
for _ in $(seq "$rounds"); do
  per_second "$webup_port" >>"$work/webup.rps"
  per_second "$python11_port" >>"$work/python11.rps"
  per_second "$python10_port" >>"$work/python10.rps"
done
kill "$webup_pid" "$python11_pid" "$python10_pid"
wait "$webup_pid" "$python11_pid" "$python10_pid" 2>/dev/null || true

printf 'image: %d bytes; GET /10k.bin over %d connections, %d rounds of %d s, medians\n' \
  "$image_size" "$connections" "$rounds" "$seconds"
w=$(median <"$work/webup.rps")
row() {
  local m
  m=$(median <"$work/$2.rps")
  awk -v n="$1" -v m="$m" -v w="$w" -v all="$(tr '\n' ' ' <"$work/$2.rps")" \
    'BEGIN { printf "  %-38s %8.0f answers/s   webup / this: %6.2fx   (%s)\n", n, m, w / m, all }'
}
row "webup serve IMAGE (keep-alive)" webup
row "python3 -m http.server -p HTTP/1.1" python11
row "python3 -m http.server (HTTP/1.0)" python10

# Memory: a fresh server, one answer, then $requests more.
memory() {
  local name=$1 pid=$2 port=$3
  load "$port" 60 1 >/dev/null
  local rss1 hwm1
  rss1=$(kib "$pid" VmRSS) hwm1=$(kib "$pid" VmHWM)
  load "$port" 600 "$requests" >"$work/memory.out"
  awk -v n="$name" -v r1="$rss1" -v h1="$hwm1" -v r2="$(kib "$pid" VmRSS)" -v h2="$(kib "$pid" VmHWM)" \
    -v a="$(awk '{print $2}' "$work/memory.out")" 'BEGIN {
    printf "  %-16s after 1 answer: %6.1f MiB (peak %6.1f)   after %d more: %6.1f MiB (peak %6.1f)\n",
      n, r1 / 1024, h1 / 1024, a, r2 / 1024, h2 / 1024
  }'
}
start_webup
memory "webup serve" "$webup_pid" "$webup_port"
