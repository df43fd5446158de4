#!/usr/bin/env bash
# Installs the Debian packages that webup needs, when any is missing: always what builds the
# programs and runs them (`make run`), and for each group named what that target needs besides.
# Usage: scripts/deps.sh [whole|test|package|bench|screenshots]... [extra packages...]
set -euo pipefail

packages=(
  g++ cmake ninja-build make
  qt6-base-dev qt6-qpa-plugins libgl-dev   # Qt 6 Core, Network, Widgets, Test and the platform plugins
  libmicrohttpd-dev pkg-config             # GNU libmicrohttpd: the HTTP of `webup serve` and `webup device --http`
  zlib1g-dev                               # zlib: the pages an image stores gzip-compressed
  liblwip-dev                              # lwIP, the stack of the device in firmware/lwip: CMake looks for it
  libsodium-dev                            # libsodium: SHA-256 and Ed25519 for the devices' checks, the signing of images
  libzopfli-dev                            # zopfli, the deflate of `webup pack --gzip`
  zlib1g-dev                               # zlib: the tests inflate what --gzip stores; CMake looks for it
  fonts-wqy-microhei                       # a CJK font, so the Chinese texts render
  curl                                     # the headless `make run` fetches pages from the emulator
)
# Every target of the tree (`make build`): the man pages and the completion from --help, the
# icon's PNG sizes from its SVG; zlib, which gzips the pages of the tests' gzip images; the
# compiler and C library of the M4 device (firmware/m4), and dpkg-dev, with which apt-get
# source unpacks the lwIP and libsodium it compiles.
whole=(python3 librsvg2-bin zlib1g-dev gcc-arm-none-eabi libnewlib-arm-none-eabi dpkg-dev)
packaging=(dpkg-dev lintian desktop-file-utils man-db)   # `make package`, and the man page's own check
for group in "$@"; do
  case $group in
    whole) packages+=("${whole[@]}") ;;
    # the package tests; the browser the page tests drive, headless; `ip`, which makes the lwIP
    # device's tap; QEMU, which runs the M4 device
    test) packages+=("${whole[@]}" "${packaging[@]}" chromium iproute2 qemu-system-arm) ;;
    package) packages+=("${whole[@]}" "${packaging[@]}") ;;
    # a display for the window on a headless machine; GNU time for peak memory; strace counts
    # the system calls of a pack; Python's web server to compare with; `ip` for the lwIP device;
    # the zopfli program that `pack --gzip` is compared with
    bench) packages+=("${whole[@]}" xvfb xauth time strace iproute2 zopfli qemu-system-arm) ;;
    screenshots) packages+=("${whole[@]}" xvfb xauth chromium) ;;
    *) packages+=("$group") ;;
  esac
done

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
