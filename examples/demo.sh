#!/bin/sh
# Runs the suite on the sample tables. Argument: the directory of the programs.
# Programs that change tables work on copies in a scratch directory.
set -u
bin=$(cd "${1:-build/bin}" && pwd) || exit 1
here=$(cd "$(dirname "$0")" && pwd)
cd "$here" || exit 1
# The programs by name, as a user types them.
PATH=$bin:$PATH
export PATH

# Shows the command as typed, runs it, and shows its exit status.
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

# A comment line for each argument.
note() {
    printf '\n'
    printf '# %s\n' "$@"
}

show dbstruct -v people.dbf
show dbstruct orders.dbf staff.dbf empty.dbf
show dbtally people.dbf orders.dbf staff.dbf empty.dbf
show dbtally missing.dbf people.dbf

show dbfind -i smith people.dbf orders.dbf
show dbfind -c Widget orders.dbf people.dbf
show dbfind -- -1 ledger.dbf
show dbregex '19[56][0-9]' people.dbf
show dbregex -c -l 'SMITH\|Jones' people.dbf orders.dbf staff.dbf
show dbregex 'a\(' people.dbf

note "Records marked deleted are searched and listed like the others:" \
    "staff.dbf holds 5 records, 2 of them deleted (Dawson and Fisher)."
show dbregex -F '|' '^Sales' staff.dbf
show dbfind -c '' staff.dbf

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
cp staff.dbf people.dbf orders.dbf "$scratch"
cd "$scratch" || exit 1
note "On copies: pack, then only the undeleted records are left to find."
show dbpack -v staff.dbf people.dbf
show dbtally staff.dbf
show dbregex -F '|' '^Sales' staff.dbf
printf 'xny' > answers
note "Keys x (ignored), n and y answer the questions; in a file the carriage" \
    "return before each result shows as ^M."
printf '\n$ dbzap people.dbf orders.dbf < answers > zap.log\n'
dbzap people.dbf orders.dbf < answers > zap.log
printf '[exit status %d]\n' "$?"
show cat -v zap.log
show dbtally people.dbf orders.dbf
