#!/usr/bin/env bash
# Runs every fuzz target for a set time from its seed corpus; fails on the first crash.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
work="$build/fuzz-corpus"
mkdir -p "$work"

# Real images as seeds: the sample site at a few start addresses, in both name encodings.
seeds="$work/images"
mkdir -p "$seeds"
for start in 0 10000 FFFFFFF0; do
  for names in gbk utf-8; do
    "$build/src/app/webup" pack "$root/examples/site" --start "$start" --max FFFFFFFF \
      --names "$names" -o "$seeds/site-$start-$names.bin" >/dev/null
  done
done

status=0
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target")
  corpus="$work/$name"
  mkdir -p "$corpus"
  [[ -d "$root/fuzz/seeds/$name" ]] && cp -n "$root/fuzz/seeds/$name"/* "$corpus"/ 2>/dev/null || true
  [[ "$name" == image_* ]] && cp -n "$seeds"/* "$corpus"/
  echo "== $name: $seconds s"
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$name-" "$corpus" >"$work/$name.log" 2>&1; then
    grep -E '^stat::number_of_executed_units' "$work/$name.log" || true
    echo "   clean"
  else
    echo "   CRASH: see $work/$name.log"; tail -30 "$work/$name.log"
    status=1
  fi
done
exit $status
