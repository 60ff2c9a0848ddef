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
# Exit status: 0 when every program that ran gave its expected status and
# count, 1 when any did not, 2 for a bad command line or a failed setup.
set -u -o pipefail

readonly DEFAULT_RECORDS=1000000
readonly SMOKE_RECORDS=2000
readonly ALLOC_SMALL=1000
readonly ALLOC_LARGE=100000
readonly TOOL_RUNS=10       # at least this many timed runs per program
readonly PEER_RUNS=3        # the peers are slow; fewer runs
readonly WARMUP_RUNS=2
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
  --smoke          tiny table, one run each, no peers: a quick check for CI
  --runs N         timed runs per command (default: at least $TOOL_RUNS, peers $PEER_RUNS)
  --dir DIR        work in DIR and keep it (default: a temporary directory, removed)
  --install-peers  apt-get install python3-dbfread and dbview when missing
  --no-hyperfine   time with the script's own loop (median of N runs)
  --alloc-check    count heap allocations under valgrind for $ALLOC_SMALL and
                   $ALLOC_LARGE records instead of timing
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
keep_dir=""
install_peers=0
use_hyperfine=1
alloc_check=0
bin=""
while (($#)); do
    case $1 in
    --records) (($# >= 2)) || usage; records=$2; shift 2 ;;
    --smoke) smoke=1; shift ;;
    --runs) (($# >= 2)) || usage; runs=$2; shift 2 ;;
    --dir) (($# >= 2)) || usage; keep_dir=$2; shift 2 ;;
    --install-peers) install_peers=1; shift ;;
    --no-hyperfine) use_hyperfine=0; shift ;;
    --alloc-check) alloc_check=1; shift ;;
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
((smoke)) && runs=1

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

# The floor: built by CMake beside the generator, or compiled here.
floor=$bin/../bench/read_floor
if [[ -x $floor ]]; then
    floor=$(cd "$bin/../bench" && pwd)/read_floor
else
    floor=$work/read_floor
    note "compiling the floor"
    "${CXX:-c++}" -O2 -o "$floor" "$here/read_floor.cpp" || fail_setup "cannot compile $here/read_floor.cpp"
fi

# Timing: hyperfine when it can be had, else the loop below.

timer=builtin
if ((use_hyperfine && !smoke)); then
    if ! command -v hyperfine >/dev/null; then
        apt_install hyperfine || note "hyperfine is missing and cannot be installed: using the script's own timing loop"
    fi
    command -v hyperfine >/dev/null && timer=hyperfine
fi

if ((install_peers && !smoke)); then
    missing=()
    "$PEER_PYTHON" -c 'import dbfread' 2>/dev/null || missing+=(python3-dbfread)
    command -v dbview >/dev/null || missing+=(dbview)
    if ((${#missing[@]})); then
        apt_install "${missing[@]}" || note "cannot install ${missing[*]} (apt-get needs root)"
    fi
fi

# Median wall-clock seconds of $1 runs of the command string $3, each run
# preceded by the untimed command string $2 (may be empty).
time_builtin() {
    local n=$1 prepare=$2 cmd=$3 k t0 t1 times=()
    for ((k = 0; k < n; k++)); do
        [[ -n $prepare ]] && eval "$prepare" >/dev/null 2>&1
        t0=$EPOCHREALTIME
        eval "$cmd" >/dev/null 2>&1
        t1=$EPOCHREALTIME
        times+=($((10#${t1//[.,]/} - 10#${t0//[.,]/})))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 }
        END { m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.6f\n", m / 1e6 }'
}

# Same, measured by hyperfine. $1 is the number of runs, or "" for
# hyperfine's own choice of at least TOOL_RUNS after WARMUP_RUNS; $4 is 1
# when the command's expected exit status is not 0.
time_hyperfine() {
    local n=$1 prepare=$2 cmd=$3 nonzero=$4 json=$work/hyperfine.json
    local args=(-N --style basic --export-json "$json")
    if [[ -n $n ]]; then
        args+=(--runs "$n" --warmup 0)
    else
        args+=(--min-runs "$TOOL_RUNS" --warmup "$WARMUP_RUNS")
    fi
    [[ -n $prepare ]] && args+=(--prepare "$prepare")
    ((nonzero)) && args+=(-i)
    hyperfine "${args[@]}" "$cmd" >&2 || return 1
    awk -F': *' '/"median"/ { sub(/,.*/, "", $2); print $2; exit }' "$json"
}

# The benchmarks, each run once to check its status and count, then timed.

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
# another project's tool) and WRITES (1 for a command that writes a table,
# compared with the durable copy instead of the floor) may be set for the call.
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
    return 0
}

# The reference rows, by name: the ratio columns and the targets are taken against them.
declare -A ref_row
add none "" "" cat "$TABLE"
ref_row[cat]=$((${#b_kind[@]} - 1))
WRITES=1 add none "" "" cp "$TABLE" "$CP_COPY"
NOTE="(the floor: read() in 4096-byte blocks)" add number "$bytes" "" "$floor" "$TABLE"
ref_row[floor]=$((${#b_kind[@]} - 1))
NOTE="(the durable copy)" WRITES=1 \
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
NOTE="(on a fresh copy each run)" PREPARE="sh -c 'cp $TABLE $PACK_COPY && sync $PACK_COPY'" WRITES=1 \
    add pack "${want[records]} -> ${want[undeleted]}" durable:1.25 "$bin/dbpack" -v "$PACK_COPY"
if ((!smoke)); then
    NOTE="(dbfread)" PEER=1 \
        add pair "${want[undeleted]} ${want[deleted]}" "" "$PEER_PYTHON" "$here/dbfread_peer.py" count "$TABLE"
    NOTE="(dbfread)" PEER=1 \
        add number "${want[live_name_smith]}" "" "$PEER_PYTHON" "$here/dbfread_peer.py" search "$TABLE" NAME SMITH
    NOTE="(dump)" PEER=1 add lines "${want[undeleted]}" "" dbview -b -t "$TABLE"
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

failed=0
declare -a r_median r_count r_check
for i in "${!b_kind[@]}"; do
    label=${b_label[i]}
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
    note "running: $label"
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
    ((status != b_status[i])) && continue
    n=$runs
    [[ -z $n ]] && ((b_peer[i])) && n=$PEER_RUNS
    if [[ $timer == hyperfine ]]; then
        r_median[i]=$(time_hyperfine "$n" "${b_prepare[i]}" "${b_cmd[i]}" "$((b_status[i] != 0))") ||
            { r_median[i]=""; note "hyperfine failed on: $label"; failed=1; }
    else
        r_median[i]=$(time_builtin "${n:-$TOOL_RUNS}" "${b_prepare[i]}" "${b_cmd[i]}")
    fi
done

# The Markdown table.

grouped() { sed -E ':a; s/([0-9])([0-9]{3})($|,)/\1,\2\3/; ta' <<<"$1"; }
fmt_time() {
    awk -v t="$1" 'BEGIN { if (t < 1) printf "%.1f ms", t * 1000; else printf "%.2f s", t }'
}
ratio() {  # time base
    [[ -n $1 && -n $2 ]] || { echo "-"; return; }
    awk -v t="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", t / b; else print "-" }'
}

declare -A base_median
for base in "${!ref_row[@]}"; do base_median[$base]=${r_median[ref_row[$base]]:-}; done
cpu=$(sed -nE 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -1)
if [[ $timer == hyperfine ]]; then
    how="$(hyperfine --version), median of ${runs:-at least $TOOL_RUNS} runs"
    [[ -z $runs ]] && how+=" ($PEER_RUNS for peers)"
else
    how="the script's own loop, median of ${runs:-$TOOL_RUNS} runs"
    ((smoke)) && how="the script's own loop, one run"
    [[ -z $runs ]] && how+=" ($PEER_RUNS for peers)"
fi
echo "Table: $(grouped "${want[records]}") records of ${want[record_len]} bytes" \
    "($(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB)," \
    "$(grouped "${want[deleted]}") marked deleted; warm page cache; timer: $how;" \
    "${cpu:-unknown CPU}, $(nproc) cores."
echo
echo "| command | median | MB/s | vs cat | vs floor | vs durable copy | target | count | check |"
echo "|---|---:|---:|---:|---:|---:|---|---|---|"
for i in "${!b_kind[@]}"; do
    label="\`${b_label[i]//|/\\|}\`${b_note[i]:+ ${b_note[i]}}"
    median=${r_median[i]:-}
    if [[ -z $median ]]; then
        echo "| $label | | | | | | | | ${r_check[i]} |"
        continue
    fi
    mbs=$(awk -v b="$bytes" -v t="$median" 'BEGIN { if (t > 0) printf "%.0f", b / t / 1e6; else print "-" }')
    vs_floor="-" vs_durable="-"
    if ((b_writes[i])); then
        vs_durable=$(ratio "$median" "${base_median[durable]}")
    else
        vs_floor=$(ratio "$median" "${base_median[floor]}")
    fi
    target="-"
    if [[ -n ${b_target[i]} ]]; then
        base=${b_target[i]%%:*} limit=${b_target[i]#*:}
        target="<= ${limit}x $base"
        [[ $base == durable ]] && target="<= ${limit}x durable copy"
        if ((!smoke)); then
            if [[ -n ${base_median[$base]} ]]; then
                if awk -v t="$median" -v b="${base_median[$base]}" -v l="$limit" 'BEGIN { exit !(t <= l * b) }'; then
                    target+=" (met)"
                else
                    target+=" (MISSED)"
                fi
            fi
        fi
    fi
    echo "| $label | $(fmt_time "$median") | $mbs | $(ratio "$median" "${base_median[cat]}") | $vs_floor |" \
        "$vs_durable | $target | ${r_count[i]} | ${r_check[i]} |"
done
((smoke)) && echo && echo "Smoke run: $records records, one run each: the times mean nothing, the checks do."
exit $failed
