#!/bin/bash
# Installs the build into a scratch prefix and uses what was installed: the
# programs, the man pages, the bash completion and the documents.
# Arguments: cmake, the build directory, the sample-table directory, then
# the programs that were built.
set -u
export LC_ALL=C
cmake=$1
build=$2
samples=$3
shift 3
programs=("$@")

. "$(dirname "$0")/support/checks.sh"
prefix=$scratch/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || {
    cat "$scratch/install.log"
    echo "FAIL: cmake --install failed"
    exit 1
}

for prog in "${programs[@]}"; do
    [ -x "$prefix/bin/$prog" ] || fail "$prog is not installed in bin"
done
for prog in dbregex dbfind dbzap dbpack dbtally dbstruct; do
    page=$prefix/share/man/man1/$prog.1.gz
    gzip -t "$page" 2>/dev/null || fail "$prog.1.gz is missing or not gzip"
    [ -f "$prefix/share/bash-completion/completions/$prog" ] ||
        fail "no bash completion for $prog"
done

# The licence and NEWS; the Debian documents are the package's alone.
doc=$prefix/share/doc/dbtools
cmp -s "$doc/LICENSE" "$samples/../LICENSE" || fail "LICENSE is not installed in share/doc/dbtools"
zcat "$doc/changelog.gz" 2>/dev/null | cmp -s - "$samples/../NEWS" || fail "changelog.gz is not NEWS"
for file in copyright changelog.Debian.gz; do
    [ -e "$doc/$file" ] && fail "a plain install holds the package's $file"
done

# An installed program at work, away from the build tree.
cp "$samples/people.dbf" "$scratch/people.dbf"
out=$(cd "$scratch" && "$prefix/bin/dbtally" people.dbf)
[ "$out" = "people.dbf:        6  (    6)" ] || fail "installed dbtally printed '$out'"

# An installed page, by file and by name.
if command -v man >/dev/null 2>&1; then
    text=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/dbtally.1.gz" 2>"$scratch/warnings")
    [ -s "$scratch/warnings" ] && fail "man -l warns: $(cat "$scratch/warnings")"
    grep -q 'dbtally - count the records of dBase III tables' <<<"$text" ||
        fail "man -l on the installed dbtally.1.gz shows no NAME line"
    text=$(MANPATH=$prefix/share/man MANWIDTH=80 man dbstruct 2>/dev/null)
    grep -q 'dbstruct - list the fields of dBase III tables' <<<"$text" ||
        fail "man finds no dbstruct page under the prefix"
else
    echo "man is not installed: pages not rendered"
fi

# The installed completion: COMPREPLY for the words typed so far, the last
# one being completed, in a directory with tables of every case.
mkdir "$scratch/tables" "$scratch/tables/sub.d"
touch "$scratch/tables/"{a.dbf,B.DBF,c.Dbf,-x.dbf,"two words.dbf",notes.txt,dbf} "$scratch/tables/sub.d/"{Y.DBF,y.txt}
complete_words() {
    local prog=$1
    shift
    (
        cd "$scratch/tables" || exit 1
        # shellcheck disable=SC1090
        source "$prefix/share/bash-completion/completions/$prog"
        COMP_WORDS=("$prog" "$@")
        COMP_CWORD=$#
        _dbtools "$prog" 2>/dev/null
        [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' '
    )
}
expect_completion() {
    local want=$1
    shift
    local got
    got=$(complete_words "$@")
    [ "$got" = "$want" ] || fail "completing '$*': got '$got', want '$want'"
}
expect_completion "-F -c -h -i -l -v " dbregex -
expect_completion "-c " dbfind -c
expect_completion "-h -s " dbzap -
expect_completion "-h -v " dbpack -
expect_completion "-h " dbtally -
expect_completion "-h -v " dbstruct -
expect_completion "-x.dbf B.DBF a.dbf c.Dbf sub.d two words.dbf " dbstruct ""
expect_completion "-x.dbf B.DBF a.dbf c.Dbf sub.d two words.dbf " dbpack -v ""
expect_completion "a.dbf " dbtally a
expect_completion "two words.dbf " dbtally t
expect_completion "B.DBF " dbtally b
expect_completion "a.dbf " dbtally A
expect_completion "c.Dbf " dbpack -v C.D
expect_completion "sub.d " dbtally S
expect_completion "sub.d/Y.DBF " dbtally sub.d/y
expect_completion "" dbtally z
expect_completion "" dbregex ""
expect_completion "" dbfind -i -F ""
expect_completion "-x.dbf B.DBF a.dbf c.Dbf sub.d two words.dbf " dbregex -F , '^S' ""
expect_completion "-x.dbf B.DBF a.dbf c.Dbf sub.d two words.dbf " dbfind -iF : SMITH ""
expect_completion "-x.dbf " dbtally -- -
expect_completion "" dbfind -- -x

finish install
