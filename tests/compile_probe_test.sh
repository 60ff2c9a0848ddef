#!/bin/bash
# Where dbregex cannot start the child that measures the library's compile
# (every clone fails with EAGAIN, injected by strace), the estimate decides:
# a pattern it finds costly is refused, one it finds cheap is compiled. The
# patterns have back-references, so that the library must compile them.
# Argument: the directory of the programs.
set -u
export LC_ALL=C
# LeakSanitizer cannot run under a tracer (the other tests look for leaks).
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
bindir=$1
command -v strace >/dev/null 2>&1 || { echo "strace is not installed"; exit 77; }

. "$(dirname "$0")/support/checks.sh"
cd "$scratch" || exit 1

if ! out=$(strace -o /dev/null -qq -e trace=clone,clone3 -e inject=clone,clone3:error=EAGAIN true 2>&1); then
    echo "strace cannot trace here (no ptrace permission?): $out"
    exit 77
fi

# Costly by the estimate, cheap to compile; and the same measured cheap
# (500 words and a reference).
costly='\(\>$\'"'"'\)+\(y\)\1\|\(L\)\3'
words='\(E'
for i in $(seq 0 499); do words="$words\\|W$i"; done
words="$words\\)\\1"
missing="dbregex: cannot open \`missing.dbf'"
too_big="dbregex: Regular expression too big"

# Runs dbregex -c on the pattern and a table that is not there, the
# child's start failing when the first argument is "failing"; sets out,
# err and status.
run() {
    if [ "$1" = failing ]; then
        out=$(strace -o /dev/null -qq -e trace=clone,clone3 -e inject=clone,clone3:error=EAGAIN \
            "$bindir/dbregex" -c "$2" missing.dbf 2>err.txt)
    else
        out=$("$bindir/dbregex" -c "$2" missing.dbf 2>err.txt)
    fi
    status=$?
    err=$(cat err.txt)
}

# Checks the run: its output, its messages and its status.
expect() {
    local name=$1 want_err=$2 want_status=$3
    [ -z "$out" ] || fail "$name: output '$out'"
    [ "$err" = "$want_err" ] || fail "$name: messages '$err', not '$want_err'"
    [ "$status" = "$want_status" ] || fail "$name: status $status, not $want_status"
}

run measured "$costly"
expect "measured, costly by the estimate" "$missing" 3
run failing "$costly"
expect "not measured, costly by the estimate" "$too_big" 4
run failing "$words"
expect "not measured, cheap by the estimate" "$missing" 3

finish compile_probe
