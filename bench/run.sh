#!/usr/bin/env bash
# Benchmarks the suite's programs on a generated table, warm page cache,
# against the limits of the machine and against the tools a user might pick
# instead. The limits: cat and cp; the floor, a loop of read() calls in the
# 4096-byte blocks of the programs' stream buffer, which no reading program
# can beat; and the durable copy (copy, then fsync), which no rewrite that
# syncs its new table can beat. Prints one Markdown table on standard output
# (progress goes to standard error) and checks every count a program prints
# against the counts the generator made, so that a fast wrong answer shows.
#
# On a shared machine the wall-clock time of the same command moves by a
# factor of two within minutes, so a ratio of two times measured minutes
# apart says little. Each program is therefore timed in one window with its
# reference (the floor for a reading program, the durable copy for one that
# writes): the two alternate run by run, in the order R P P R R P P R ...,
# so that each takes the first and the second place of a pair equally often
# and a drift over the window falls on both alike. Its ratio is the median,
# over the pairs, of its run's time over the time of its reference's run next
# to it. Not the ratio of the two medians: the machine moves between a fast
# and a slow state within seconds (the floor itself at 15 ms or at 28 ms), and
# when the state changes inside a window the two medians are taken over
# different mixtures of the states; the two runs of a pair nearly always lie
# in the same state, and the median sets aside the few pairs that do not. Each
# run is timed by bench/time_run, which starts the command directly, not
# through a shell, on one CPU (see idlest_cpu). The whole table is measured
# --rounds times in a row, and a target counts as held only when it held in
# every round. The peers are slow and hold no target: a few runs each, once.
#
# Exit status: 0 when every program that ran gave its expected status and
# count, 1 when any did not, 2 for a bad command line or a failed setup.
set -u -o pipefail

readonly DEFAULT_RECORDS=1000000
readonly SMOKE_RECORDS=2000
readonly ALLOC_SMALL=1000
readonly ALLOC_LARGE=100000
readonly TOOL_RUNS=10       # timed runs of a program, and of its reference, per round
readonly PEER_RUNS=3        # the peers are slow; fewer runs, and no rounds
readonly DEFAULT_ROUNDS=3   # a target holds when it holds in this many rounds in a row
readonly TABLE=bench.dbf
readonly PACK_COPY=pack.dbf
readonly CP_COPY=copy.dbf
readonly DURABLE_COPY=durable.dbf
readonly DURABLE_BLOCK=262144   # the block size in which dbpack writes its new table
readonly PEER_PYTHON=/usr/bin/python3

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

usage() {
    cat >&2 <<EOF
usage: bench/run.sh [options] BIN_DIR

BIN_DIR is the build's bin directory (e.g. build/bin). Programs that are not
built there are skipped and reported as such.

  --records N      table size in records (default $DEFAULT_RECORDS; $SMOKE_RECORDS under --smoke)
  --smoke          tiny table, one run each, one round, no peers: a quick check for CI
  --runs N         timed runs of each command per round (default $TOOL_RUNS, peers $PEER_RUNS)
  --rounds K       measure the whole table K times in a row (default $DEFAULT_ROUNDS; 1 under --smoke)
  --cpu N          run every timed command on CPU N only; --cpu none: on any CPU
                   (default: on the CPU that was idlest at the start, when
                   taskset is installed; on any under --smoke)
  --dir DIR        work in DIR and keep it (default: a temporary directory, removed)
  --install-peers  apt-get install python3-dbfread and dbview when missing
  --no-hyperfine   time the peers with the script's own loop too, not with hyperfine
  --alloc-check    count heap allocations under valgrind for $ALLOC_SMALL and
                   $ALLOC_LARGE records instead of timing
  --matrix         dbregex on the pattern matrix of bench/regex_matrix.tsv too,
                   grep -c and rg -c (where installed) over the values as peers
EOF
    exit 2
}

fail_setup() {
    echo "run.sh: $*" >&2
    exit 2
}

note() { echo "run.sh: $*" >&2; }

records=""
smoke=0
runs=""
rounds=""
cpu=""
keep_dir=""
install_peers=0
use_hyperfine=1
alloc_check=0
matrix=0
bin=""
while (($#)); do
    case $1 in
    --records) (($# >= 2)) || usage; records=$2; shift 2 ;;
    --smoke) smoke=1; shift ;;
    --runs) (($# >= 2)) || usage; runs=$2; shift 2 ;;
    --rounds) (($# >= 2)) || usage; rounds=$2; shift 2 ;;
    --cpu) (($# >= 2)) || usage; cpu=$2; shift 2 ;;
    --dir) (($# >= 2)) || usage; keep_dir=$2; shift 2 ;;
    --install-peers) install_peers=1; shift ;;
    --no-hyperfine) use_hyperfine=0; shift ;;
    --alloc-check) alloc_check=1; shift ;;
    --matrix) matrix=1; shift ;;
    -h | --help) usage ;;
    -*) echo "run.sh: unknown option $1" >&2; usage ;;
    *) [[ -z $bin ]] || usage; bin=$1; shift ;;
    esac
done
[[ -n $bin ]] || usage
[[ -d $bin ]] || fail_setup "no such directory: $bin"
bin=$(cd "$bin" && pwd)
if [[ -z $records ]]; then
    records=$DEFAULT_RECORDS
    ((smoke)) && records=$SMOKE_RECORDS
fi
[[ $records =~ ^[0-9]+$ ]] || fail_setup "--records wants a number, not $records"
[[ -z $runs || $runs =~ ^[1-9][0-9]*$ ]] || fail_setup "--runs wants a positive number, not $runs"
[[ -z $rounds || $rounds =~ ^[1-9][0-9]*$ ]] || fail_setup "--rounds wants a positive number, not $rounds"
[[ -z $cpu || $cpu == none || $cpu =~ ^[0-9]+$ ]] || fail_setup "--cpu wants a CPU number or none, not $cpu"
((smoke)) && runs=1
if [[ -z $rounds ]]; then
    rounds=$DEFAULT_ROUNDS
    ((smoke)) && rounds=1
fi

# The CPU with the most idle time over a short look, among those this script
# may run on; empty when that cannot be told. A program and its reference
# pinned to one CPU gave steadier ratios on the shared machine than the two
# left to the scheduler, which moves them between CPUs and onto ones that
# another job keeps busy.
readonly IDLE_LOOK_SECONDS=0.5
idlest_cpu() {
    local list part allowed=() before after
    list=$(taskset -cp $$ 2>/dev/null) || return 0
    list=${list##*: }
    for part in ${list//,/ }; do
        if [[ $part == *-* ]]; then
            allowed+=($(seq "${part%-*}" "${part#*-}"))
        else
            allowed+=("$part")
        fi
    done
    before=$(grep '^cpu[0-9]' /proc/stat 2>/dev/null) || return 0
    sleep "$IDLE_LOOK_SECONDS"
    after=$(grep '^cpu[0-9]' /proc/stat)
    # Field 5 of a cpuN line is its idle time.
    awk -v allowed="${allowed[*]}" -v before="$before" '
        BEGIN {
            n = split(allowed, a, " "); for (k = 1; k <= n; k++) ok["cpu" a[k]] = 1
            m = split(before, lines, "\n"); for (k = 1; k <= m; k++) { split(lines[k], f, " "); idle[f[1]] = f[5] }
        }
        ($1 in ok) && ($1 in idle) && (best == "" || $5 - idle[$1] > most) { best = $1; most = $5 - idle[$1] }
        END { sub(/^cpu/, "", best); print best }' <<<"$after"
}

pin_prefix=""
pin_how="--cpu"
if [[ -z $cpu ]] && ((!smoke)) && command -v taskset >/dev/null; then
    cpu=$(idlest_cpu)
    pin_how="the idlest at the start"
fi
[[ $cpu == none ]] && cpu=""
if [[ -n $cpu ]]; then
    command -v taskset >/dev/null || fail_setup "--cpu needs taskset, which is not installed"
    taskset -c "$cpu" true 2>/dev/null || fail_setup "cannot run on CPU $cpu"
    pin_prefix="taskset -c $cpu "
fi

if [[ -n $keep_dir ]]; then
    mkdir -p "$keep_dir" || fail_setup "cannot make $keep_dir"
    work=$(cd "$keep_dir" && pwd)
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/dbtools-bench.XXXXXX") || fail_setup "cannot make a work directory"
    trap 'rm -rf "$work"' EXIT
fi
cd "$work" || fail_setup "cannot enter $work"

is_root() { [[ $(id -u) == 0 ]]; }

apt_install() {
    is_root && command -v apt-get >/dev/null || return 1
    note "installing $* with apt-get"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >"$work/apt.log" 2>&1 && return 0
    DEBIAN_FRONTEND=noninteractive apt-get update -qq >>"$work/apt.log" 2>&1 &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >>"$work/apt.log" 2>&1
}

# The generator: built by CMake into BIN_DIR, or compiled here.
gen=$bin/../bench/make_bench_table
if [[ ! -x $gen ]]; then
    gen=$work/make_bench_table
    note "compiling the table generator"
    "${CXX:-c++}" -O2 -std=c++20 -o "$gen" "$here/make_bench_table.cpp" "$here/table_writer.cpp" ||
        fail_setup "cannot compile $here/make_bench_table.cpp"
fi

# Writes a table of $2 records to $1 and loads the generator's counts into want[].
declare -A want
make_table() {
    local key value
    "$gen" --records "$2" "$1" >"$work/counts" || fail_setup "the generator failed"
    want=()
    while read -r key value; do want[$key]=$value; done <"$work/counts"
}

# A command line as one string in POSIX shell quoting: for eval here and
# for hyperfine, which splits it the same way.
quote_cmd() {
    local out="" arg
    for arg; do
        if [[ $arg =~ ^[A-Za-z0-9_./=:+-]+$ ]]; then
            out+=" $arg"
        else
            out+=" '${arg//\'/\'\\\'\'}'"
        fi
    done
    printf '%s' "${out# }"
}

# The allocation check: heap allocations must not grow with the table.

valgrind_allocs() {  # command... ; prints the number of heap allocations
    local log=$work/valgrind.log
    valgrind --tool=memcheck --leak-check=no --log-file="$log" "$@" >/dev/null 2>&1
    local status=$?
    sed -nE 's/.*total heap usage: ([0-9,]+) allocs.*/\1/p' "$log" | tr -d ,
    return $status
}

alloc_check_run() {
    command -v valgrind >/dev/null || fail_setup "valgrind is not installed"
    local small=$work/small.dbf large=$work/large.dbf
    make_table "$small" "$ALLOC_SMALL"
    make_table "$large" "$ALLOC_LARGE"
    local checks=(
        "dbtally"
        "dbfind -c XYZZY" "dbfind -c SMITH" "dbfind -c -i smith" "dbfind SMITH"
        "dbregex -c SMITH" "dbregex -c ^A" "dbregex -c [0-9][0-9]*\\.5" "dbregex -c SMITH\\|JONES"
        "dbregex -c -i smith" "dbregex SMITH"
        "dbregex -c S.*H" "dbregex -c ^\$" "dbregex -c \\<\\(Main\\|Elm\\|Oak\\)\\>"
        "dbregex -c [AEIOU][AEIOU][AEIOU]"
        "dbpack -v"
    )
    local bad=0 line prog args a_small a_large verdict
    echo "| command | heap allocations, $ALLOC_SMALL records | heap allocations, $ALLOC_LARGE records | per record |"
    echo "|---|---:|---:|---|"
    for line in "${checks[@]}"; do
        read -r prog args <<<"$line"
        local argv=()
        read -r -a argv <<<"$args"
        if [[ ! -x $bin/$prog ]]; then
            note "$prog is not built in $bin: skipped"
            echo "| \`$line\` | not built | | |"
            continue
        fi
        local counts=()
        for table in "$small" "$large"; do
            local target=$table
            if [[ $prog == dbpack ]]; then
                cp "$table" "$work/$PACK_COPY"
                target=$work/$PACK_COPY
            fi
            counts+=("$(valgrind_allocs "$bin/$prog" "${argv[@]}" "$target")")
        done
        a_small=${counts[0]} a_large=${counts[1]}
        if [[ -z $a_small || -z $a_large ]]; then
            verdict="valgrind gave no count"; bad=1
        elif ((a_large > a_small)); then
            verdict="GROWS by $((a_large - a_small))"; bad=1
        else
            verdict="none"
        fi
        echo "| \`$line\` | $a_small | $a_large | $verdict |"
    done
    return $bad
}

if ((alloc_check)); then
    alloc_check_run
    exit $?
fi

# A helper program: built by CMake beside the generator, or compiled here.
helper() {  # name; prints its path
    local name=$1 built=$bin/../bench/$1
    if [[ -x $built ]]; then
        echo "$(cd "$bin/../bench" && pwd)/$name"
        return
    fi
    note "compiling $name"
    "${CXX:-c++}" -O2 -o "$work/$name" "$here/$name.cpp" || fail_setup "cannot compile $here/$name.cpp"
    echo "$work/$name"
}
floor=$(helper read_floor) || exit 2
timer=$(helper time_run) || exit 2

# The peers are timed by hyperfine when it can be had, else by the loop below.

peer_timer=builtin
if ((use_hyperfine && !smoke)); then
    if ! command -v hyperfine >/dev/null; then
        apt_install hyperfine || note "hyperfine is missing and cannot be installed: using the script's own timing loop"
    fi
    command -v hyperfine >/dev/null && peer_timer=hyperfine
fi

if ((install_peers && !smoke)); then
    missing=()
    "$PEER_PYTHON" -c 'import dbfread' 2>/dev/null || missing+=(python3-dbfread)
    command -v dbview >/dev/null || missing+=(dbview)
    if ((${#missing[@]})); then
        apt_install "${missing[@]}" || note "cannot install ${missing[*]} (apt-get needs root)"
    fi
fi

# The median of the numbers given, as an integer.
median() {
    printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 }
        END { if (NR) printf "%.0f\n", NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
}

grouped() { sed -E ':a; s/([0-9])([0-9]{3})($|,)/\1,\2\3/; ta' <<<"$1"; }
fmt_time() {  # nanoseconds
    awk -v t="$1" 'BEGIN { t /= 1e9; if (t < 1) printf "%.1f ms", t * 1000; else printf "%.2f s", t }'
}
ratio() {  # time base
    [[ -n $1 && -n $2 ]] || { echo "-"; return; }
    awk -v t="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", t / b; else print "-" }'
}

# A program's ratio to its reference in one window: the median over the
# pairs of runs of the program's time over its reference's, the two runs of a
# pair next to each other in time.
pair_ratio() {  # "program times" "reference times"
    awk -v p="$1" -v q="$2" 'BEGIN {
        n = split(p, a, " "); split(q, b, " ")
        for (k = 1; k <= n; k++) {
            r = a[k] / b[k]
            for (j = k - 1; j >= 1 && s[j] > r; j--) s[j + 1] = s[j]
            s[j + 1] = r
        }
        printf "%.6f\n", n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
    }'
}

# One timed run of benchmark $1: its prepare command first, untimed, then the
# command under the timer. Sets run_ns and run_status; fails when the timer
# could not run the command.
time_once() {
    local i=$1 out
    [[ -n ${b_prepare[i]} ]] && eval "${b_prepare[i]}" >/dev/null 2>&1
    out=$(eval "$pin_prefix\"\$timer\" ${b_cmd[i]}" 2>"$work/timer.err") || {
        note "the timer failed on ${b_label[i]}: $(head -c 200 "$work/timer.err")"
        return 1
    }
    read -r run_ns run_status <<<"$out"
}

# Notes a timed run of benchmark $1 that failed or ended with the wrong
# status; such a benchmark is timed no more.
check_run() {  # index timer-status
    local i=$1
    if (($2 != 0)); then
        r_check[i]="the timer failed"
    elif ((run_status != b_status[i])); then
        r_check[i]="exit status $run_status, not ${b_status[i]}, in a timed run"
    else
        return 0
    fi
    failed=1
    r_ok[i]=0
    note "FAILED: ${b_label[i]}: ${r_check[i]}"
    return 1
}

# The window of round $1 in which benchmark $2 alternates with its reference
# benchmark $3 (none when $3 is empty), $4 timed runs each after one untimed
# run each. Leaves the times in t_prog[round,index] and t_ref[round,index].
time_window() {
    local round=$1 i=$2 ref=$3 n=$4 k j prog_times=() ref_times=()
    local order=("$i")
    [[ -n $ref ]] && order=("$ref" "$i")
    for j in "${order[@]}"; do
        time_once "$j"
        check_run "$j" $? || return 1
    done
    for ((k = 0; k < n; k++)); do
        order=("$i")
        if [[ -n $ref ]]; then
            order=("$ref" "$i")
            ((k % 2)) && order=("$i" "$ref")
        fi
        for j in "${order[@]}"; do
            time_once "$j"
            check_run "$j" $? || return 1
            if ((j == i)); then
                prog_times+=("$run_ns")
            else
                ref_times+=("$run_ns")
            fi
        done
    done
    t_prog[$round,$i]=${prog_times[*]}
    t_ref[$round,$i]=${ref_times[*]-}
}

# A peer's median wall-clock nanoseconds over $2 runs, by the script's own
# loop, into peer_median[$1].
time_builtin() {  # index runs
    local i=$1 n=$2 k times=()
    for ((k = 0; k < n; k++)); do
        time_once "$i"
        check_run "$i" $? || return 1
        times+=("$run_ns")
    done
    peer_median[i]=$(median "${times[@]}")
}

# Same, measured by hyperfine.
time_hyperfine() {  # index runs
    local i=$1 n=$2 json=$work/hyperfine.json
    # Through a pipe: GNU grep stops at its first match where its output is /dev/null.
    local args=(-N --style basic --output=pipe --export-json "$json" --runs "$n" --warmup 0)
    [[ -n ${b_prepare[i]} ]] && args+=(--prepare "${b_prepare[i]}")
    ((b_status[i] != 0)) && args+=(-i)
    if ! hyperfine "${args[@]}" "${b_cmd[i]}" >&2; then
        r_check[i]="hyperfine failed"
        r_ok[i]=0
        failed=1
        note "FAILED: ${b_label[i]}: hyperfine failed"
        return 1
    fi
    peer_median[i]=$(awk -F': *' '/"median"/ { sub(/,.*/, "", $2); printf "%.0f\n", $2 * 1e9; exit }' "$json")
}

# The benchmarks.

make_table "$TABLE" "$records"
sync "$TABLE"  # no writeback of the new table while the programs are timed
note "table: $(tr '\n' ' ' <"$work/counts")"
bytes=${want[bytes]}

b_label=() b_note=() b_cmd=() b_prog=() b_kind=() b_expect=() b_status=() b_prepare=() b_target=() b_peer=()
b_writes=()

# add KIND EXPECTED TARGET PROGRAM ARG...: one benchmark. KIND says how to
# read the count from the output; EXPECTED is the count it must show;
# TARGET is "floor:R" or "durable:R", the ratio to the floor or to the
# durable copy that the program must stay within. NOTE (shown after the
# command), PREPARE (an untimed command before each run), PEER (1 for
# another project's tool), WRITES (1 for a command that writes a table,
# compared with the durable copy instead of the floor) and STATUS (the exit
# status it must end with, where not the kind's) may be set for the call.
add() {
    local kind=$1 expected=$2 target=$3 n=${#b_kind[@]}
    shift 3
    b_kind[n]=$kind b_expect[n]=$expected b_target[n]=$target b_prog[n]=$1
    b_cmd[n]=$(quote_cmd "$@")
    local label=${b_cmd[n]//"$bin/"/}
    label=${label//"$floor"/read_floor}
    label=${label//"$here/"/bench/}
    b_label[n]=${label#"$PEER_PYTHON" }
    [[ $1 == "$PEER_PYTHON" ]] && b_label[n]="python3 ${b_label[n]}"
    b_note[n]=${NOTE:-}
    b_prepare[n]=${PREPARE:-}
    b_peer[n]=${PEER:-0}
    b_writes[n]=${WRITES:-0}
    b_status[n]=0
    [[ $kind == search && $expected == 0 ]] && b_status[n]=2
    [[ -n ${STATUS:-} ]] && b_status[n]=$STATUS
    return 0
}

# The reference rows, by name: the ratio columns and the targets are taken
# against them. Every command that writes, the durable copy with them, runs
# after the same untimed fresh copy of the table, synced, so that each writes
# its file from the same state of the disk.
declare -A ref_row
fresh_copy="sh -c 'cp $TABLE $PACK_COPY && sync $PACK_COPY'"
add none "" "" cat "$TABLE"
PREPARE=$fresh_copy WRITES=1 add none "" "" cp "$TABLE" "$CP_COPY"
NOTE="(the floor: read() in 4096-byte blocks)" add number "$bytes" "" "$floor" "$TABLE"
ref_row[floor]=$((${#b_kind[@]} - 1))
NOTE="(the durable copy)" PREPARE=$fresh_copy WRITES=1 \
    add none "" "" dd "if=$TABLE" "of=$DURABLE_COPY" "bs=$DURABLE_BLOCK" conv=fsync status=none
ref_row[durable]=$((${#b_kind[@]} - 1))
add tally "${want[records]} (${want[undeleted]})" floor:1.25 "$bin/dbtally" "$TABLE"
add search "${want[absent]}" floor:1.25 "$bin/dbfind" -c "${want[absent_literal]}" "$TABLE"
add search "${want[smith]}" floor:1.25 "$bin/dbfind" -c SMITH "$TABLE"
add search "${want[smith_folded]}" floor:1.25 "$bin/dbfind" -c -i smith "$TABLE"
add search "${want[smith]}" floor:1.25 "$bin/dbregex" -c SMITH "$TABLE"
add search "${want[starts_with_a]}" floor:2 "$bin/dbregex" -c '^A' "$TABLE"
add search "${want[digit_point_five]}" floor:2 "$bin/dbregex" -c '[0-9][0-9]*\.5' "$TABLE"
add search "${want[smith_or_jones]}" floor:2 "$bin/dbregex" -c 'SMITH\|JONES' "$TABLE"
add search "${want[smith_folded]}" floor:1.25 "$bin/dbregex" -c -i smith "$TABLE"
NOTE="(on a fresh copy each run)" PREPARE=$fresh_copy WRITES=1 \
    add pack "${want[records]} -> ${want[undeleted]}" durable:1.25 "$bin/dbpack" -v "$PACK_COPY"
if ((!smoke)); then
    NOTE="(dbfread)" PEER=1 \
        add pair "${want[undeleted]} ${want[deleted]}" "" "$PEER_PYTHON" "$here/dbfread_peer.py" count "$TABLE"
    NOTE="(dbfread)" PEER=1 \
        add number "${want[live_name_smith]}" "" "$PEER_PYTHON" "$here/dbfread_peer.py" search "$TABLE" NAME SMITH
    NOTE="(dump)" PEER=1 add lines "${want[undeleted]}" "" dbview -b -t "$TABLE"
fi

# The pattern matrix (bench/regex_matrix.tsv), under --matrix, and its
# counts under --smoke too: each row's count is the C library's regex's own
# (bench/library_count), and grep -c and rg -c, over the table's values one
# per line, put the same question as peers. They count values, not records,
# and their counts are not checked.
readonly VALUES=values.txt
if ((matrix || smoke)); then
    counter=$(helper library_count) || exit 2
    "$bin/dbregex" -F $'\n' '' "$TABLE" | sed -E 's/^[^(]*\([0-9]+\)= //' >"$VALUES"
    while IFS=$'\t' read -r target fold pattern grep_pattern rg_pattern; do
        [[ -z $target || $target == '#'* ]] && continue
        flags=()
        [[ $fold == -i ]] && flags=(-i)
        expected=$("$counter" "${flags[@]}" "$pattern" "$TABLE") || fail_setup "library_count failed on $pattern"
        limit=""
        [[ $target != - ]] && limit=floor:$target
        NOTE="(matrix)" add search "$expected" "$limit" "$bin/dbregex" -c "${flags[@]}" "$pattern" "$TABLE"
        ((smoke)) && continue
        status=0
        LC_ALL=C grep -c "${flags[@]}" -e "$grep_pattern" "$VALUES" >/dev/null || status=1
        NOTE="(the values, one per line)" PEER=1 STATUS=$status \
            add none "" "" env LC_ALL=C grep -c "${flags[@]}" -e "$grep_pattern" "$VALUES"
        if command -v rg >/dev/null; then
            rg_flags=(--no-config -c -a)
            [[ $rg_pattern == *'\1'* ]] && rg_flags+=(-P)
            status=0
            rg "${rg_flags[@]}" "${flags[@]}" -e "$rg_pattern" "$VALUES" >/dev/null || status=1
            NOTE="(the values, one per line)" PEER=1 STATUS=$status \
                add none "" "" rg "${rg_flags[@]}" "${flags[@]}" -e "$rg_pattern" "$VALUES"
        fi
    done <"$here/regex_matrix.tsv"
fi

available() {  # index
    local prog=${b_prog[$1]}
    case $prog in
    "$bin"/*) [[ -x $prog ]] ;;
    "$PEER_PYTHON") "$PEER_PYTHON" -c 'import dbfread' 2>/dev/null ;;
    *) command -v "$prog" >/dev/null ;;
    esac
}

# The count that the output file $2 of a benchmark of kind $1 shows.
read_count() {
    local kind=$1 out=$2
    case $kind in
    none) echo "-" ;;
    lines) wc -l <"$out" | tr -d ' ' ;;
    *)
        if [[ $(wc -l <"$out") != 1 ]]; then
            echo "($(wc -l <"$out" | tr -d ' ') lines of output)"
            return
        fi
        case $kind in
        tally) sed -E 's/^.*: +(-?[0-9]+) +\( *(-?[0-9]+)\)$/\1 (\2)/' "$out" ;;
        search) sed -E 's/^.*: (-?[0-9]+)$/\1/' "$out" ;;
        pack) sed -E 's/^.*:[[:space:]]+(-?[0-9]+) -> (-?[0-9]+)$/\1 -> \2/' "$out" ;;
        pair | number) cat "$out" ;;
        esac
        ;;
    esac
}

# After dbpack: the copy holds exactly the undeleted records, no end-of-file byte.
check_packed() {
    local size expected_size tally
    size=$(stat -c %s "$PACK_COPY")
    expected_size=$((want[header_len] + want[undeleted] * want[record_len]))
    if ((size != expected_size)); then
        echo "packed file has $size bytes, not $expected_size"
        return
    fi
    if [[ -x $bin/dbtally ]]; then
        tally=$("$bin/dbtally" "$PACK_COPY" | sed -E 's/^.*: +(-?[0-9]+) +\( *(-?[0-9]+)\)$/\1 (\2)/')
        [[ $tally == "${want[undeleted]} (${want[undeleted]})" ]] ||
            echo "dbtally reads the packed file as $tally"
    fi
}

cat "$TABLE" >/dev/null
cat "$TABLE" >/dev/null

# Each benchmark runs once, to check its status and its count.
failed=0
declare -a r_count=() r_check=() r_ok=()
for i in "${!b_kind[@]}"; do
    label=${b_label[i]}
    r_ok[i]=0
    if ! available "$i"; then
        if ((b_peer[i])); then
            r_check[i]="not installed"
            note "${b_prog[i]##*/} is not installed: skipped (--install-peers installs it)"
        else
            r_check[i]="not built"
            note "${b_prog[i]##*/} is not built in $bin: skipped"
        fi
        continue
    fi
    note "checking: $label"
    [[ -n ${b_prepare[i]} ]] && eval "${b_prepare[i]}"
    eval "${b_cmd[i]}" >"$work/out" 2>"$work/err"
    status=$?
    count=$(read_count "${b_kind[i]}" "$work/out")
    r_count[i]=$count
    problem=""
    if ((status != b_status[i])); then
        problem="exit status $status, not ${b_status[i]}"
        [[ -s $work/err ]] && problem+=": $(head -c 200 "$work/err" | tr '\n' ' ')"
    elif [[ ${b_kind[i]} != none && $count != "${b_expect[i]}" ]]; then
        problem="WRONG: expected ${b_expect[i]}"
    elif [[ ${b_kind[i]} == pack ]]; then
        problem=$(check_packed)
    fi
    if [[ -n $problem ]]; then
        failed=1
        r_check[i]=$problem
        note "FAILED: $label: $problem"
    elif [[ ${b_kind[i]} == none ]]; then
        r_check[i]="-"
    else
        r_check[i]="ok"
    fi
    # A program that failed is not timed; one with a wrong count is.
    ((status == b_status[i])) && r_ok[i]=1
done

# The rounds: every program that is not a peer, in a window with its reference.
declare -A t_prog=() t_ref=() t_ratio=()
declare -a pair_ref=()
for base in "${!ref_row[@]}"; do
    j=${ref_row[$base]}
    ((r_ok[j])) || note "the $base did not run: the rows measured against it are timed alone"
done
for i in "${!b_kind[@]}"; do
    ((b_peer[i])) && continue
    base=floor
    ((b_writes[i])) && base=durable
    j=${ref_row[$base]}
    ((i == j)) && continue
    pair_ref[i]=""
    ((r_ok[j])) && pair_ref[i]=$j
done
n=${runs:-$TOOL_RUNS}
for ((round = 1; round <= rounds; round++)); do
    for i in "${!pair_ref[@]}"; do
        ((r_ok[i])) || continue
        ref=${pair_ref[i]}
        [[ -n $ref ]] && ! ((r_ok[ref])) && ref=""
        time_window "$round" "$i" "$ref" "$n" || continue
        p=$(median ${t_prog[$round,$i]})
        msg="round $round of $rounds: ${b_label[i]}: $(fmt_time "$p")"
        if [[ -n $ref ]]; then
            q=$(median ${t_ref[$round,$i]})
            base=floor
            ((b_writes[i])) && base="durable copy"
            t_ratio[$round,$i]=$(pair_ratio "${t_prog[$round,$i]}" "${t_ref[$round,$i]}")
            msg+=", the $base $(fmt_time "$q"); ratio $(awk -v r="${t_ratio[$round,$i]}" 'BEGIN { printf "%.2fx", r }')"
        fi
        note "$msg"
    done
done

# The peers, a few runs each, once, not in windows.
declare -a peer_median=()
for i in "${!b_kind[@]}"; do
    ((b_peer[i] && r_ok[i])) || continue
    note "timing: ${b_label[i]}"
    if [[ $peer_timer == hyperfine ]]; then
        time_hyperfine "$i" "${runs:-$PEER_RUNS}"
    else
        time_builtin "$i" "${runs:-$PEER_RUNS}"
    fi
done

# The Markdown table.

# Per benchmark: its median over all its runs, and its ratio in each round.
declare -a r_median=() r_ratios=() r_met=()
declare -A base_median=()
for base in "${!ref_row[@]}"; do
    j=${ref_row[$base]} all=()
    for i in "${!pair_ref[@]}"; do
        [[ ${pair_ref[i]} == "$j" ]] || continue
        for ((round = 1; round <= rounds; round++)); do
            all+=(${t_ref[$round,$i]-})
        done
    done
    ((${#all[@]})) || continue
    base_median[$base]=$(median "${all[@]}")
    r_median[j]=${base_median[$base]}
    r_ratios[j]="1.00x"
done
for i in "${!pair_ref[@]}"; do
    ((r_ok[i])) || continue
    all=() ratios=() met=0
    for ((round = 1; round <= rounds; round++)); do
        all+=(${t_prog[$round,$i]-})
        [[ -n ${t_ratio[$round,$i]-} ]] || continue
        ratios+=("$(awk -v r="${t_ratio[$round,$i]}" 'BEGIN { printf "%.2fx", r }')")
        if [[ -n ${b_target[i]} ]] &&
            awk -v r="${t_ratio[$round,$i]}" -v l="${b_target[i]#*:}" 'BEGIN { exit !(r <= l) }'; then
            met=$((met + 1))
        fi
    done
    r_median[i]=$(median "${all[@]}")
    r_ratios[i]=${ratios[*]-}
    ((${#ratios[@]})) && r_met[i]="$met of ${#ratios[@]}"
done
for i in "${!peer_median[@]}"; do
    r_median[i]=${peer_median[i]}
    r_ratios[i]=$(ratio "${peer_median[i]}" "${base_median[floor]-}")
done

cpu_model=$(sed -nE 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -1)
if ((smoke)); then
    how="one run of each program and of its reference per round, $rounds"
    how+=" $( ((rounds == 1)) && echo round || echo rounds)"
else
    how="each program alternates run by run with its reference (the floor, or for a program"
    how+=" that writes, the durable copy), $n timed runs of each per round, $rounds"
    how+=" $( ((rounds == 1)) && echo round || echo rounds) of the whole table in a row;"
    how+=" ratio per round: the median over the pairs of a program's run over its reference's"
    how+=" run next to it; median: over all rounds; the commands"
    how+=" that write, and the durable copy, each after the same untimed fresh synced copy"
fi
[[ -n $cpu ]] && how+="; the programs and their references pinned to CPU $cpu (taskset; $pin_how)"
if ((${#peer_median[@]})); then
    if [[ $peer_timer == hyperfine ]]; then
        how+="; peers by $(hyperfine --version),"
    else
        how+="; peers by the script's own loop,"
    fi
    how+=" median of ${runs:-$PEER_RUNS} runs, once, against the floor's median"
fi
echo "Table: $(grouped "${want[records]}") records of ${want[record_len]} bytes" \
    "($(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB)," \
    "$(grouped "${want[deleted]}") marked deleted; warm page cache; ${cpu_model:-unknown CPU}," \
    "$(nproc) cores. Timing: $how."
echo
echo "| command | median | MB/s | vs floor | vs durable copy | target | count | check |"
echo "|---|---:|---:|---:|---:|---|---|---|"
held=0 with_target=0
for i in "${!b_kind[@]}"; do
    label="\`${b_label[i]//|/\\|}\`${b_note[i]:+ ${b_note[i]}}"
    median=${r_median[i]:-}
    if [[ -z $median ]]; then
        echo "| $label | | | | | | | ${r_check[i]} |"
        continue
    fi
    mbs=$(awk -v b="$bytes" -v t="$median" 'BEGIN { if (t > 0) printf "%.0f", b / t * 1e3; else print "-" }')
    vs_floor="-" vs_durable="-"
    if ((b_writes[i])); then
        vs_durable=${r_ratios[i]:--}
    else
        vs_floor=${r_ratios[i]:--}
    fi
    target="-"
    if [[ -n ${b_target[i]} ]]; then
        base=${b_target[i]%%:*} limit=${b_target[i]#*:}
        target="<= ${limit}x $base"
        [[ $base == durable ]] && target="<= ${limit}x durable copy"
        if ((!smoke)) && [[ -n ${r_met[i]-} ]]; then
            with_target=$((with_target + 1))
            target+=": met in ${r_met[i]}"
            if [[ ${r_met[i]} == "$rounds of $rounds" ]]; then
                held=$((held + 1))
            else
                target+=" (MISSED)"
            fi
        fi
    fi
    echo "| $label | $(fmt_time "$median") | $mbs | $vs_floor | $vs_durable | $target |" \
        "${r_count[i]-} | ${r_check[i]} |"
done
echo
if ((smoke)); then
    echo "Smoke run: $records records, one run each: the times mean nothing, the checks do."
else
    echo "Targets held in every round: $held of $with_target."
fi
exit $failed
