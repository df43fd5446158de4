#!/usr/bin/env bash
# `make device`: the lwIP device (firmware/lwip) in a network namespace of its own, at the
# window's default address, with a shell inside the namespace to reach it from. With
# WEBUP_BOARD=m4 (`make device BOARD=m4`), the Cortex-M4 device (firmware/m4) in QEMU instead.
#   tap0 192.168.0.2/24 (this side)  <->  the device 192.168.0.1 (lwIP)
# Usage: scripts/device.sh BUILD [device options...]   (as root; `--help` lists the options)
set -euo pipefail
build=${1:?usage: scripts/device.sh BUILD [device options...]}
shift
board=${WEBUP_BOARD:-lwip}
device=$(cd "$build" && pwd)/firmware/lwip/webup-lwip-device
m4=$(cd "$build" && pwd)/firmware/m4/webup-m4.elf
webup=$(cd "$build" && pwd)/src/app/webup
case $board in
  lwip) ;;
  m4) [[ -f $m4 ]] || { echo "no $m4: build it first (make build)" >&2; exit 1; } ;;
  *) echo "BOARD must be lwip or m4, not '$board'" >&2; exit 2 ;;
esac

if [[ ${WEBUP_DEVICE_INSIDE:-} != 1 ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "make device needs root: the device sits on a tap in a network namespace (unshare -n)." >&2
    echo "Run it as root, for example: sudo make device" >&2
    exit 1
  fi
  exec env WEBUP_DEVICE_INSIDE=1 unshare -n -- "$0" "$build" "$@"
fi

state=${WEBUP_DEVICE_STATE:-${XDG_STATE_HOME:-$HOME/.local/state}/webup}
mkdir -p "$state"
ip link set lo up
ip tuntap add dev tap0 mode tap
ip addr add 192.168.0.2/24 dev tap0
ip link set tap0 up

if [[ $board == m4 ]]; then
  flash=$state/m4-flash.img
  "$(dirname "$0")/../firmware/m4/qemu.sh" "$m4" "$flash" tap0 "$@" &
else
  flash=$state/lwip-flash.img
  "$device" --flash "$flash" "$@" &
fi
pid=$!
trap 'kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null || true' EXIT
sleep "$([[ $board == m4 ]] && echo 1 || echo 0.3)"
kill -0 $pid 2>/dev/null || { wait $pid; exit 1; }

cat <<TEXT

The device runs in this shell's own network namespace; nothing outside it can reach it.
Its flash is $flash: the pages it has survive a restart.

  $webup pack examples/site --start 10000 --max 20800 -o 1.bin
  $webup upgrade 1.bin --host 192.168.0.1
  curl -i http://192.168.0.1/
  $webup                  # the window: its default address and port are the device's

Leave the shell (exit, or Ctrl+D) to stop the device. Commands piped into make device run
here as a script instead, and then the device stops.
TEXT
# A terminal gets a shell; commands piped in run as a script, and then the device stops.
if [[ -t 0 ]]; then
  PS1='(webup device 192.168.0.1) \w\$ ' bash --norc -i
else
  bash --norc -s
fi
