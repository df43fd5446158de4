#!/usr/bin/env bash
# `make screenshots`: renders the window in English and in Chinese into docs/ for the README.
# The offscreen platform needs no display and renders with the same fonts as the desktop.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
mkdir -p docs
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.*=false' \
  "$build/tools/window_screenshot" docs/window-en.png docs/window-zh.png
echo "Wrote docs/window-en.png and docs/window-zh.png"
