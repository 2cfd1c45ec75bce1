#!/bin/sh
# The project's install rules into a DESTDIR: every file where the layout
# says with its mode (the set-user-id helpers 4750, nothing world-writable),
# the links, the web root, the manual pages (every one renders without a
# warning, the configuration's page names every item of the key table) and
# the unit as systemd reads it.
#   install_test.sh BUILD-DIR SOURCE-DIR WITH-TAV(0|1)
set -e
build=$1 source=$2 with_tav=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/tav-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
dest=$work/root
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$dest cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 || {
	cat "$work/install.log" >&2
	fail "cmake --install failed"
}

# The file list, with the client's files once the client is part of the build.
cp "$here/expected_tree" "$work/expected"
if [ "$with_tav" = 1 ]; then
	echo "f 755 usr/bin/tav" >>"$work/expected"
fi
if [ -f "$source/client/tav.1" ]; then
	echo "f 644 usr/share/man/man1/tav.1.gz" >>"$work/expected"
fi
LC_ALL=C sort -k3 "$work/expected" -o "$work/expected"
"$here/list_tree.sh" "$dest" | LC_ALL=C sort -k3 >"$work/actual"
diff -u "$work/expected" "$work/actual" || fail "the installed tree differs from package/tests/expected_tree"

# The web root as shipped, plain files and directories only.
diff -r "$source/web/root" "$dest/var/TAVserver/http" || fail "the web root differs from web/root"
odd=$(find "$dest/var/TAVserver/http" \( -type f ! -perm 644 \) -o \( -type d ! -perm 755 \) -o -type l)
[ -z "$odd" ] || fail "web root entries with other modes: $odd"
writable=$(find "$dest" ! -type l -perm -o+w)
[ -z "$writable" ] || fail "world-writable: $writable"

# Every page renders without a warning; every link names a page.
for page in $(find "$dest/usr/share/man" -name '*.gz'); do
	if [ -L "$page" ]; then
		[ -f "$(dirname "$page")/$(readlink "$page")" ] || fail "$page links to nothing"
		continue
	fi
	warnings=$(zcat "$page" | groff -ww -man -Tutf8 -z 2>&1)
	[ -z "$warnings" ] || fail "groff on $page: $warnings"
	warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
	[ -z "$warnings" ] || fail "man -l $page: $warnings"
done

# The configuration's page lists every item of the key table, each as an
# entry of its own.
zcat "$dest/usr/share/man/man5/TAVserver.conf.5.gz" | groff -man -Tascii 2>/dev/null | sed 's/.\x08//g' >"$work/conf.txt"
count=0
for key in $("$build/config/tav-config-docs" keys); do
	awk -v tag="       $key " 'index($0, tag) == 1 { found = 1 } END { exit !found }' "$work/conf.txt" ||
		fail "TAVserver.conf(5) has no entry for $key"
	count=$((count + 1))
done
[ "$count" -gt 80 ] || fail "the key table gave only $count keys"

# The unit as systemd reads it, with the daemon and the pages of this tree.
mkdir "$work/unit"
sed "s|/usr/sbin/TAVserver|$dest/usr/sbin/TAVserver|" "$dest/lib/systemd/system/tavserver.service" \
	>"$work/unit/tavserver.service"
MANPATH=$dest/usr/share/man systemd-analyze verify "$work/unit/tavserver.service" ||
	fail "systemd-analyze verify found faults in tavserver.service"
echo "install tree, pages and unit as expected"
