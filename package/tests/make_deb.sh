#!/bin/sh
# Builds the Debian package of a configured and built tree into a directory.
#   make_deb.sh BUILD-DIR OUT-DIR [CPACK-OPTION...]
set -e
build=$(cd "$1" && pwd)
out=$2
shift 2
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" "$@"
rm -rf "$out/_CPack_Packages"
