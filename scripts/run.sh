#!/usr/bin/env bash
# `make run`: with a display, opens the window pointed at a device emulator on 127.0.0.1:1501, so
# that "Upgrade" has a device to send to; the emulator also serves what it last received over
# HTTP, at the URL printed (and opened in the browser), so a reload after a flash shows the new
# pages. Without a display, the headless demo packs the sample site, sends it to the emulator with
# `webup upgrade`, checks that the device got it byte for byte and fetches pages back over HTTP.
# Either way the emulator and the temporary files go when the script ends.
set -euo pipefail
build=${1:-build}
webup="$build/src/app/webup"

work=$(mktemp -d)
device_pid=
echo_pid=
cleanup() {
  for pid in $echo_pid $device_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until the emulator's log has a line matching the pattern; fails when it stops first.
wait_for_device_line() {
  for _ in $(seq 200); do
    if grep -q "$1" "$work/device.log"; then return; fi
    if ! kill -0 "$device_pid" 2>/dev/null; then break; fi
    sleep 0.05
  done
  cat "$work/device.log" >&2
  echo "$2" >&2
  exit 1
}

# Starts the emulator in the background with its output in $work/device.log and waits until it
# listens; sets device_port to the port it listens on, and device_url to where it serves HTTP.
start_device() {
  "$webup" device "$@" >"$work/device.log" 2>&1 &
  device_pid=$!
  wait_for_device_line '^serving http' "The device emulator did not start."
  device_port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/device.log")
  device_url=$(sed -n 's/^serving \(http.*\)$/\1/p' "$work/device.log")
}

# Fetches one page from the emulator and compares it with the file it was packed from.
check_page() {
  local path=$1 file=$2 type=$3 got
  got=$(curl -sS --max-time 10 -o "$work/page" -w '%{http_code} %{content_type}' "$device_url$path") || {
    echo "Could not fetch $device_url$path from the emulator." >&2
    return 1
  }
  if [[ "$got" != "200 $type" ]] || ! cmp -s "$file" "$work/page"; then
    echo "$device_url$path: got $got, expected 200 $type with the bytes of $file" >&2
    return 1
  fi
  echo "Fetched $device_url$path: 200 $type, the bytes of $file."
}

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  start_device --listen 127.0.0.1:1501 --http 127.0.0.1:0 --save "$work/received.bin" --verbose
  tail -n +1 -f --pid="$device_pid" "$work/device.log" &
  echo_pid=$!
  echo "Device emulator on 127.0.0.1:1501; build an image, then click Upgrade."
  echo "Its pages, once flashed: $device_url (reload after each upgrade)"
  if command -v xdg-open >/dev/null; then xdg-open "$device_url" >/dev/null 2>&1 || true; fi
  "$webup" --ip 127.0.0.1 --port 1501
  exit
fi

echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the headless demo."
# UTF-8 names: a browser asks for /说明.txt in UTF-8, and a device compares the stored bytes.
"$webup" pack examples/site --start 10000 --max 20800 --names utf-8 -o "$work/1.bin"
start_device --listen 127.0.0.1:0 --http 127.0.0.1:0 --save "$work/received.bin"
"$webup" upgrade "$work/1.bin" --host 127.0.0.1 --port "$device_port"
wait_for_device_line '^serving it at ' "The device emulator did not serve the image it received."
status=0
check_page "" examples/site/index.htm text/html || status=1
check_page css/style.css examples/site/css/style.css text/css || status=1
check_page "%E8%AF%B4%E6%98%8E.txt" "examples/site/说明.txt" text/plain || status=1
wait_for_device_line '^saved ' "The device emulator did not save the image it received."
kill "$device_pid"
wait "$device_pid" 2>/dev/null || true
device_pid=
sed 's/^/device: /' "$work/device.log"
if cmp -s "$work/1.bin" "$work/received.bin"; then
  echo "The device received 1.bin byte for byte."
else
  echo "The device did not receive 1.bin as it was sent." >&2
  status=1
fi
exit $status
