#!/usr/bin/env bash
# `make bench`: runs every bench/*_bench.sh with the build folder; each prints its own figures.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")"
status=0
for bench in ./*_bench.sh; do
  [[ -e "$bench" ]] || continue
  echo "== ${bench#./}"
  "$bench" "$build" || status=1
done
exit $status
