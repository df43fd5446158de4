#!/usr/bin/env bash
# Unpacks the sources of Debian's lwip and libsodium packages into a folder of the build, for
# the M4 device's build to compile: they are never kept in the repository. apt-get source needs
# a deb-src entry; one for the system's own Debian archive goes into a sources file of our own,
# made once (as root), so that the system's own files stay as they are.
# Usage: firmware/m4/sources.sh OUT   (prints nothing once OUT/lwip and OUT/libsodium exist)
set -euo pipefail
out=${1:?usage: firmware/m4/sources.sh OUT}
mkdir -p "$out"
[[ -d $out/lwip/src/core && -d $out/libsodium/src/libsodium ]] && exit 0

list=/etc/apt/sources.list.d/webup-src.list
has_source() { apt-cache showsrc lwip 2>/dev/null | grep -q '^Package: lwip'; }
if ! has_source; then
  if [[ ! -f $list ]]; then
    # The archive and suites the system installs from, in either format apt reads.
    entries=$(
      {
        cat /etc/apt/sources.list 2>/dev/null || true
        for f in /etc/apt/sources.list.d/*.list; do [[ $f == "$list" ]] || cat "$f"; done 2>/dev/null || true
      } | awk '$1 == "deb" && $2 ~ /debian\/?$/ && $2 !~ /security/ { print "deb-src", $2, $3, "main" }'
      for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             { uris = ""; suites = ""; key = ""
               for (i = 1; i <= NF; ++i) {
                 if ($i ~ /^Signed-By:/) { sub(/^Signed-By:[ \t]*/, "", $i); key = "[signed-by=" $i "] " }
                 if ($i ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", $i); uris = $i }
                 if ($i ~ /^Suites:/) { sub(/^Suites:[ \t]*/, "", $i); suites = $i }
               }
               if (uris ~ /debian\/?$/ && uris !~ /security/) {
                 n = split(suites, s, /[ \t]+/); split(uris, u, /[ \t]+/)
                 for (k = 1; k <= n; ++k) print "deb-src " key u[1], s[k], "main"
               } }' "$f"
      done
    )
    if [[ -z $entries ]]; then
      echo "firmware/m4/sources.sh: no Debian archive found in /etc/apt to fetch lwip's source from" >&2
      exit 1
    fi
    sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    echo "Adding $list, so that apt-get source finds lwIP and libsodium"
    printf '%s\n' "$entries" | sort -u | "${sudo[@]}" tee "$list" >/dev/null
  fi
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
fi

work=$(mktemp -d "$out/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq lwip libsodium >/dev/null 2>&1 || apt-get source -q lwip libsodium)
for package in lwip libsodium; do
  folder=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
  [[ -n $folder ]] || { echo "firmware/m4/sources.sh: apt-get source gave no $package folder" >&2; exit 1; }
  rm -rf "${out:?}/$package"
  mv "$folder" "$out/$package"
done
