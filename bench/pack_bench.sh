#!/usr/bin/env bash
# Packing speed and memory: `webup pack` on 3,000 files (~30 MB) against plain concatenation of
# the same files (find | xargs cat), run in turn, several rounds. Like is compared with like: the
# save of a pack syncs (write, sync, rename, sync the folder), so the concatenation is saved the
# same way (sync of the file, mv, sync of the folder); and the pack with its syncs preloaded away
# against the concatenation without them. Prints both median ratios, what the syncs cost each,
# and the peak memory of webup pack.
# Goal: each ratio <= 1.2, peak <= image length + 32 MiB.
set -euo pipefail
build=${1:-build}
webup="$build/src/app/webup"
rounds=${ROUNDS:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 3,000 files in 30 folders, sizes 1 to ~20 KB, ~30 MB in all; fixed seed so runs compare.
python3 - "$work/site" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(42)
for i in range(3000):
    folder = os.path.join(root, "d%02d" % (i % 30))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%04d.htm" % i), "wb") as f:
        f.write(rng.randbytes(rng.randint(1, 20000)))
PY

now() { date +%s%N; }
run_pack() { "$webup" pack "$work/site" --start 10000 --max FFFFFFFF -o "$work/1.bin" >/dev/null; }
run_pack_nosync() {
  LD_PRELOAD="$build/bench/libno_fsync.so" \
    "$webup" pack "$work/site" --start 10000 --max FFFFFFFF -o "$work/1.bin" >/dev/null
}
run_cat() { (cd "$work/site" && find . -type f -print0 | xargs -0 cat >"$work/cat.out"); }
# The same, saved as a pack saves: to a temporary beside it, synced, renamed, the folder synced.
run_cat_synced() {
  (cd "$work/site" && find . -type f -print0 | xargs -0 cat >"$work/cat.tmp")
  sync "$work/cat.tmp" && mv "$work/cat.tmp" "$work/cat.out" && sync "$work"
}

run_pack; run_cat  # warm the page cache
pack_times=(); cat_times=(); nosync_times=(); synced_times=()
for ((i = 0; i < rounds; i++)); do
  t0=$(now); run_pack; t1=$(now); run_cat_synced; t2=$(now); run_pack_nosync; t3=$(now)
  run_cat; t4=$(now)
  pack_times+=($(((t1 - t0) / 1000))); synced_times+=($(((t2 - t1) / 1000)))
  nosync_times+=($(((t3 - t2) / 1000))); cat_times+=($(((t4 - t3) / 1000)))
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
pack_us=$(median "${pack_times[@]}")
cat_us=$(median "${cat_times[@]}")
nosync_us=$(median "${nosync_times[@]}")
synced_us=$(median "${synced_times[@]}")
# The median of the round-by-round ratios of two lists of times.
ratio_of() {
  local -n a=$1 b=$2
  local ratios=()
  for ((i = 0; i < rounds; i++)); do
    ratios+=($(awk -v p="${a[i]}" -v c="${b[i]}" 'BEGIN {printf "%.4f", p / c}'))
  done
  median "${ratios[@]}"
}
ratio=$(ratio_of pack_times synced_times)
nosync_ratio=$(ratio_of nosync_times cat_times)

peak_kb=$(/usr/bin/time -v "$webup" pack "$work/site" --start 10000 --max FFFFFFFF \
  -o "$work/1.bin" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')
image=$(stat -c %s "$work/1.bin")
total=$(stat -c %s "$work/cat.out")
limit_kb=$(((image + 32 * 1024 * 1024) / 1024))

echo "files: 3000, content: $total bytes, image: $image bytes, rounds: $rounds"
echo "saved with its syncs: webup pack $((pack_us / 1000)) ms, find | xargs cat $((synced_us / 1000)) ms"
printf '  ratio, median of the rounds: %.2f (goal <= 1.20)\n' "$ratio"
echo "without syncs: webup pack $((nosync_us / 1000)) ms, find | xargs cat $((cat_us / 1000)) ms"
printf '  ratio, median of the rounds: %.2f (goal <= 1.20)\n' "$nosync_ratio"
echo "the syncs cost webup pack $(((pack_us - nosync_us) / 1000)) ms," \
  "find | xargs cat $(((synced_us - cat_us) / 1000)) ms"
echo "peak memory of webup pack: $peak_kb KiB (goal <= $limit_kb KiB)"

# System calls of one pack, as they are: per file two newfstatat, one openat, two pread64 (its
# bytes and its end) and one close, besides the start-up's.
if command -v strace >/dev/null; then
  strace -f -c -o "$work/strace" "$webup" pack "$work/site" --start 10000 --max FFFFFFFF \
    -o "$work/1.bin" >/dev/null
  awk '$NF ~ /^(newfstatat|read|pread64|openat|close|getdents64)$/ {
    printf "%s%s %s", sep, $4, $NF; sep = ", "
  } END { print " (3,000 files in 30 folders)" }' "$work/strace"
fi
