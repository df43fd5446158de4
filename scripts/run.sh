#!/usr/bin/env bash
# The main job: the headless demo packs the sample site and lists the image.
set -euo pipefail
build=${1:-build}
webup="$build/src/app/webup"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$webup" pack examples/site --start 10000 --max 20800 -o "$out/1.bin"
"$webup" list "$out/1.bin"
