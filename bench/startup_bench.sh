#!/usr/bin/env bash
# Start-up of the window: time from process start to the window's first paint, and peak memory,
# of webup against the smallest Qt Widgets window (bench/minimal_window.cc, one label, built the
# same way). Both run in the same session, pairwise, alternating which goes first; the figures
# are medians over the rounds. Goal: webup within 1.1 x of the minimal window in both. CPU time
# is shown beside the wall time because it barely moves when other work shares the machine; run
# the benchmark under the build lock so that no build does.
# Usage: bench/startup_bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-15}
webup="$build/src/app/webup"
gui="$build/src/app/webup-gui"  # as the desktop entry starts it, without webup's hand-over
minimal="$build/bench/minimal_window"

# Without a display, one Xvfb serves every round, so both programs meet the same X server.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${WEBUP_BENCH_INNER:-}" ]]; then
  if command -v xvfb-run >/dev/null; then
    WEBUP_BENCH_INNER=1 exec xvfb-run -a "$0" "$build" "$rounds"
  fi
  export QT_QPA_PLATFORM=offscreen
fi
export WEBUP_EXIT_AFTER_PAINT=1 QT_LOGGING_RULES='qt.qpa.*=false'

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One run: appends "wall-microseconds kilobytes cpu-seconds" to the program's figures file.
measure() {
  local name=$1 program=$2 start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M %U %S' -o "$tmp/time" "$program" >/dev/null 2>&1
  end=$(date +%s%N)
  read -r kb user sys <"$tmp/time"
  echo "$(((end - start) / 1000)) $kb $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" \
    >>"$tmp/$name"
}

# Warm the file cache so that the first round is not the odd one out.
measure warm "$webup"; measure warm "$minimal"
for ((i = 0; i < rounds; i++)); do
  if ((i % 2 == 0)); then
    measure webup "$webup"; measure gui "$gui"; measure minimal "$minimal"
  else
    measure minimal "$minimal"; measure gui "$gui"; measure webup "$webup"
  fi
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for name in webup gui minimal; do
  declare "${name}_us=$(cut -d' ' -f1 "$tmp/$name" | median)"
  declare "${name}_kb=$(cut -d' ' -f2 "$tmp/$name" | median)"
  declare "${name}_cpu=$(cut -d' ' -f3 "$tmp/$name" | median)"
done

echo "platform: ${QT_QPA_PLATFORM:-${WAYLAND_DISPLAY:+wayland}${DISPLAY:+xcb on $DISPLAY}}, rounds: $rounds"
awk -v wt="$webup_us" -v mt="$minimal_us" -v wm="$webup_kb" -v mm="$minimal_kb" \
  -v wc="$webup_cpu" -v mc="$minimal_cpu" -v gt="$gui_us" -v gm="$gui_kb" -v gc="$gui_cpu" 'BEGIN {
  printf "                 first paint    peak memory    CPU time\n"
  printf "webup            %8.1f ms    %8d KiB    %6.0f ms\n", wt / 1000, wm, wc * 1000
  printf "webup-gui        %8.1f ms    %8d KiB    %6.0f ms\n", gt / 1000, gm, gc * 1000
  printf "minimal window   %8.1f ms    %8d KiB    %6.0f ms\n", mt / 1000, mm, mc * 1000
  printf "ratio            %8.2f x     %8.2f x     %6.2f x    (goal <= 1.10 x)\n", wt / mt, wm / mm, (mc > 0 ? wc / mc : 0)
  printf "ratio webup-gui  %8.2f x     %8.2f x     %6.2f x\n", gt / mt, gm / mm, (mc > 0 ? gc / mc : 0)
}'
