#!/bin/bash
# The units and packages under a real systemd: boots /lib/systemd/systemd as
# PID 1 in new mount, PID, UTS, IPC, network (loopback only) and cgroup
# namespaces, with tmpfs-backed overlays over /etc, /usr and /var, so that
# what is installed there (dpkg -i or apt-get install of a package, make
# install PREFIX=/usr) and every unit's state vanish with it and the host's
# files and services are untouched. The suite's systemd tests boot one for the
# whole test run (a ctest fixture, tests/CMakeLists.txt); it serves by hand
# too. Run as root on a host with systemd installed; cgroups as the host has
# them (v1 with the named systemd hierarchy beside cgroup2 at unified, or
# cgroup2 alone).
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
# A command inside starts in /, so name files by absolute paths. Inside, /tmp
# is a tmpfs of its own, except that the clone this script belongs to is seen
# at its own path even when it lies in the host's /tmp: pass other files
# through standard input or the host's other folders (the clone and the
# host's folders outside /tmp, /etc, /usr, /var and /run are seen as they
# are, and writable). The host's enabled services are masked inside; unmask
# one there to run it. The journal starts empty.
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

# Inside the new namespaces, as PID 1 (before the exec).
boot() {
	set -eu
	mount --make-rprivate /
	mkdir -p "$dir/layers"
	mount -t tmpfs -o mode=755 tmpfs "$dir/layers"
	for d in etc usr var; do
		mkdir -p "$dir/layers/$d/up" "$dir/layers/$d/work"
		mount -t overlay overlay -o "lowerdir=/$d,upperdir=$dir/layers/$d/up,workdir=$dir/layers/$d/work" "/$d"
	done
	mount -t tmpfs -o mode=755 tmpfs /run
	# A clone in the host's /tmp is carried over into the new one.
	case $clone/ in
	/tmp/*)
		mkdir /run/clone
		mount --bind "$clone" /run/clone
		mount -t tmpfs -o mode=1777 tmpfs /tmp
		mkdir -p "$clone"
		mount --move /run/clone "$clone"
		rmdir /run/clone
		;;
	*) mount -t tmpfs -o mode=1777 tmpfs /tmp ;;
	esac
	# The host's journal files are not the sandbox's: only whiteouts in the
	# overlay hide them.
	rm -rf /var/log/journal/*
	mount -t proc proc /proc
	mount -t sysfs -o ro sysfs /sys
	if [ -d /sys/fs/cgroup/systemd ] && [ -d /sys/fs/cgroup/unified ]; then
		mount -t tmpfs -o mode=755 tmpfs /sys/fs/cgroup
		mkdir /sys/fs/cgroup/systemd /sys/fs/cgroup/unified
		mount -t cgroup -o none,name=systemd cgroup /sys/fs/cgroup/systemd
		mount -t cgroup2 cgroup2 /sys/fs/cgroup/unified
	else
		mount -t cgroup2 cgroup2 /sys/fs/cgroup
	fi
	# The host's own services stay off, and so does a container image's
	# policy-rc.d, which would keep the packages' scripts from stopping units.
	rm -f /usr/sbin/policy-rc.d
	for unit in $(systemctl --root=/ list-unit-files --state=enabled --no-legend | cut -d ' ' -f 1); do
		case $unit in
		*@.*) ;;
		*) ln -sf /dev/null "/etc/systemd/system/$unit" ;;
		esac
	done
	export container=mervyx-sandbox
	exec /lib/systemd/systemd
}

case $action in
start)
	owner=${1-}
	if [ -e "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
		echo "$dir/pid: a sandbox runs there: stop it first" >&2
		exit 1
	fi
	# What a sandbox that was never stopped left behind (its host went down).
	[ ! -e "$dir/unshare" ] || "$0" stop "$dir"
	mkdir -p "$dir"
	group=mervyx-sandbox-$$
	echo "$group" >"$dir/cgroup"
	for h in $(hierarchies); do
		mkdir "$h/$group"
	done
	export -f boot
	export dir clone
	(
		for h in $(hierarchies); do
			echo "$BASHPID" >"$h/$group/cgroup.procs"
		done
		exec unshare --mount --pid --uts --net --ipc --cgroup --fork --kill-child bash -c boot
	) </dev/null >"$dir/log" 2>&1 &
	echo $! >"$dir/unshare"
	# PID 1 inside is the child of unshare.
	for _ in $(seq 150); do
		pid=$(pgrep -P "$(cat "$dir/unshare")" || true)
		if [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe")" = "$(readlink -f /lib/systemd/systemd)" ]; then
			echo "$pid" >"$dir/pid"
			break
		fi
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
	# A clean shutdown first; unshare itself ignores SIGTERM, and SIGKILL to
	# it ends systemd (--kill-child) and with it every process inside.
	# Only a PID that is still this sandbox's unshare, not one reused since.
	if [ -e "$dir/unshare" ] && [ "$(readlink "/proc/$(cat "$dir/unshare")/exe")" = "$(readlink -f "$(command -v unshare)")" ]; then
		unshare_pid=$(cat "$dir/unshare")
		if [ -e "$dir/pid" ]; then
			"$0" run "$dir" systemctl poweroff 2>/dev/null || true
		fi
		for _ in $(seq 100); do
			kill -0 "$unshare_pid" 2>/dev/null || break
			sleep 0.2
		done
		if kill -0 "$unshare_pid" 2>/dev/null; then
			kill -KILL "$unshare_pid"
			while kill -0 "$unshare_pid" 2>/dev/null; do sleep 0.2; done
		fi
	fi
	if [ -e "$dir/cgroup" ]; then
		group=$(cat "$dir/cgroup")
		for h in $(hierarchies); do
			if [ -d "$h/$group" ]; then
				find "$h/$group" -depth -type d -exec rmdir {} \;
			fi
		done
	fi
	rm -f "$dir/pid" "$dir/unshare" "$dir/cgroup"
	;;
*) usage ;;
esac
