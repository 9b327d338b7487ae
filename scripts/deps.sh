#!/bin/sh
# Installs the Debian packages of the given groups (see scripts/packages) that
# are not installed yet. Runs apt-get as root, or through sudo.
set -eu
here=$(dirname "$0")
missing=""
for group in "$@"; do
  for pkg in $(awk -v g="$group" '$1 == g { print $2 }' "$here/packages"); do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing="$missing $pkg"
    fi
  done
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing
