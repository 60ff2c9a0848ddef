#!/bin/sh
# Runs the suite on the sample tables. Argument: the directory of the programs.
# Programs that change tables work on copies in a scratch directory.
set -u
bin=$(cd "${1:-build/bin}" && pwd) || exit 1
here=$(cd "$(dirname "$0")" && pwd)
cd "$here" || exit 1

show() {
    printf '\n$ %s\n' "$*"
    "$@"
    printf '[exit status %d]\n' "$?"
}

show "$bin/dbstruct" -v people.dbf
show "$bin/dbstruct" orders.dbf staff.dbf empty.dbf
show "$bin/dbtally" people.dbf orders.dbf staff.dbf empty.dbf
show "$bin/dbtally" missing.dbf
