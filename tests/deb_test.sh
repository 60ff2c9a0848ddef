#!/bin/bash
# Builds the Debian package of the build directory (cpack needs dpkg-dev and
# file to find the dependencies) and looks inside it: the programs, the man
# pages and the completion are there, the control fields are filled, and the
# packed programs run.
# Arguments: cpack, the build directory, the project version, then the
# programs that were built.
set -u
export LC_ALL=C
cpack=$1
build=$2
version=$3
shift 3
programs=("$@")

for tool in dpkg-deb dpkg-shlibdeps file objdump; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed"; exit 77; }
done

. "$(dirname "$0")/support/checks.sh"
(cd "$scratch" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out") \
    >"$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log"
    echo "FAIL: cpack -G DEB failed"
    exit 1
}
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || {
    ls -l "$scratch/out"
    echo "FAIL: cpack made no single .deb"
    exit 1
}
deb=${debs[0]}

contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
has() {
    grep -qx "$1" <<<"$contents" || fail "the package lacks $1"
}
for prog in "${programs[@]}"; do
    has "./usr/bin/$prog"
done
for prog in dbregex dbfind dbzap dbpack dbtally dbstruct; do
    has "./usr/share/man/man1/$prog.1.gz"
    has "./usr/share/bash-completion/completions/$prog"
done

field() {
    dpkg-deb -f "$deb" "$1"
}
[ "$(field Package)" = dbtools ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
# The packed programs are the built ones and run.
dpkg-deb -x "$deb" "$scratch/root"

# dpkg-shlibdeps found the C run-time library, and the C++ one exactly when
# a packed program loads it (all but the sanitizer builds carry their own).
grep -q 'libc6' <<<"$(field Depends)" || fail "Depends '$(field Depends)' lacks libc6"
needs_cxx=0
for prog in "${programs[@]}"; do
    objdump -p "$scratch/root/usr/bin/$prog" | grep -q 'NEEDED *libstdc++' && needs_cxx=1
done
if [ $needs_cxx -eq 1 ]; then
    grep -q 'libstdc++6' <<<"$(field Depends)" || fail "Depends '$(field Depends)' lacks libstdc++6"
else
    grep -q 'libstdc++6' <<<"$(field Depends)" && fail "Depends '$(field Depends)' names libstdc++6, which no program loads"
fi
for prog in "${programs[@]}"; do
    "$scratch/root/usr/bin/$prog" -h 2>"$scratch/help"
    status=$?
    [ $status -eq 1 ] || fail "packed $prog -h ended with $status"
    grep -q "^usage: $prog " "$scratch/help" || fail "packed $prog -h shows no usage line"
done
zcat "$scratch/root/usr/share/man/man1/dbregex.1.gz" | cmp -s - "$(dirname "$0")/../man/dbregex.1" ||
    fail "the packed dbregex.1.gz is not man/dbregex.1"

finish deb
