#!/usr/bin/env bash
# Checks fuzz/run.sh with a stand-in target that "crashes" as libFuzzer does (writes its
# input to <artifact_prefix>crash-<name> and exits 1): the run fails, the crash input is kept
# in the regressions directory, and the next run replays it and fails again.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/regressions"
cat >"$tmp/bin/fuzz_standin" <<'TARGET'
#!/usr/bin/env bash
prefix=
for a in "$@"; do
    case $a in
        -artifact_prefix=*) prefix=${a#-artifact_prefix=} ;;
        -*) ;;
        *) [ -f "$a" ] && exit 1 ;;  # replaying a kept input: it still crashes
    esac
done
printf 'boom' >"${prefix}crash-0123abcd"
echo "==1==ERROR: libFuzzer: deadly signal"
exit 1
TARGET
chmod +x "$tmp/bin/fuzz_standin"
run() {
    FUZZ_BIN="$tmp/bin" FUZZ_TARGETS=standin FUZZ_REGRESSIONS="$tmp/regressions" \
        bash fuzz/run.sh 1 >"$tmp/out" 2>&1
}
fail() { echo "run_test: $1"; cat "$tmp/out"; exit 1; }

if run; then fail "a crashing target was reported as passing"; fi
[ "$(cat "$tmp/regressions/standin/crash-0123abcd" 2>/dev/null)" = boom ] ||
    fail "the crash input was not kept in regressions/standin/"
grep -q "kept $tmp/regressions/standin/crash-0123abcd" "$tmp/out" || fail "the kept input was not named"
if run; then fail "the second run passed"; fi
grep -q "fuzz_standin: a regression input fails" "$tmp/out" || fail "the kept input was not replayed"
echo "run_test: crash inputs are kept and replayed"
