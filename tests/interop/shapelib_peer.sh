#!/bin/bash
# Tables written by shapelib's dbfcreate and dbfadd, read by the suite; after
# dbpack and dbzap -s (when built) shapelib reads them again and adds to them.
# Argument: the directory of the programs. Exits 77 (skipped) without
# shapelib's tools or the suite's reading programs.
set -u
export LC_ALL=C
bindir=$(cd "$1" && pwd) || exit 1

for tool in dbfcreate dbfadd dbfdump dbfinfo; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool (shapelib) is not installed"; exit 77; }
done
for prog in dbstruct dbtally; do
    [ -x "$bindir/$prog" ] || { echo "$prog is not built"; exit 77; }
done
built() {
    [ -x "$bindir/$1" ] || { echo "$1 is not built: its checks are left out"; return 1; }
}

. "$(dirname "$0")/../support/checks.sh"
cd "$scratch" || exit 1

# Runs a program of the suite and compares its stdout, stderr and status.
expect() {
    local want_out=$1 want_status=$2 prog=$3
    shift 3
    local out err status
    out=$("$bindir/$prog" "$@" 2>"$scratch/stderr")
    status=$?
    err=$(cat "$scratch/stderr")
    [ "$out" = "$want_out" ] && [ "$status" -eq "$want_status" ] && [ -z "$err" ] ||
        fail "$prog $*: got status $status, stdout '$out', stderr '$err'; wanted status $want_status, stdout '$want_out'"
}

make_table() {
    rm -f "$1"
    dbfcreate "$1" -s NAME 12 -s CITY 10 -n AGE 3 0 -n PRICE 8 2 &&
        dbfadd "$1" SMITH Leeds 42 3.5 &&
        dbfadd "$1" "O NEIL" Cork 71 100.5 &&
        dbfadd "$1" Jones "" 7 12.25 || fail "shapelib could not write $1"
}
structure='NAME        C        12         0
CITY        C        10         0
AGE         N         3         0
PRICE       N         8         2'

make_table t.dbf
expect "Field       Type  Width  Decimals
$structure" 0 dbstruct -v t.dbf
expect "t.dbf:             3  (    3)" 0 dbtally t.dbf
if built dbfind; then
    expect "t.dbf(2)= O NEIL:Cork: 71:  100.50" 0 dbfind Cork t.dbf
    expect "t.dbf: 1" 0 dbfind -c "  100.50" t.dbf
fi
if built dbregex; then
    expect "t.dbf(1)= SMITH:Leeds: 42:    3.50
t.dbf(3)= Jones::  7:   12.25" 0 dbregex -i '^s\|^$' t.dbf
    expect "t.dbf: 1" 0 dbregex -c '^ *7$' t.dbf
fi

if built dbpack; then
    make_table p.dbf
    before=$(dbfdump p.dbf)
    expect "$(printf '%-13s\t%s' p.dbf: '3 -> 3')" 0 dbpack -v p.dbf
    [ "$(dbfdump p.dbf)" = "$before" ] || fail "shapelib reads the packed table as '$(dbfdump p.dbf)'"
    dbfadd p.dbf BROWN Bath 99 1 || fail "shapelib cannot add to the packed table"
    expect "p.dbf:             4  (    4)" 0 dbtally p.dbf
fi

if built dbzap; then
    make_table z.dbf
    expect "" 0 dbzap -s z.dbf
    dbfinfo z.dbf | grep -q ' 0 Records in file' || fail "shapelib reads the zapped table as: $(dbfinfo z.dbf)"
    expect "$structure" 0 dbstruct z.dbf
    dbfadd z.dbf BROWN Bath 99 1 || fail "shapelib cannot add to the zapped table"
    [ "$(dbfdump z.dbf | sed -n 2p)" = "BROWN        Bath        99     1.00 " ] ||
        fail "shapelib reads the record it added as '$(dbfdump z.dbf | sed -n 2p)'"
    expect "z.dbf:             1  (    1)" 0 dbtally z.dbf
fi

ls TMP*.\$\$\$ >/dev/null 2>&1 && fail "temporary files were left: $(ls TMP*)"

finish shapelib
