#!/usr/bin/env bash
# Runs every fuzz target from its committed corpus until it has made RUNS executions or SECONDS
# have passed, whichever comes first; fails on the first crash. Afterwards each target's corpus
# in fuzz/corpus/ is merged with what the run found and minimised again, so that the next run
# starts from the coverage of this one (commit it when it has grown).
# Usage: fuzz/run.sh BUILD_DIR [SECONDS] [RUNS]; FUZZ_ONLY=REGEX runs only the targets it matches.
# FUZZ_RSS_MB (2048) is the resident size at which a run counts as running out of memory.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
rss_mb=${FUZZ_RSS_MB:-2048}
runs=${3:--1}
root=$(cd "$(dirname "$0")/.." && pwd)
work="$build/fuzz-corpus"
mkdir -p "$work"
# No allocation stacks are kept: the sanitizer's unwinder stops at Qt's allocator, which is built
# without frame pointers, or runs on into garbage that adds a "new" stack almost every run. With
# them, http_request_fuzz held 1.1 GB after 1.3 million runs (0.5 GB without, flat to 10
# million) and spent half its time looking stacks up.
# For a finding's allocation and free stacks, run the target on the artifact with
# ASAN_OPTIONS=malloc_context_size=30; options given in ASAN_OPTIONS win over this one.
export ASAN_OPTIONS="malloc_context_size=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

# Real images as seeds: the sample site at a few start addresses, in both name encodings. (Pack
# refuses an image that runs past FFFFFFFF; images that wrap round are in the kept corpus.) A
# seed that cannot be made stops the run: no target would run from what it meant to give.
seeds="$work/images"
mkdir -p "$seeds"
for start in 0 10000 FFFF0000; do
  for names in gbk utf-8; do
    "$build/src/app/webup" pack "$root/examples/site" --start "$start" --max FFFFFFFF \
      --names "$names" -o "$seeds/site-$start-$names.bin" >/dev/null 2>"$work/seed.err" ||
      { echo "fuzz: cannot make a seed:"; cat "$work/seed.err"; exit 1; }
  done
done

status=0
summary=()
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target")
  [[ "$name" =~ ${FUZZ_ONLY:-.} ]] || continue
  kept="$root/fuzz/corpus/$name"
  corpus="$work/$name"
  mkdir -p "$corpus" "$kept"
  cp -n "$kept"/* "$corpus"/ 2>/dev/null || true
  [[ "$name" == image_* ]] && cp -n "$seeds"/* "$corpus"/
  echo "== $name: up to $seconds s$([[ $runs -gt 0 ]] && echo " or $runs executions")"
  log="$work/$name.log"
  if "$target" -max_total_time="$seconds" -runs="$runs" -timeout=10 -rss_limit_mb="$rss_mb" \
      -print_final_stats=1 -artifact_prefix="$work/$name-" "$corpus" >"$log" 2>&1; then
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    edges=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
    took=$(grep -oE '^Done [0-9]+ runs in [0-9]+ second' "$log" | awk '{print $5}')
    echo "   clean: $executions executions in ${took:-?} s, $edges edges"
    summary+=("$(printf '%-24s %12s %8s %6s s' "$name" "$executions" "$edges" "${took:-?}")")
    # The smallest set of inputs that keeps every feature found, old or new.
    merged="$work/$name.merged"
    rm -rf "$merged" && mkdir "$merged"
    "$target" -merge=1 -rss_limit_mb="$rss_mb" "$merged" "$kept" "$corpus" \
      >"$work/$name.merge.log" 2>&1
    # Inputs kept under a name (past findings, hand-made seeds) stay, whatever they add; those
    # named by their hash are the merge's to keep or drop. (find's default regex syntax knows no
    # "\{40\}" count: every input came back, and the corpora only grew.)
    find "$kept" -maxdepth 1 -type f -regextype posix-extended ! -regex '.*/[0-9a-f]{40}' \
      -exec cp {} "$merged"/ \;
    rm -rf "$kept" && mv "$merged" "$kept"
  else
    echo "   CRASH: see $log"; tail -30 "$log"
    status=1
  fi
done
echo "== target, executions, edges, time"
printf '%s\n' "${summary[@]}"
exit $status
