#!/bin/bash
# The package installed on this machine, as an administrator would: install,
# the service user and the owners and modes the maintainer scripts set, the
# installed daemon started as that user on the simulated machine, a disc
# burnt (with tav when it is installed, else over the command protocol),
# log rotation and the reload signal, an upgrade by a rebuilt package that
# keeps the edited configuration, a second install, remove and purge, after
# which nothing of the server is left.
# Touches the machine: runs only as root and when TAV_REAL_INSTALL=1 (CI);
# exits 77 (skipped) otherwise.
#   real_install_test.sh BUILD-DIR VERSION
set -e
build=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
if [ "$TAV_REAL_INSTALL" != 1 ] || [ "$(id -u)" -ne 0 ]; then
	echo "skipped: installs the package on this machine; set TAV_REAL_INSTALL=1 and run as root"
	exit 77
fi
if dpkg-query -W -f='${Status}' tavserver 2>/dev/null | grep -q installed; then
	echo "FAIL: tavserver is installed already; this test installs and purges it" >&2
	exit 1
fi

work=$(mktemp -d /tmp/tav-real-install-XXXXXX)
chmod 755 "$work"
arch=$(dpkg --print-architecture)
pidfile=/run/TAVserver/TAVserver.pid
user=tavserver
export DEBIAN_FRONTEND=noninteractive

daemon_pid() { cat "$pidfile" 2>/dev/null || true; }
stop_daemon() {
	pid=$(daemon_pid)
	[ -n "$pid" ] || return 0
	kill -TERM "$pid" 2>/dev/null || true
	for _ in $(seq 100); do
		kill -0 "$pid" 2>/dev/null || break
		sleep 0.1
	done
	kill -KILL "$pid" 2>/dev/null || true
	rm -f "$pidfile"
}
cleanup() {
	status=$?
	set +e
	exec 3>&-
	stop_daemon
	if dpkg-query -W -f='${Status}' tavserver 2>/dev/null | grep -q installed; then
		dpkg --purge tavserver >/dev/null 2>&1 || true
	fi
	if [ "$status" -ne 0 ] && [ -f "$work/daemon.out" ]; then
		echo "---- daemon output ----" >&2
		tail -n 60 "$work/daemon.out" >&2
	fi
	rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mode_of() { stat -c '%U:%G %a' "$1"; }
expect_mode() {
	[ "$(mode_of "$2")" = "$1" ] || fail "$2 is $(mode_of "$2"), not $1"
}

# ---- Two packages: this build, and the same tree rebuilt as a newer version ----
"$here/make_deb.sh" "$build" "$work/v1" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack"; }
newer=${version}+rebuild1
"$here/make_deb.sh" "$build" "$work/v2" -D CPACK_PACKAGE_VERSION="$newer" \
	-D CPACK_DEBIAN_FILE_NAME="tavserver_${newer}_$arch.deb" >>"$work/cpack.log" 2>&1 || fail "cpack (rebuild)"
deb1=$work/v1/tavserver_${version}_$arch.deb
deb2=$work/v2/tavserver_${newer}_$arch.deb

# ---- Install ----
apt-get install -y -qq --no-install-recommends "$deb1" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "install"; }
getent passwd "$user" >/dev/null || fail "no user $user"
if getent group cdrom >/dev/null; then
	id -nG "$user" | tr ' ' '\n' | grep -qx cdrom || fail "$user is not in the group cdrom"
fi
for helper in /usr/bin/REVuvodAzaz /usr/bin/setScheduler /usr/bin/TAVverify /var/TAVserver/bin/cdrecord \
	/var/TAVserver/bin/cdrdao; do
	expect_mode "root:$user 4750" "$helper"
done
cmp -s /usr/bin/wodim /var/TAVserver/bin/cdrecord || fail "the cdrecord copy is not wodim"
expect_mode "root:$user 1770" /etc/TAVserver
expect_mode "root:root 644" /etc/TAVserver/config-root
expect_mode "$user:$user 644" /etc/TAVserver/config
expect_mode "$user:$user 600" /etc/TAVserver/accounts
for dir in /var/spool/TAVserver /var/log/TAVserver /var/TAVserver/projects /var/TAVserver/export /var/TAVserver/sim; do
	expect_mode "$user:$user 750" "$dir"
done
[ "$(readlink /var/TAVserver/bin/mkisofs)" = /usr/bin/genisoimage ] || fail "mkisofs link"
[ "$(readlink /var/TAVserver/bin/readcd)" = /usr/bin/readom ] || fail "readcd link"
man -w TAVserver.conf >/dev/null 2>&1 || fail "man finds no TAVserver.conf(5)"
man -w TAVserver >/dev/null 2>&1 || fail "man finds no TAVserver(8)"
systemd-analyze verify /lib/systemd/system/tavserver.service || fail "systemd-analyze verify"
logrotate --debug /etc/logrotate.d/tavserver >"$work/logrotate-debug.log" 2>&1 ||
	{ cat "$work/logrotate-debug.log" >&2; fail "logrotate rejects its rules"; }
if [ -d /run/systemd/system ]; then
	systemctl is-enabled --quiet tavserver || fail "the unit is not enabled"
	for _ in $(seq 100); do
		systemctl show -p StatusText --value tavserver | grep -q "command connection" && break
		sleep 0.1
	done
	systemctl is-active --quiet tavserver || fail "the service does not run"
	systemctl show -p StatusText --value tavserver | grep -q "command connection" || fail "no STATUS= in systemctl"
	systemctl reload tavserver || fail "systemctl reload"
	systemctl stop tavserver
fi

# ---- The installed daemon on a simulated machine, as the service user ----
port_free() { ! (exec 9<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=$((20000 + $$ % 20000))
while ! port_free "$port"; do port=$((port + 1)); done
sed -i "s/^simulation=.*/simulation=on/; s/^portNo=.*/portNo=$port/; s/^logLevel=.*/logLevel=3/; s/^ejectOnReservation=.*/ejectOnReservation=off/" /etc/TAVserver/config
echo "# edited by the administrator" >>/etc/TAVserver/config
chown "$user:$user" /etc/TAVserver/config
as_user() { runuser -u "$user" -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
as_user tavsim create --speedup=1000 cd >/dev/null || fail "tavsim create"
as_user tavsim insert 0 CD-R >/dev/null || fail "tavsim insert"

start_daemon() {
	install -d -o "$user" -g "$user" /run/TAVserver
	# wodim locks its buffer in memory; the unit raises the limit for it
	# (LimitMEMLOCK), which a container's root may not: a 1 MB buffer
	# (wodim's own CDR_FIFOSIZE) stays below the usual 8 MB.
	(
		exec runuser -u "$user" -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin pidFile="$pidfile" \
			CDR_FIFOSIZE=1m TAVserverWaitForCDSeconds=30 /usr/sbin/TAVserver --fg
	) >>"$work/daemon.out" 2>&1 &
	for _ in $(seq 300); do
		port_free "$port" || return 0
		sleep 0.1
	done
	fail "the daemon does not listen on $port"
}

# The command protocol by hand: "TAVP", then commands, each up to its final
# line.
final=""
open_connection() {
	exec 3<>"/dev/tcp/127.0.0.1/$port" || fail "cannot connect"
	printf 'TAVP\n' >&3
	read_reply 20 || fail "no greeting"
	[ "$final" = "OK connected" ] || fail "greeting ends with '$final'"
}
read_reply() {
	while IFS= read -r -t "$1" line <&3; do
		echo "$line" >>"$work/protocol.log"
		case "$line" in
		"OK "* | "ERR "*) final=$line; return 0 ;;
		esac
	done
	final=""
	return 1
}
command_reply() {
	printf '%s\n' "$1" >&3
	read_reply "${2:-20}" || fail "no reply to $1"
}

start_daemon
expect_mode "$user:$user 600" /etc/TAVserver/password
expect_mode "$user:$user 600" /var/log/TAVserver/log

mkdir -p "$work/disc"
printf 'hello\n' >"$work/disc/hello.txt"
if command -v tav >/dev/null; then
	status=0
	tav --server "localhost:$port" --plain burn "$work/disc" >"$work/tav.out" 2>&1 || status=$?
	[ "$status" -eq 0 ] || { cat "$work/tav.out" >&2; fail "tav burn ended with status $status"; }
else
	open_connection
	command_reply "newSession MYDISC"
	[ "${final#OK}" != "$final" ] || fail "newSession: $final"
	printf 'putFile hello.txt 6 644 0\nhello\n' >&3
	read_reply 20 || fail "no reply to putFile"
	[ "${final#OK}" != "$final" ] || fail "putFile: $final"
	command_reply burnSession 180
	[ "$final" = "OK cdrecord success" ] || fail "burnSession: $final"
	exec 3>&-
fi
install -d -o "$user" "$work/out"
as_user tavsim extract 0 "$work/out/disc.iso" >/dev/null || fail "tavsim extract"
isoinfo -R -f -i "$work/out/disc.iso" | grep -qx /hello.txt || fail "the disc holds no hello.txt"
grep -q "OK" /var/log/TAVserver/sessions || fail "no history line"

# Log rotation: the daemon reopens its log on the signal logrotate sends.
logrotate -f -s "$work/logrotate.state" /etc/logrotate.d/tavserver || fail "logrotate"
[ -f /var/log/TAVserver/log.1 ] || fail "the log was not rotated"
for _ in $(seq 50); do
	grep -q "sigHupHandler: reopening the log file" /var/log/TAVserver/log.1 && break
	sleep 0.1
done
grep -q "sigHupHandler: reopening the log file" /var/log/TAVserver/log.1 || fail "no SIGHUP after the rotation"
kill -USR1 "$(daemon_pid)"
for _ in $(seq 50); do
	grep -q "sigUsr1Handler: reloading the configuration" /var/log/TAVserver/log 2>/dev/null && break
	sleep 0.1
done
grep -q "sigUsr1Handler: reloading the configuration" /var/log/TAVserver/log ||
	fail "the reopened log does not go on, or USR1 did not reload"
expect_mode "$user:$user 600" /var/log/TAVserver/log
stop_daemon

# ---- Upgrade by a rebuilt package, then the same package once more ----
cp /etc/TAVserver/config "$work/config.edited"
dpkg -i "$deb2" </dev/null >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "upgrade"; }
[ "$(dpkg-query -W -f='${Version}' tavserver)" = "$newer" ] || fail "not upgraded"
cmp -s "$work/config.edited" /etc/TAVserver/config || fail "the upgrade changed the edited configuration"
dpkg -i "$deb2" </dev/null >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "second install"; }
cmp -s "$work/config.edited" /etc/TAVserver/config || fail "the second install changed the configuration"
expect_mode "root:$user 4750" /usr/bin/REVuvodAzaz
expect_mode "root:$user 4750" /var/TAVserver/bin/cdrecord
[ "$(ls /var/TAVserver/bin | tr '\n' ' ')" = "cdrdao cdrecord mkisofs readcd " ] ||
	fail "stray files in /var/TAVserver/bin: $(ls /var/TAVserver/bin)"
stray=$(find /etc/TAVserver /etc/logrotate.d /etc/pam.d -name '*.dpkg-*' -o -name '*.new' -o -name '*.tmp*')
[ -z "$stray" ] || fail "stray files: $stray"
if [ -d /run/systemd/system ]; then systemctl stop tavserver; fi
start_daemon
open_connection
exec 3>&-
stop_daemon

# ---- Remove keeps the configuration; purge leaves nothing ----
uid=$(id -u "$user")
dpkg --remove tavserver >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "remove"; }
[ ! -e /usr/sbin/TAVserver ] || fail "remove left the daemon"
[ ! -e /var/TAVserver/bin/cdrecord ] || fail "remove left the cdrecord copy"
cmp -s "$work/config.edited" /etc/TAVserver/config || fail "remove took the configuration"
dpkg --purge tavserver >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "purge"; }
for path in /etc/TAVserver /var/spool/TAVserver /var/log/TAVserver /var/TAVserver /run/TAVserver \
	/etc/logrotate.d/tavserver /etc/pam.d/tavserver /lib/systemd/system/tavserver.service \
	/usr/bin/REVuvodAzaz /usr/bin/tavsim /usr/share/man/man5/TAVserver.conf.5.gz /usr/share/doc/tavserver; do
	[ ! -e "$path" ] && [ ! -L "$path" ] || fail "purge left $path"
done
! getent passwd "$user" >/dev/null || fail "purge left the user"
! getent group "$user" >/dev/null || fail "purge left the group"
if dpkg-statoverride --list | grep -q 'REVuvodAzaz\|setScheduler\|TAVverify'; then fail "purge left statoverrides"; fi
for status in /proc/[0-9]*/status; do
	if awk -v uid="$uid" '$1 == "Uid:" && $2 == uid { found = 1 } END { exit !found }' "$status" 2>/dev/null; then
		fail "a process of the service user still runs: $status"
	fi
done
echo "installed, served, upgraded, removed and purged"
