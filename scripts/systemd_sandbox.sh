#!/bin/bash
# The units and packages under a real systemd: boots the host's own tree with
# systemd-nspawn over tmpfs overlays and a loopback-only network, so that whatever is
# installed inside vanishes with it. I copy the host's package database under its dpkg
# lock, so that a package the host installs meanwhile never shows half done. Run as root.
#
#   scripts/systemd_sandbox.sh start DIR [PID]  boot; DIR keeps its PID and
#                                               log; with PID, it also ends
#                                               when that process ends
#   scripts/systemd_sandbox.sh run DIR CMD      run CMD inside (systemctl,
#                                               dpkg, journalctl, fail2ban-regex, ...)
#   scripts/systemd_sandbox.sh stop DIR         end it and remove its cgroups
#
# For instance:
#   scripts/systemd_sandbox.sh start /tmp/sd
#   scripts/systemd_sandbox.sh run /tmp/sd dpkg -i "$PWD"/build-deb/mervyx-common_0.1.0_all.deb \
#       "$PWD"/build-deb/mervyx_0.1.0_amd64.deb
#   scripts/systemd_sandbox.sh run /tmp/sd systemctl enable --now mervyx@cs1
#   scripts/systemd_sandbox.sh stop /tmp/sd
# Inside, only /etc, /usr, /var (overlaid), the clone and DIR are the host's: name files
# by absolute paths. The host's enabled services are masked, the journal starts empty.
set -eu

usage() {
	echo "usage: $0 start|run|stop DIR [command...]" >&2
	exit 2
}
[ $# -ge 2 ] || usage
action=$1
dir=$(realpath -m "$2")
shift 2
# The clone this script belongs to.
clone=$(cd "$(dirname "$0")/.." && pwd -P)

# The cgroup hierarchies that systemd manages, as the host mounts them.
hierarchies() {
	if [ -d /sys/fs/cgroup/systemd ] && [ -d /sys/fs/cgroup/unified ]; then
		echo /sys/fs/cgroup/systemd /sys/fs/cgroup/unified
	else
		echo /sys/fs/cgroup
	fi
}

# In a mount namespace of its own, so that every layer vanishes with it; the upper layers
# mask the host's services, journal and policy-rc.d. Nothing is asked of the host's manager.
boot() {
	set -eu
	mount --make-rprivate /
	mkdir -p "$dir/layers"
	mount -t tmpfs -o mode=755 tmpfs "$dir/layers"
	mkdir -p "$dir/layers/etc/systemd/system" "$dir/layers/usr/sbin" "$dir/layers/var/log/journal"
	for unit in $(systemctl --root=/ list-unit-files --state=enabled --no-legend | cut -d ' ' -f 1); do
		case $unit in
		*@.*) ;;
		*) ln -sf /dev/null "$dir/layers/etc/systemd/system/$unit" ;;
		esac
	done
	# A character device 0/0 in an upper layer hides the file below it.
	[ ! -e /usr/sbin/policy-rc.d ] || mknod "$dir/layers/usr/sbin/policy-rc.d" c 0 0
	for f in /var/log/journal/*; do
		[ ! -e "$f" ] || mknod "$dir/layers/var/log/journal/${f##*/}" c 0 0
	done
	# The host's package database as it stands, copied whole under its lock
	# into an opaque folder (none of the host's files shows through), so that
	# the host's apt-get and dpkg, while the sandbox runs, change nothing that
	# the sandbox's read.
	mkdir -p "$dir/layers/var/lib"
	with_dpkg_lock cp -a /var/lib/dpkg "$dir/layers/var/lib/"
	python3 -c 'import os, sys; os.setxattr(sys.argv[1], "trusted.overlay.opaque", b"y")' "$dir/layers/var/lib/dpkg"
	exec systemd-nspawn --quiet --directory=/ --volatile=yes --boot --register=no --keep-unit \
		--private-network --console=read-only --machine="$machine" \
		--overlay="/etc:$dir/layers/etc:/etc" --overlay="/usr:$dir/layers/usr:/usr" \
		--overlay="/var:$dir/layers/var:/var" --bind="$clone" --bind="$dir"
}

# How long the start waits for another apt-get or dpkg on the host to finish,
# as scripts/deps.sh does.
lock_wait=300

# Runs "$@" under the host's dpkg lock, an fcntl lock as apt takes it (flock(1)'s kind apt
# never sees), waiting up to lock_wait seconds.
with_dpkg_lock() {
	python3 - "$lock_wait" "$@" <<'EOF'
import fcntl, os, subprocess, sys, time
wait, command = float(sys.argv[1]), sys.argv[2:]
fd = os.open("/var/lib/dpkg/lock-frontend", os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o640)
end = time.monotonic() + wait
told = False
while True:
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        break
    except OSError:
        if time.monotonic() >= end:
            sys.exit("the host's dpkg lock is still held after %d s" % wait)
        if not told:
            print("waiting for the host's dpkg lock, held by another apt-get or dpkg ...", file=sys.stderr)
            told = True
        time.sleep(0.5)
sys.exit(subprocess.call(command))
EOF
}

# Whether process $1 runs program $2 in this sandbox's cgroup: a PID of ours,
# not one reused since.
ours() {
	[ -e "/proc/$1" ] && [ "$(readlink "/proc/$1/exe")" = "$(readlink -f "$2")" ] &&
		grep -q "/$(cat "$dir/cgroup")\(/\|$\)" "/proc/$1/cgroup"
}

case $action in
start)
	owner=${1-}
	if [ -e "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
		echo "$dir/pid: a sandbox runs there: stop it first" >&2
		exit 1
	fi
	# What a sandbox that was never stopped left behind (its host went down).
	[ ! -e "$dir/cgroup" ] || "$0" stop "$dir"
	mkdir -p "$dir"
	machine=mervyx-sandbox-$$
	echo "$machine" >"$dir/cgroup"
	for h in $(hierarchies); do
		mkdir "$h/$machine"
	done
	export -f boot with_dpkg_lock
	export dir clone machine lock_wait
	(
		for h in $(hierarchies); do
			echo "$BASHPID" >"$h/$machine/cgroup.procs"
		done
		exec unshare --mount bash -c boot
	) </dev/null >"$dir/log" 2>&1 &
	echo $! >"$dir/nspawn"
	# PID 1 inside is the child of systemd-nspawn, which comes once the host's
	# dpkg lock has been had.
	for _ in $(seq $(((lock_wait + 30) * 5))); do
		pid=$(pgrep -P "$(cat "$dir/nspawn")" || true)
		if [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe")" = "$(readlink -f /lib/systemd/systemd)" ]; then
			echo "$pid" >"$dir/pid"
			break
		fi
		kill -0 "$(cat "$dir/nspawn")" 2>/dev/null || break
		sleep 0.2
	done
	[ -e "$dir/pid" ] || { echo "systemd did not start: $dir/log" >&2; "$0" stop "$dir"; exit 1; }
	# Up once its bus answers and the boot's jobs are done.
	state=""
	for _ in $(seq 150); do
		state=$("$0" run "$dir" systemctl is-system-running 2>/dev/null || true)
		case $state in running | degraded) break ;; esac
		sleep 0.2
	done
	case $state in
	running | degraded) ;;
	*)
		echo "systemd did not come up (${state:-no answer}): $dir/log" >&2
		"$0" stop "$dir"
		exit 1
		;;
	esac
	# A test run that is killed leaves no systemd behind: a watch of its own
	# session, on no terminal or pipe of the caller's, stops this boot once the
	# owner has ended.
	if [ -n "$owner" ]; then
		setsid bash -c 'while kill -0 "$1" 2>/dev/null && [ "$(cat "$2/pid" 2>/dev/null)" = "$3" ]; do sleep 1; done
			if [ "$(cat "$2/pid" 2>/dev/null)" = "$3" ]; then exec "$0" stop "$2"; fi' \
			"$(realpath "$0")" "$owner" "$dir" "$pid" </dev/null >>"$dir/log" 2>&1 &
	fi
	echo "systemd is PID $pid (host's view), $state"
	;;
run)
	[ $# -gt 0 ] || usage
	exec nsenter -t "$(cat "$dir/pid")" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb SYSTEMD_PAGER= \
		LANG=C.UTF-8 "$@"
	;;
stop)
	# A clean shutdown first; then SIGKILL to systemd, which ends every
	# process of its PID namespace, and to systemd-nspawn.
	if [ -e "$dir/cgroup" ]; then
		nspawn_pid=$(cat "$dir/nspawn" 2>/dev/null || true)
		pid=$(cat "$dir/pid" 2>/dev/null || true)
		if [ -n "$pid" ] && ours "$pid" /lib/systemd/systemd; then
			"$0" run "$dir" systemctl poweroff 2>/dev/null || true
		fi
		for _ in $(seq 100); do
			{ [ -n "$nspawn_pid" ] && ours "$nspawn_pid" "$(command -v systemd-nspawn)"; } || break
			sleep 0.2
		done
		for p in $pid $nspawn_pid; do
			if ours "$p" /lib/systemd/systemd || ours "$p" "$(command -v systemd-nspawn)"; then
				kill -KILL "$p"
				while kill -0 "$p" 2>/dev/null; do sleep 0.2; done
			fi
		done
	fi
	if [ -e "$dir/cgroup" ]; then
		group=$(cat "$dir/cgroup")
		for h in $(hierarchies); do
			if [ -d "$h/$group" ]; then
				find "$h/$group" -depth -type d -exec rmdir {} \;
			fi
		done
	fi
	rm -f "$dir/pid" "$dir/nspawn" "$dir/cgroup"
	rmdir "$dir/layers" 2>/dev/null || true
	;;
*) usage ;;
esac
