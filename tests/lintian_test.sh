#!/bin/bash
# Builds the Debian package of the build directory and has lintian check it:
# no error and no warning.
# Arguments: cpack, the build directory.
set -u
export LC_ALL=C
cpack=$1
build=$2

for tool in lintian dpkg-deb dpkg-shlibdeps file; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed"; exit 77; }
done

. "$(dirname "$0")/support/checks.sh"
. "$(dirname "$0")/support/package.sh"
build_package "$cpack" "$build"

# --allow-root: CI runs as root; lintian only unpacks the package.
lintian --allow-root --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1
status=$?
cat "$scratch/lintian.log"
[ $status -eq 0 ] || fail "lintian ended with status $status"
finish lintian
