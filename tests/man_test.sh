#!/bin/sh
# The man pages render without a single warning, and each agrees with its
# program: the synopsis is the usage line, the bad-option message and its
# exit status are the program's own.
# With a third argument "dialect" (dbregex built with its own dialect), the
# texts of the patterns that do not compile are checked as well.
# Arguments: the directory of the pages, the directory of the programs.
set -u
export LC_ALL=C
mandir=$1
bindir=$2
dialect=${3:-}
command -v groff >/dev/null 2>&1 || { echo "groff is not installed"; exit 77; }

. "$(dirname "$0")/support/checks.sh"

# The page as text, wide enough that no line of interest wraps.
render() {
    groff -man -Tascii -P-cbou -rLL=200n -rIN=7n "$1" 2>/dev/null
}

# The lines of one section of a rendered page.
section() {
    awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name) ; next } inside'
}

for prog in dbregex dbfind dbzap dbpack dbtally dbstruct; do
    page=$mandir/$prog.1
    [ -f "$page" ] || { fail "$prog: no page $page"; continue; }

    for macros in -man -mandoc; do
        out=$(groff $macros -ww -z "$page" 2>&1)
        [ -z "$out" ] || fail "$prog: groff $macros -ww warns: $out"
    done
    if command -v man >/dev/null 2>&1; then
        out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
        [ -z "$out" ] || fail "$prog: man -l warns: $out"
    fi

    text=$(render "$page")
    for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
        printf '%s\n' "$text" | grep -qx "$heading" || fail "$prog: no section $heading"
    done
    printf '%s\n' "$text" | section "EXIT STATUS" | grep -Eq '^ +5 ' ||
        fail "$prog: EXIT STATUS lacks status 5"
    printf '%s\n' "$text" | grep -q "$prog: write error: reason" ||
        fail "$prog: the write error message is not named"

    [ -x "$bindir/$prog" ] || { echo "$prog not built: its page is checked on its own"; continue; }

    usage=$("$bindir/$prog" -h 2>&1 >/dev/null | sed -n 's/^usage: //p')
    synopsis=$(printf '%s\n' "$text" | section SYNOPSIS | sed -n 's/^ *//; /./{p;q;}')
    [ "$synopsis" = "$usage" ] || fail "$prog: SYNOPSIS '$synopsis' is not the usage line '$usage'"

    message=$("$bindir/$prog" -Z x.dbf y.dbf 2>&1 >/dev/null)
    status=$?
    printf '%s\n' "$text" | section DIAGNOSTICS | grep -qF "$message" ||
        fail "$prog: DIAGNOSTICS lack '$message'"
    printf '%s\n' "$text" | section "EXIT STATUS" | grep -Eq "^ +$status +An unknown option" ||
        fail "$prog: EXIT STATUS does not give $status for an unknown option"
done

# Each pattern fault gives the text the page lists for it, before any table
# is opened.
if [ "$dialect" = dialect ] && [ -x "$bindir/dbregex" ]; then
    faults=$(render "$mandir/dbregex.1" | section "REGULAR EXPRESSIONS" |
        awk '/^   Patterns that do not compile/ { on = 1; next } /^   [A-Z]/ { on = 0 } on')
    while IFS='|' read -r pattern text; do
        printf '%s\n' "$faults" | grep -qxF "       $text" || fail "dbregex.1 does not list '$text'"
        message=$("$bindir/dbregex" "$pattern" missing.dbf 2>&1 >/dev/null)
        status=$?
        [ $status -eq 4 ] && [ "$message" = "dbregex: $text" ] ||
            fail "dbregex '$pattern': status $status and '$message', not 4 and 'dbregex: $text'"
    done <<'EOF'
a\|Invalid regular expression
[|Invalid regular expression
\(a|Unmatched \(
a\)|Unmatched \)
[a|Premature end of regular expression
[^|Premature end of regular expression
[a-|Premature end of regular expression
EOF
fi

finish "man pages"
