#!/bin/bash
# Builds the Debian package of the build directory and looks inside it: the
# programs, the man pages, the completion and the documents are there, the
# control fields are filled, and the packed programs run.
# Arguments: cpack, the build directory, the project version, then the
# programs that were built.
set -u
export LC_ALL=C
cpack=$1
build=$2
version=$3
shift 3
programs=("$@")

for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file objdump; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed"; exit 77; }
done

. "$(dirname "$0")/support/checks.sh"
. "$(dirname "$0")/support/package.sh"
build_package "$cpack" "$build"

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

# The documents Debian asks for, and no second copy of the licence.
doc=./usr/share/doc/dbtools
for file in copyright changelog.gz changelog.Debian.gz; do
    has "$doc/$file"
done
grep -qx "$doc/LICENSE" <<<"$contents" && fail "the package holds LICENSE beside its copyright file"

field() {
    dpkg-deb -f "$deb" "$1"
}
[ "$(field Package)" = dbtools ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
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

grep -qx 'bash-completion' <<<"$(field Recommends)" ||
    fail "Recommends is '$(field Recommends)', not bash-completion"

# The copyright file is LICENSE in the machine-readable format; both
# changelogs are NEWS, the Debian one signed by the package's maintainer.
source_dir=$(dirname "$0")/..
copyright=$scratch/root/usr/share/doc/dbtools/copyright
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright does not start with the format line"
grep -qx 'Copyright: 2026 the dbtools authors' "$copyright" || fail "copyright names no holder"
sed -n '/^License: Expat$/,$ { /^License:/d; s/^ //; s/^\.$//; p; }' "$copyright" |
    cmp -s - "$source_dir/LICENSE" || fail "the licence in copyright is not LICENSE"
zcat "$scratch/root/usr/share/doc/dbtools/changelog.gz" | cmp -s - "$source_dir/NEWS" ||
    fail "changelog.gz is not NEWS"
zcat "$scratch/root/usr/share/doc/dbtools/changelog.Debian.gz" >"$scratch/changelog"
parsed() {
    dpkg-parsechangelog -l "$scratch/changelog" -S "$1" 2>&1
}
[ "$(parsed Version)" = "$version" ] || fail "changelog.Debian's version is '$(parsed Version)'"
[ "$(parsed Maintainer)" = "$(field Maintainer)" ] ||
    fail "changelog.Debian is signed by '$(parsed Maintainer)', not the maintainer"
grep -q 'First release' <<<"$(parsed Changes)" || fail "changelog.Debian lacks the items of NEWS"


# The packed programs are the built ones and run.
for prog in "${programs[@]}"; do
    "$scratch/root/usr/bin/$prog" -h 2>"$scratch/help"
    status=$?
    [ $status -eq 1 ] || fail "packed $prog -h ended with $status"
    grep -q "^usage: $prog " "$scratch/help" || fail "packed $prog -h shows no usage line"
done
zcat "$scratch/root/usr/share/man/man1/dbregex.1.gz" | cmp -s - "$(dirname "$0")/../man/dbregex.1" ||
    fail "the packed dbregex.1.gz is not man/dbregex.1"

finish deb
