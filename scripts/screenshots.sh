#!/usr/bin/env bash
# `make screenshots`: renders the window in English and in Chinese into docs/ for the README, and
# the sample site as a browser shows it from `webup serve`. The offscreen platform needs no
# display and renders with the same fonts as the desktop; chromium runs headless.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
mkdir -p docs
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.*=false' \
  "$build/tools/window_screenshot" docs/window-en.png docs/window-zh.png
echo "Wrote docs/window-en.png and docs/window-zh.png"

work=$(mktemp -d)
serve_pid=
cleanup() {
  if [[ -n "$serve_pid" ]]; then
    kill "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
"$build/src/app/webup" serve examples/site --listen 127.0.0.1:0 >"$work/serve.log" 2>&1 &
serve_pid=$!
url=
for _ in $(seq 200); do
  url=$(sed -n 's/^serving \(http.*\)$/\1/p' "$work/serve.log")
  [[ -n "$url" ]] || ! kill -0 "$serve_pid" 2>/dev/null && break
  sleep 0.05
done
if [[ -z "$url" ]]; then
  cat "$work/serve.log" >&2
  echo "webup serve did not start." >&2
  exit 1
fi
# Chromium's stderr is noise on a machine without D-Bus or a GPU; a missing file says it failed.
# Its crash reports go under XDG_CONFIG_HOME whatever --user-data-dir says, so that is $work too.
rm -f docs/serve-site.png
HOME=$work XDG_CONFIG_HOME=$work XDG_CACHE_HOME=$work chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$work/profile" --hide-scrollbars --window-size=640,220 \
  --virtual-time-budget=5000 --screenshot="$PWD/docs/serve-site.png" "$url" 2>"$work/chromium.log" || true
if [[ ! -s docs/serve-site.png ]]; then
  tail -n 5 "$work/chromium.log" >&2
  echo "chromium wrote no screenshot of $url." >&2
  exit 1
fi
echo "Wrote docs/serve-site.png (examples/site from webup serve, in chromium)"
