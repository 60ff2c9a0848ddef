#!/bin/sh
# Runs the suite on the sample tables. Argument: the directory of the programs.
# Programs that change tables work on copies in a scratch directory.
set -u
bin=$(cd "${1:-build/bin}" && pwd) || exit 1
here=$(cd "$(dirname "$0")" && pwd)
cd "$here" || exit 1

show() {
    printf '\n$'
    for arg; do
        case $arg in
        *[!A-Za-z0-9./_-]* | '') printf " '%s'" "$arg" ;;
        *) printf ' %s' "$arg" ;;
        esac
    done
    printf '\n'
    "$@" 2>&1
    printf '[exit status %d]\n' "$?"
}

show "$bin/dbstruct" -v people.dbf
show "$bin/dbstruct" orders.dbf staff.dbf empty.dbf
show "$bin/dbtally" people.dbf orders.dbf staff.dbf empty.dbf
show "$bin/dbtally" missing.dbf people.dbf

show "$bin/dbfind" -i smith people.dbf orders.dbf
show "$bin/dbfind" -c Widget orders.dbf people.dbf
show "$bin/dbregex" '19[56][0-9]' people.dbf
show "$bin/dbregex" -c -l 'SMITH\|Jones' people.dbf orders.dbf staff.dbf
show "$bin/dbregex" -F '|' '^Sales' staff.dbf
show "$bin/dbregex" 'a\(' people.dbf

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
cp staff.dbf people.dbf orders.dbf "$scratch"
cd "$scratch" || exit 1
show "$bin/dbpack" -v staff.dbf people.dbf
show "$bin/dbtally" staff.dbf
printf 'xny' > answers
printf '\n$ %s < answers  (keys x, n, y)\n' "$bin/dbzap people.dbf orders.dbf"
"$bin/dbzap" people.dbf orders.dbf < answers
printf '[exit status %d]\n' "$?"
show "$bin/dbtally" people.dbf orders.dbf
