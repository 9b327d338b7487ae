#!/bin/bash
# A by-hand check of the units under a real systemd, never run by CI (too
# heavy): boots /lib/systemd/systemd as PID 1 in new mount, PID, UTS, IPC,
# network (loopback only) and cgroup namespaces, with tmpfs-backed overlays
# over /etc, /usr and /var, so that what is installed there (dpkg -i of a
# package, make install PREFIX=/usr) and every unit's state vanish with it
# and the host's files and services are untouched. Run as root on a host with
# systemd installed; cgroups as the host has them (v1 with the named systemd
# hierarchy beside cgroup2 at unified, or cgroup2 alone).
#
#   scripts/systemd_sandbox.sh start DIR     boot; DIR keeps its PID and log
#   scripts/systemd_sandbox.sh run DIR CMD   run CMD inside (systemctl, dpkg,
#                                            journalctl, fail2ban-regex, ...)
#   scripts/systemd_sandbox.sh stop DIR      end it and remove its cgroups
#
# For instance:
#   scripts/systemd_sandbox.sh start /tmp/sd
#   scripts/systemd_sandbox.sh run /tmp/sd dpkg -i "$PWD"/build-deb/mervyx_0.1.0_amd64.deb
#   scripts/systemd_sandbox.sh run /tmp/sd systemctl enable --now mervyx@cs1
#   scripts/systemd_sandbox.sh stop /tmp/sd
# A command inside starts in /, so name files by absolute paths. Inside, /tmp
# is a tmpfs of its own: pass files through standard input or the host's
# other folders (the worktree is seen as it is, and writable). The host's
# enabled services are masked inside; unmask one there to run it.
set -eu

usage() {
	echo "usage: $0 start|run|stop DIR [command...]" >&2
	exit 2
}
[ $# -ge 2 ] || usage
action=$1
dir=$(realpath -m "$2")
shift 2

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
	mount -t tmpfs -o mode=1777 tmpfs /tmp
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
	[ ! -e "$dir/pid" ] || { echo "$dir/pid exists: stop it first" >&2; exit 1; }
	mkdir -p "$dir"
	group=mervyx-sandbox-$$
	echo "$group" >"$dir/cgroup"
	for h in $(hierarchies); do
		mkdir "$h/$group"
	done
	export -f boot
	export dir
	(
		for h in $(hierarchies); do
			echo "$BASHPID" >"$h/$group/cgroup.procs"
		done
		exec unshare --mount --pid --uts --net --ipc --cgroup --fork --kill-child bash -c boot
	) </dev/null >"$dir/log" 2>&1 &
	echo $! >"$dir/unshare"
	# PID 1 inside is the child of unshare.
	for _ in $(seq 50); do
		pid=$(pgrep -P "$(cat "$dir/unshare")" || true)
		if [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe")" = "$(readlink -f /lib/systemd/systemd)" ]; then
			echo "$pid" >"$dir/pid"
			break
		fi
		sleep 0.2
	done
	[ -e "$dir/pid" ] || { echo "systemd did not start: $dir/log" >&2; exit 1; }
	# Up once its bus answers and the boot's jobs are done.
	for _ in $(seq 50); do
		state=$("$0" run "$dir" systemctl is-system-running 2>/dev/null || true)
		case $state in running | degraded) break ;; esac
		sleep 0.2
	done
	echo "systemd is PID $(cat "$dir/pid") (host's view), $state"
	;;
run)
	[ $# -gt 0 ] || usage
	exec nsenter -t "$(cat "$dir/pid")" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb SYSTEMD_PAGER= \
		LANG=C.UTF-8 "$@"
	;;
stop)
	unshare_pid=$(cat "$dir/unshare")
	# A clean shutdown first; unshare itself ignores SIGTERM, and SIGKILL to
	# it ends systemd (--kill-child) and with it every process inside.
	"$0" run "$dir" systemctl poweroff || true
	for _ in $(seq 100); do
		kill -0 "$unshare_pid" 2>/dev/null || break
		sleep 0.2
	done
	if kill -0 "$unshare_pid" 2>/dev/null; then
		kill -KILL "$unshare_pid"
		while kill -0 "$unshare_pid" 2>/dev/null; do sleep 0.2; done
	fi
	group=$(cat "$dir/cgroup")
	for h in $(hierarchies); do
		if [ -d "$h/$group" ]; then
			find "$h/$group" -depth -type d -exec rmdir {} \;
		fi
	done
	rm -f "$dir/pid" "$dir/unshare" "$dir/cgroup"
	;;
*) usage ;;
esac
