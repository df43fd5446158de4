#!/usr/bin/env bash
# The longest stall of the event loop (goal: none longer than 16 ms) while webup works:
#   (a) the transfer of the largest image (33,553,919 bytes) to an emulator in the same process,
#       whose own work shares the loop, and to `webup device` in another process;
#   (b) the window's build (offscreen, picker faked) of a folder of 60,000 entries: 100 folders
#       of 599 files. So many files cannot fit the 65,535 bytes of stored names, so the build
#       ends with that refusal after the scan;
#   (c) the window's build of 2,000 files of 16 KiB, which packs and saves a 32 MiB image.
set -euo pipefail
build=$(cd "${1:-../build}" && pwd)
tool="$build/bench/responsiveness"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.*=false'

"$tool" tree "$work/many" 100 599 100
"$tool" tree "$work/large" 20 100 16384

"$tool" transfer 33553919
"$build/src/app/webup" device --listen 127.0.0.1:0 --once >"$work/device.out" &
for _ in $(seq 200); do
  grep -q '^listening on' "$work/device.out" 2>/dev/null && break
  sleep 0.02
done
"$tool" transfer 33553919 "$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/device.out")"
wait
sync
"$tool" build "$work/many"
"$tool" build "$work/large"
