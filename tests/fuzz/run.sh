#!/usr/bin/env bash
# Runs the fuzz harnesses of a build made with -DDBTOOLS_FUZZ=ON; builds nothing.
#   tests/fuzz/run.sh BUILD_DIR SECONDS
# For each seed corpus tests/fuzz/corpus/NAME the harness BUILD_DIR/fuzz/NAME_fuzz
# first replays every input in tests/fuzz/regressions/NAME, then fuzzes for
# SECONDS from a scratch copy of the corpus. Exits 1 when any harness reports a
# crash, a leak or a timeout (its report and the input, in base64, are printed),
# 2 on bad usage or a missing harness.
set -uo pipefail

if [ $# -ne 2 ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)

# Longest a single input may take before it counts as a hang.
input_timeout=25
# Extra time before a harness that does not stop by itself is ended.
grace=120

# Scratch space in memory where there is some: the table harness rewrites files.
scratch_base=${TMPDIR:-/tmp}
[ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] && scratch_base=/dev/shm
work=$(mktemp -d "$scratch_base/dbtools-fuzz.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
# The table harness makes its scratch directories under TMPDIR.
export TMPDIR=$work
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

passed=0
failed=0

# Prints the end of a failed run's log and the inputs it left.
report() {
    local log=$1 prefix=$2
    tail -n 60 "$log"
    for a in "$prefix"*; do
        [ -f "$a" ] || continue
        echo "--- $(basename "$a") (base64):"
        base64 "$a"
    done
}

for corpus in "$here"/corpus/*/; do
    name=$(basename "$corpus")
    harness=$build/fuzz/${name}_fuzz
    if [ ! -x "$harness" ]; then
        echo "fuzz: no harness $harness" >&2
        exit 2
    fi
    artifacts=$work/artifacts-$name
    mkdir -p "$artifacts"
    log=$work/$name.log
    ok=1

    regressions=()
    if [ -d "$here/regressions/$name" ]; then
        for f in "$here/regressions/$name"/*; do
            [ -f "$f" ] && regressions+=("$f")
        done
    fi
    if [ ${#regressions[@]} -gt 0 ]; then
        echo "fuzz: $name: replaying ${#regressions[@]} regression input(s)"
        if ! timeout $((input_timeout * ${#regressions[@]} + grace)) "$harness" \
            -timeout=$input_timeout -artifact_prefix="$artifacts/regression-" \
            "${regressions[@]}" >"$log" 2>&1; then
            echo "fuzz: $name: a regression input fails again"
            report "$log" "$artifacts/regression-"
            ok=0
        fi
    fi

    if [ $ok -eq 1 ]; then
        echo "fuzz: $name: fuzzing for ${seconds}s"
        cp -r "$corpus" "$work/corpus-$name"
        if ! timeout $((seconds + grace)) "$harness" -max_total_time="$seconds" -timeout=$input_timeout \
            -print_final_stats=1 -artifact_prefix="$artifacts/" "$work/corpus-$name" >"$log" 2>&1; then
            echo "fuzz: $name: finding"
            report "$log" "$artifacts/"
            ok=0
        else
            grep -E '^Done' "$log" | sed "s/^/fuzz: $name: /"
        fi
    fi

    if [ $ok -eq 1 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done

echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
