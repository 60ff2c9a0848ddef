#!/bin/bash
# Runs every example of README.md and the man pages and compares what the
# terminal shows with what the document shows.
#
# An example is marked on the line just before it: <!-- example --> before
# a fenced block of README.md, .\" example before a page's .EX; with
# ": keys yn" after the word, the keys y and n answer dbzap's questions in
# turn. In the block, a line "$ command" is a command, and the lines after
# it are what it shows: standard output and standard error together, as on
# a terminal, tabs expanded. All the commands of a block run one after the
# other in one bash on a terminal of its own, in a fresh copy of the sample
# tables, with the programs first on PATH. A page's block is compared as
# groff renders it. A block that starts with "$ " and is not marked, or any
# unmarked block of a page's EXAMPLES section, fails the test: every
# example is run. So does a sample table that make_examples would not write.
# Arguments: the on_terminal helper, the directory of the programs, the
# source directory, make_examples.
set -u
export LC_ALL=C
on_terminal=$1
bindir=$2
source_dir=$3
make_examples=$4
command -v groff >/dev/null 2>&1 || { echo "groff is not installed"; exit 77; }

. "$(dirname "$0")/support/checks.sh"
samples=$source_dir/examples

mkdir "$scratch/made"
"$make_examples" "$scratch/made" || fail "make_examples failed"
for table in "$scratch"/made/*.dbf; do
    cmp -s "$table" "$samples/${table##*/}" ||
        fail "examples/${table##*/} is not what make_examples writes"
done

# Splits documents into blocks: for block NAME, NAME.where (file and line),
# NAME.keys and NAME.body. Unmarked examples and markers that stand before
# no block are listed in faults. Arguments: the block names' prefix, the
# marker's pattern, the pattern of the line that opens a block, that of the
# line that closes it, then the files.
split_blocks() {
    # The patterns go through the environment: awk -v would take their
    # backslashes for escapes.
    marker=$2 opening=$3 closing=$4 awk -v dir="$scratch/blocks" -v prefix="$1" \
        -v faults="$scratch/faults" '
        BEGIN { marker = ENVIRON["marker"]; opening = ENVIRON["opening"]; closing = ENVIRON["closing"] }
        FNR == 1 { marked = 0; inside = 0; section = "" }
        /^\.SH / { section = $0 }
        inside && $0 ~ closing {
            inside = 0
            if (out != "") close(out)
            out = ""
            next
        }
        inside && first {
            first = 0
            if (out == "" && !reported && /^\$ /) print opened_at ": an example not marked" >> faults
        }
        inside { if (out != "") print > out; next }
        $0 ~ marker {
            marked = 1
            keys = $0
            sub(/.* example(: keys )?/, "", keys)
            sub(/ *-->$/, "", keys)
            marked_at = FILENAME ":" FNR
            next
        }
        $0 ~ opening {
            inside = 1
            first = 1
            reported = 0
            opened_at = FILENAME ":" FNR
            if (marked) {
                n++
                name = dir "/" prefix n
                print opened_at > (name ".where")
                printf "%s", keys > (name ".keys")
                close(name ".where")
                close(name ".keys")
                out = name ".body"
                printf "" > out
            } else if (section == ".SH EXAMPLES") {
                print opened_at ": an example not marked" >> faults
                reported = 1
            }
            marked = 0
            next
        }
        marked {
            print marked_at ": a marker not just before a block" >> faults
            marked = 0
        }
    ' "${@:5}"
}
mkdir "$scratch/blocks"
: >"$scratch/faults"
split_blocks readme '^<!-- example(: keys [a-zA-Z]+)? -->$' '^```' '^```' "$source_dir/README.md"
split_blocks page '^\.\\" example(: keys [a-zA-Z]+)?$' '^\.EX' '^\.EE' "$source_dir"/man/*.1
while IFS= read -r fault; do
    fail "$fault"
done <"$scratch/faults"

# A page's block as the reader sees it: rendered in a page of its own,
# without the page's heading, indent and footer.
render() {
    { printf '.TH X 1\n.SH E\n.EX\n'; cat "$1"; printf '.EE\n'; } |
        groff -man -Tutf8 -P-cbou -rLL=200n -rcR=1 2>&1 |
        awk 'shown { line[n++] = $0 } $0 == "E" { shown = 1 }
             END {
                 n--                                # the footer
                 while (n > 0 && line[n - 1] == "") n--
                 for (i = 0; i < n; i++) { sub(/^       /, "", line[i]); print line[i] }
             }'
}

blocks=0
for where in "$scratch"/blocks/*.where; do
    [ -e "$where" ] || break
    block=${where%.where}
    blocks=$((blocks + 1))
    case ${block##*/} in
    page*) render "$block.body" >"$block.text" ;;
    *) cp "$block.body" "$block.text" ;;
    esac
    sed 's/ *$//' "$block.text" >"$block.expected"

    # The commands, each behind the line that shows it.
    : >"$block.sh"
    while IFS= read -r line; do
        case $line in
        '$ '*) printf "printf '%%s\\\\n' %q\n%s\n" "$line" "${line#\$ }" >>"$block.sh" ;;
        esac
    done <"$block.text"
    grep -q . "$block.sh" || { fail "$(cat "$where"): an example without a command"; continue; }

    work=$block.tables
    mkdir "$work"
    cp "$samples"/*.dbf "$work"
    environment=(PATH="$bindir:/usr/bin:/bin" LC_ALL=C TZ=UTC HOME="$work")
    for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
        [ -n "${!name+set}" ] && environment+=("$name=${!name}")
    done
    (cd "$work" && env -i "${environment[@]}" \
        "$on_terminal" "$(cat "$block.keys")" bash --norc --noprofile "$block.sh") \
        >"$block.shown" 2>"$block.errors"
    if ! cmp -s "$block.expected" "$block.shown"; then
        fail "$(cat "$where"): the example shows other output (- the document, + the terminal):"
        diff -u "$block.expected" "$block.shown" | tail -n +3
        cat "$block.errors"
    fi
done
[ $blocks -gt 0 ] || fail "no example found"
echo "$blocks examples run"

finish "documented examples"
