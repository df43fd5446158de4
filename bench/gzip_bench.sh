#!/usr/bin/env bash
# `webup pack --gzip` of a site of ~300 KB of text against the zopfli program run over the same
# files (`zopfli FILE...`, its default 15 iterations, as the pack uses), in turn, several rounds.
# Both write gzip members of every file; the pack's syncs are preloaded away, since zopfli syncs
# nothing. Prints the median ratio of the times and the ratio of the bytes stored.
# Goal: time ratio <= 1.0, bytes ratio <= 1.0. Each of those packs starts from an empty cache
# folder; then a repack of the same files from the cache the first pack filled, against that
# first pack (goal <= 0.1), and the bytes of the two images compared (the same).
set -euo pipefail
build=${1:-build}
webup="$build/src/app/webup"
rounds=${ROUNDS:-5}
command -v zopfli >/dev/null || { echo "zopfli is not installed (scripts/deps.sh bench)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A device UI's worth of text, fixed seed so runs compare: a script bundle, a style sheet, a
# dozen pages and a JSON file, ~300 KB in all.
python3 - "$work/site" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(33)
words = ["device", "status", "network", "config", "value", "button", "input", "label", "panel",
         "update", "firmware", "address", "submit", "render", "state", "event", "handler"]
def ident(): return rng.choice(words) + rng.choice(words).capitalize() + str(rng.randint(0, 99))
def write(name, text):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f: f.write(text)
js = []
while sum(map(len, js)) < 150000:
    a, b = ident(), ident()
    js.append("function %s(%s){var %s=document.getElementById('%s');if(!%s)return null;"
              "%s.addEventListener('click',function(e){return %s(e,%d)});return %s}\n"
              % (a, b, b, ident(), b, b, ident(), rng.randint(0, 9999), b))
write("js/app.js", "".join(js))
css = []
while sum(map(len, css)) < 60000:
    css.append(".%s{margin:%dpx;padding:%dpx %dpx;color:#%06x;display:%s}\n"
               % (ident(), rng.randint(0, 20), rng.randint(0, 9), rng.randint(0, 9),
                  rng.randint(0, 0xFFFFFF), rng.choice(["block", "flex", "none", "grid"])))
write("css/site.css", "".join(css))
for p in range(12):
    rows = "".join('<tr><td class="%s">%s</td><td><input id="%s" value="%d"></td></tr>\n'
                   % (ident(), ident(), ident(), rng.randint(0, 999)) for _ in range(60))
    write("page%02d.htm" % p, "<!DOCTYPE html><html><head><link rel=stylesheet href=css/site.css>"
          "<script src=js/app.js></script></head><body><table>\n%s</table></body></html>\n" % rows)
write("data/settings.json", "{%s}\n" % ",".join('"%s":%d' % (ident(), rng.randint(0, 65535))
                                               for _ in range(800)))
PY
raw=$(find "$work/site" -type f -printf '%s\n' | awk '{t += $1} END {print t}')
files=$(find "$work/site" -type f | wc -l)
cp -r "$work/site" "$work/z"

now() { date +%s%N; }
run_pack() {  # [cache folder]: a fresh one unless given
  local cache=${1:-$(mktemp -d -p "$work")}
  XDG_CACHE_HOME=$cache LD_PRELOAD="$build/bench/libno_fsync.so" \
    "$webup" pack "$work/site" --start 10000 --max FFFFFFFF --gzip -o "$work/1.bin" >/dev/null
}
run_zopfli() { find "$work/z" -type f ! -name '*.gz' -print0 | xargs -0 zopfli; }

pack_times=(); zopfli_times=(); ratios=()
for ((i = 0; i < rounds; i++)); do
  t0=$(now); run_pack; t1=$(now); run_zopfli; t2=$(now)
  pack_times+=($(((t1 - t0) / 1000))); zopfli_times+=($(((t2 - t1) / 1000)))
  ratios+=($(awk -v p=$((t1 - t0)) -v z=$((t2 - t1)) 'BEGIN {printf "%.4f", p / z}'))
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# The repack: each round a first pack into an empty cache, then the same again from it.
first_times=(); again_times=(); again_ratios=(); same=yes
for ((i = 0; i < rounds; i++)); do
  cache=$(mktemp -d -p "$work")
  t0=$(now); run_pack "$cache"; t1=$(now); cp "$work/1.bin" "$work/first.bin"
  run_pack "$cache"; t2=$(now)
  cmp -s "$work/first.bin" "$work/1.bin" || same=no
  first_times+=($(((t1 - t0) / 1000))); again_times+=($(((t2 - t1) / 1000)))
  again_ratios+=($(awk -v a=$((t2 - t1)) -v f=$((t1 - t0)) 'BEGIN {printf "%.4f", a / f}'))
done

stored=$(XDG_CACHE_HOME=$(mktemp -d -p "$work") "$webup" pack "$work/site" --start 10000 --max FFFFFFFF --gzip --dry-run --json |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["contents"])')
zopfli_bytes=$(find "$work/z" -type f -name '*.gz' -printf '%s\n' | awk '{t += $1} END {print t}')

echo "files: $files, text: $raw bytes, rounds: $rounds, cores: $(nproc)"
echo "webup pack --gzip $(($(median "${pack_times[@]}") / 1000)) ms," \
  "zopfli $(($(median "${zopfli_times[@]}") / 1000)) ms"
printf '  time ratio, median of the rounds: %.2f (goal <= 1.00)\n' "$(median "${ratios[@]}")"
echo "stored: webup pack --gzip $stored bytes, zopfli $zopfli_bytes bytes"
awk -v s="$stored" -v z="$zopfli_bytes" -v r="$raw" \
  'BEGIN {printf "  bytes ratio: %.3f (goal <= 1.000); %.1f%% of the raw text\n", s / z, 100 * s / r}'
echo "repack from the cache $(($(median "${again_times[@]}") / 1000)) ms," \
  "the first pack $(($(median "${first_times[@]}") / 1000)) ms"
printf '  repack ratio, median of the rounds: %.3f (goal <= 0.1); the same bytes: %s\n' \
  "$(median "${again_ratios[@]}")" "$same"
