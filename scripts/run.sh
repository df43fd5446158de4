#!/usr/bin/env bash
# `make run`: with a display, opens the window pointed at a device emulator on 127.0.0.1:1501, so
# that "Upgrade" has a device to send to. Without one, the headless demo packs the sample site,
# sends it to the emulator with `webup upgrade` and checks that the device got it byte for byte.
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

# Starts the emulator in the background with its output in $work/device.log and waits until it
# listens; sets device_port to the port it listens on.
start_device() {
  "$webup" device "$@" >"$work/device.log" 2>&1 &
  device_pid=$!
  for _ in $(seq 100); do
    if grep -q '^listening on ' "$work/device.log"; then
      device_port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/device.log")
      return
    fi
    if ! kill -0 "$device_pid" 2>/dev/null; then break; fi
    sleep 0.05
  done
  cat "$work/device.log" >&2
  echo "The device emulator did not start." >&2
  exit 1
}

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  start_device --listen 127.0.0.1:1501 --save "$work/received.bin" --verbose
  tail -n +1 -f --pid="$device_pid" "$work/device.log" &
  echo_pid=$!
  echo "Device emulator on 127.0.0.1:1501; build an image, then click Upgrade."
  "$webup" --ip 127.0.0.1 --port 1501
  exit
fi

echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the headless demo."
"$webup" pack examples/site --start 10000 --max 20800 -o "$work/1.bin"
start_device --listen 127.0.0.1:0 --once --save "$work/received.bin"
"$webup" upgrade "$work/1.bin" --host 127.0.0.1 --port "$device_port"
status=0
wait "$device_pid" || status=$?
device_pid=
sed 's/^/device: /' "$work/device.log"
if [[ $status -eq 0 ]] && cmp -s "$work/1.bin" "$work/received.bin"; then
  echo "The device received 1.bin byte for byte."
else
  echo "The device did not receive 1.bin as it was sent." >&2
  exit 1
fi
