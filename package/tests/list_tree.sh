#!/bin/sh
# Lists an installed tree the way the package tests compare it: one line per
# entry, "d MODE PATH", "f MODE PATH" or "l PATH -> TARGET", sorted; the
# shipped web root below var/TAVserver/http is left to its own comparison.
#   list_tree.sh ROOT
set -e
cd "$1"
find . -mindepth 1 ! -path './var/TAVserver/http/*' | sed 's|^\./||' | LC_ALL=C sort | while read -r path; do
	if [ -L "$path" ]; then
		echo "l $path -> $(readlink "$path")"
	elif [ -d "$path" ]; then
		echo "d $(stat -c %a "$path") $path"
	else
		echo "f $(stat -c %a "$path") $path"
	fi
done
