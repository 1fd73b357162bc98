#!/usr/bin/env bash
# Runs each fuzz target for the given number of seconds (default 20), after replaying the
# kept regression inputs. An input that crashes a target (or leaks, times out, runs out of
# memory) is kept in fuzz/regressions/<target>/, so that every later run replays it.
# Longer runs: bash fuzz/run.sh 3600
#
# FUZZ_BIN (the targets' directory), FUZZ_TARGETS and FUZZ_REGRESSIONS (the kept inputs'
# directory) change where it looks; fuzz/run_test.sh uses them. FUZZ_JOBS targets run at
# once (the number of cores unless set).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-20}
BIN=${FUZZ_BIN:-build/fuzz/fuzz}
TARGETS=${FUZZ_TARGETS:-ini replies render dialog}
REGRESSIONS=${FUZZ_REGRESSIONS:-fuzz/regressions}
JOBS=${FUZZ_JOBS:-$(nproc)}  # targets fuzzed at once, one per core: each gets a whole core
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# One target: replays its kept inputs, fuzzes it, keeps what it left behind. Prints its
# report; fails when the target failed.
fuzz_one() {
    local t=$1 work status=0
    work=$(mktemp -d)
    cp -r fuzz/corpus/$t/. "$work/" 2>/dev/null || true
    if [ -d "$REGRESSIONS/$t" ] && ls "$REGRESSIONS/$t"/* >/dev/null 2>&1; then
        "$BIN/fuzz_$t" "$REGRESSIONS/$t"/* >/dev/null 2>&1 || { echo "fuzz_$t: a regression input fails"; status=1; }
    fi
    mkdir "$work/artifacts"
    if "$BIN/fuzz_$t" -max_total_time="$SECONDS_EACH" -max_len=4096 \
            -artifact_prefix="$work/artifacts/" "$work" >"$work/log" 2>&1; then
        echo "fuzz_$t: $(grep -Eo '#[0-9]+' "$work/log" | tail -1 | tr -d '#') runs, no crash"
    else
        echo "fuzz_$t: FAILED"; tail -30 "$work/log"
        status=1
    fi
    # Whatever the target left behind (crash-*, leak-*, timeout-*, oom-*) outlives the work
    # directory.
    for a in "$work"/artifacts/*; do
        [ -f "$a" ] || continue
        mkdir -p "$REGRESSIONS/$t"
        cp "$a" "$REGRESSIONS/$t/"
        echo "fuzz_$t: kept $REGRESSIONS/$t/$(basename "$a")"
    done
    rm -rf "$work"
    return $status
}

# JOBS targets at a time; the reports in the targets' order.
status=0
set -- $TARGETS
while [ $# -gt 0 ]; do
    batch=()
    while [ $# -gt 0 ] && [ ${#batch[@]} -lt "$JOBS" ]; do batch+=("$1"); shift; done
    pids=()
    for t in "${batch[@]}"; do
        fuzz_one "$t" >"$out/$t" 2>&1 &
        pids+=($!)
    done
    for i in "${!batch[@]}"; do
        wait "${pids[$i]}" || status=1
        cat "$out/${batch[$i]}"
    done
done
exit $status
