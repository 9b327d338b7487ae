#!/bin/sh
# Installs the missing Debian packages of the given groups (scripts/packages), waiting
# for another apt-get or dpkg at work rather than failing on it.
set -eu
here=$(dirname "$0")
lock_wait=300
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

# apt-get update does not wait for the lists lock, so I try again every second while
# another holds it (LC_ALL=C, to tell its lock message from other failures).
update() {
  waited=0
  while :; do
    status=0
    said=$($sudo env LC_ALL=C apt-get update -qq 2>&1) || status=$?
    case $status:$said in
    0:*) break ;;
    *"Could not get lock"*) [ "$waited" -lt "$lock_wait" ] || break ;;
    *) break ;;
    esac
    [ "$waited" -gt 0 ] || echo "Waiting for the package lists' lock, held by another apt-get ..."
    sleep 1
    waited=$((waited + 1))
  done
  [ -z "$said" ] || printf '%s\n' "$said" >&2
  return "$status"
}

update
# apt-get waits for the dpkg lock itself.
# shellcheck disable=SC2086
$sudo apt-get -o DPkg::Lock::Timeout="$lock_wait" install -y -qq --no-install-recommends $missing
