#!/bin/bash
# A read the system fails (EIO, injected by strace into one read of the
# table's file well past its first blocks, or into the pack's read of its
# records) is never taken for the table's end: each program that reads
# records warns "cannot read `name': Input/output error", prints no count or
# name line for that table, goes on with the next one and ends with status
# 5; dbpack refuses and leaves the table as it was.
# Arguments: the directory of the programs, make_read_table.
set -u
export LC_ALL=C
# LeakSanitizer cannot run under a tracer (the other tests look for leaks).
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
bindir=$1
make_read_table=$2
command -v strace >/dev/null 2>&1 || { echo "strace is not installed"; exit 77; }

. "$(dirname "$0")/support/checks.sh"
cd "$scratch" || exit 1

# Fault injection needs a strace that may trace its child (ptrace).
if ! out=$(strace -o /dev/null -qq -e trace=read -e inject=read:error=EIO:when=1000 true 2>&1); then
    echo "strace cannot trace here (no ptrace permission?): $out"
    exit 77
fi

readonly RECORDS=2000       # about 20 blocks of 4096 bytes
readonly FAILING_READ=10    # of the table's file: a few at the open, then its blocks
"$make_read_table" t.dbf "$RECORDS" || { fail "make_read_table failed"; finish read_errors; }
cp t.dbf ok.dbf
cp t.dbf before.dbf
table=$scratch/t.dbf

# Runs a program with read number n of the table's file (not ok.dbf) failing
# with EIO; sets out, err and status.
with_failing() {
    local syscall=$1 n=$2
    shift 2
    out=$(strace -o /dev/null -qq -P "$table" -e trace="$syscall" -e inject="$syscall":error=EIO:when="$n" \
        "$bindir/$1" "${@:2}" 2>err.txt)
    status=$?
    err=$(cat err.txt)
}

# Checks the run: its output, its messages and its status.
expect() {
    local name=$1 want_out=$2 want_err=$3 want_status=$4
    [ "$out" = "$want_out" ] || fail "$name: output '$out', not '$want_out'"
    [ "$err" = "$want_err" ] || fail "$name: messages '$err', not '$want_err'"
    [ "$status" = "$want_status" ] || fail "$name: status $status, not $want_status"
}

unreadable() { echo "$1: cannot read \`t.dbf': Input/output error"; }
undeleted=$((RECORDS - (RECORDS - 1) / 4))
tally_line=$(printf '%-13s  %5ld  (%5ld)' ok.dbf: "$RECORDS" "$undeleted")
needle="ok.dbf($RECORDS)= NEEDLE"

with_failing read "$FAILING_READ" dbtally t.dbf ok.dbf
expect "dbtally" "$tally_line" "$(unreadable dbtally)" 5
for program in dbfind dbregex; do
    with_failing read "$FAILING_READ" "$program" -c NEEDLE t.dbf ok.dbf
    expect "$program -c" "ok.dbf: 1" "$(unreadable "$program")" 5
    with_failing read "$FAILING_READ" "$program" -l NEEDLE t.dbf ok.dbf
    expect "$program -l" "ok.dbf" "$(unreadable "$program")" 5
    with_failing read "$FAILING_READ" "$program" NEEDLE t.dbf ok.dbf
    expect "$program" "$needle" "$(unreadable "$program")" 5
    with_failing read "$FAILING_READ" "$program" -c ABSENT t.dbf
    expect "$program -c, nothing found" "" "$(unreadable "$program")" 5
done

# Traced without a failure, every table gets its line.
out=$(strace -o /dev/null -qq -P "$table" -e trace=read "$bindir/dbfind" -c NEEDLE t.dbf ok.dbf 2>err.txt)
status=$?
err=$(cat err.txt)
expect "dbfind -c, no failure" "$(printf 't.dbf: 1\nok.dbf: 1')" "" 0

with_failing pread64 1 dbpack -v t.dbf
expect "dbpack" "$(printf '%-13s\t%ld -> %ld' t.dbf: "$RECORDS" -1)" \
    "dbpack: cannot pack \`t.dbf': cannot read the table: Input/output error" 5
cmp -s t.dbf before.dbf || fail "dbpack: the table changed"
[ "$(ls)" = "$(printf '%s\n' before.dbf err.txt ok.dbf t.dbf)" ] || fail "dbpack left: $(ls | tr '\n' ' ')"

finish read_errors
