#!/usr/bin/env bash
# Installs the Debian packages that webup needs to build, test and run, when any is missing.
# Usage: scripts/deps.sh [extra packages...]
set -euo pipefail

packages=(
  g++ cmake ninja-build make
  qt6-base-dev qt6-qpa-plugins libgl-dev   # Qt 6 Core, Network, Widgets, Test and the platform plugins
  libmicrohttpd-dev pkg-config             # GNU libmicrohttpd: the HTTP of `webup serve` and `webup device --http`
  liblwip-dev iproute2                     # lwIP, the stack of the device in firmware/lwip; `ip` makes its tap
  fonts-wqy-microhei                       # a CJK font, so the Chinese texts render
  xvfb xauth                               # a display for `make run` and screenshots on a headless machine
  time                                     # GNU time: peak memory in `make bench`
  curl                                     # the headless `make run` fetches pages from the emulator
  python3                                  # the man page and the bash completion, from --help
  librsvg2-bin                             # the icon's PNG sizes, from its SVG
  dpkg-dev lintian desktop-file-utils      # `make package` and its tests
  man-db                                   # the man page's own check in the package tests
  chromium                                 # the browser that the page tests drive, headless
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
