#!/usr/bin/env bash
# Start-up of the command line: `webup --version` and `webup pack` of the small example site,
# each against the smallest Qt Core program that encodes GBK (bench/minimal_core.cc). Each round
# runs every program BATCH times in a row, in turn, alternating which goes first; the figures are
# medians over the rounds, per run. Goal: both within 1.1 x of the minimal program. Also the
# libraries each program maps. Run it under the build lock so that no build shares the cores.
# Usage: bench/cli_startup_bench.sh [BUILD_DIR] [ROUNDS] [BATCH]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-11}
batch=${3:-40}
webup="$build/src/app/webup"
minimal="$build/bench/minimal_core"
site="$(cd "$(dirname "$0")/.." && pwd)/examples/site"
# The image goes to a memory file system when there is one: this measures the start-up, and the
# save's syncs (tens of milliseconds on a disk) are pack_bench.sh's business.
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT

run_version() { "$webup" --version >/dev/null; }
run_pack() { "$webup" pack "$site" --start 10000 --max 20800 -o "$work/1.bin" >/dev/null; }
run_minimal() { "$minimal" >/dev/null; }

# Microseconds per run of BATCH runs of one of the functions above.
per_run() {
  local start end
  start=$(date +%s%N)
  for ((j = 0; j < batch; j++)); do "$1"; done
  end=$(date +%s%N)
  echo $(((end - start) / 1000 / batch))
}

names=(run_version run_pack run_minimal)
for name in "${names[@]}"; do "$name"; : >"$work/$name"; done  # warm the page cache
for ((i = 0; i < rounds; i++)); do
  if ((i % 2 == 0)); then order=("${names[@]}"); else order=(run_minimal run_pack run_version); fi
  for name in "${order[@]}"; do per_run "$name" >>"$work/$name"; done
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
v=$(median "$work/run_version"); p=$(median "$work/run_pack"); m=$(median "$work/run_minimal")
libs() { ldd "$1" | grep -c '=>\|ld-linux'; }
echo "rounds: $rounds x $batch runs each"
awk -v v="$v" -v p="$p" -v m="$m" -v lv="$(libs "$webup")" -v lm="$(libs "$minimal")" 'BEGIN {
  printf "                     per run    libraries\n"
  printf "webup --version    %7.2f ms    %d\n", v / 1000, lv
  printf "webup pack (6)     %7.2f ms    %d\n", p / 1000, lv
  printf "minimal Qt Core    %7.2f ms    %d\n", m / 1000, lm
  printf "ratio --version    %7.2f x     (goal <= 1.10 x)\n", v / m
  printf "ratio pack         %7.2f x     (goal <= 1.10 x)\n", p / m
}'
