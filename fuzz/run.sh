#!/usr/bin/env bash
# Runs each fuzz target for the given number of seconds (default 20), after replaying the
# kept regression inputs. Longer runs: bash fuzz/run.sh 3600
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-20}
BIN=build/fuzz/fuzz
status=0
for t in ini replies render dialog; do
    work=$(mktemp -d)
    cp -r fuzz/corpus/$t/. "$work/" 2>/dev/null || true
    if [ -d fuzz/regressions/$t ] && ls fuzz/regressions/$t/* >/dev/null 2>&1; then
        "$BIN/fuzz_$t" fuzz/regressions/$t/* >/dev/null 2>&1 || { echo "fuzz_$t: a regression input fails"; status=1; }
    fi
    if "$BIN/fuzz_$t" -max_total_time="$SECONDS_EACH" -max_len=4096 -artifact_prefix="$work/" \
            "$work" >"$work/log" 2>&1; then
        echo "fuzz_$t: $(grep -Eo '#[0-9]+' "$work/log" | tail -1 | tr -d '#') runs, no crash"
    else
        echo "fuzz_$t: FAILED"; tail -30 "$work/log"; ls "$work"/crash-* 2>/dev/null || true
        status=1
    fi
    rm -rf "$work"
done
exit $status
