#!/bin/sh
# The Debian package as CPack makes it from the install rules: its control
# data (name, version, dependencies, conffiles, maintainer scripts), its
# files (the same tree as the install, all root's), and Debian's checker
# lintian with no error and no warning that is not overridden with a reason.
#   deb_test.sh BUILD-DIR SOURCE-DIR VERSION WITH-TAV(0|1)
set -e
build=$1 source=$2 version=$3 with_tav=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/tav-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$here/make_deb.sh" "$build" "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$work/tavserver_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = tavserver ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
depends=$(field Depends)
for tool in adduser wodim genisoimage growisofs dvd+rw-tools cdrdao sox mpg123 vorbis-tools libsystemd0 libpam0g; do
	echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$tool" || fail "Depends lacks $tool: $depends"
done
field Recommends | grep -q 'mailx' || fail "Recommends lacks the mail program: $(field Recommends)"
dpkg-deb --info "$deb" >/dev/null

dpkg-deb --control "$deb" "$work/control"
diff -u "$source/package/debian/conffiles" "$work/control/conffiles" || fail "conffiles differ"
for script in postinst prerm postrm; do
	[ -x "$work/control/$script" ] || fail "$script missing or not executable"
	sh -n "$work/control/$script" || fail "$script is no valid shell script"
done
grep -qx 'interest-noawait /usr/bin/wodim' "$work/control/triggers" || fail "no trigger on wodim"

# Every file belongs to root; the tree is the install's, modes read from the
# archive itself (an extraction by an ordinary user would drop the
# set-user-id bits).
others=$(dpkg-deb --contents "$deb" | awk '$2 != "root/root" { print $NF }')
[ -z "$others" ] || fail "not root's: $others"
dpkg-deb --contents "$deb" | awk '
	function mode(p,   m, i, c, bits, special) {
		m = 0; special = 0
		for (i = 2; i <= 10; i++) {
			c = substr(p, i, 1)
			bits = (c != "-" && c != "S" && c != "T")
			m = m * 2 + bits
			if (i == 4 && (c == "s" || c == "S")) special += 4
			if (i == 7 && (c == "s" || c == "S")) special += 2
			if (i == 10 && (c == "t" || c == "T")) special += 1
		}
		return sprintf("%o", special * 512 + m)
	}
	{
		path = $6; sub(/^\.\//, "", path); sub(/\/$/, "", path)
		if (path == "" || path ~ /^var\/TAVserver\/http\//) next
		kind = substr($1, 1, 1)
		if (kind == "l") print "l " path " -> " $8
		else if (kind == "d") print "d " mode($1) " " path
		else print "f " mode($1) " " path
	}' | LC_ALL=C sort -k3 >"$work/actual"
dpkg-deb --extract "$deb" "$work/tree"
cp "$here/expected_tree" "$work/expected"
[ "$with_tav" = 1 ] && echo "f 755 usr/bin/tav" >>"$work/expected"
[ -f "$source/client/tav.1" ] && echo "f 644 usr/share/man/man1/tav.1.gz" >>"$work/expected"
LC_ALL=C sort -k3 "$work/expected" -o "$work/expected"
diff -u "$work/expected" "$work/actual" || fail "the package's files differ from package/tests/expected_tree"
for binary in usr/sbin/TAVserver usr/bin/REVuvodAzaz usr/bin/tavsim; do
	file "$work/tree/$binary" 2>/dev/null | grep -q 'not stripped' && fail "$binary is not stripped"
done

lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || {
	cat "$work/lintian.log" >&2
	fail "lintian found errors or warnings"
}
echo "package $deb as expected"
