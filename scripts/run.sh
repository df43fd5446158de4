#!/usr/bin/env bash
# `make run`: opens the window when there is a display; without one, the headless demo packs the
# sample site and lists the image.
set -euo pipefail
build=${1:-build}
webup="$build/src/app/webup"

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$webup"
fi

echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the headless demo."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$webup" pack examples/site --start 10000 --max 20800 -o "$out/1.bin"
"$webup" list "$out/1.bin"
