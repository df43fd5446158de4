#!/usr/bin/env bash
# Read-only commands on images read in place (mapped, not copied), against cmp(1) reading the
# same bytes, over 30 MB images; medians of alternating rounds:
#   webup diff A B of two identical images / cmp A B          (goal <= 1.5)
#   webup verify A DIR of the folder it was packed from / cmp A B  (goal <= 1.5)
set -euo pipefail
build=$(cd "${1:-../build}" && pwd)
webup="$build/src/app/webup"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rounds=${BENCH_ROUNDS:-11}

mkdir -p "$work/site"
for i in $(seq 30); do head -c 1000000 /dev/urandom >"$work/site/f$i.bin"; done
"$webup" pack "$work/site" --start 10000 --max FFFFFFFF -o "$work/a.bin" >/dev/null
cp "$work/a.bin" "$work/b.bin"
cat "$work/a.bin" "$work/b.bin" >/dev/null  # in the page cache, as for every round

seconds() {  # command... -> wall seconds of one run
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo "$(((end - start) / 1000)) "
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for what in diff verify; do
  mine="" theirs="" ratios=""
  for _ in $(seq "$rounds"); do
    if [[ $what == diff ]]; then
      a=$(seconds "$webup" diff "$work/a.bin" "$work/b.bin")
    else
      a=$(seconds "$webup" verify "$work/a.bin" "$work/site")
    fi
    b=$(seconds cmp "$work/a.bin" "$work/b.bin")
    mine+="$a" theirs+="$b"
    ratios+="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f ", a / b }')"
  done
  printf '%-7s %6.1f ms  cmp %6.1f ms  ratio %s (goal <= 1.5), %d rounds, %s bytes\n' "$what" \
    "$(echo "$mine" | median | awk '{ print $1 / 1000 }')" \
    "$(echo "$theirs" | median | awk '{ print $1 / 1000 }')" \
    "$(echo "$ratios" | median)" "$rounds" "$(stat -c %s "$work/a.bin")"
done
