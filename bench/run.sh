#!/usr/bin/env bash
# Builds the dev preset and runs every benchmark; the figures go to the terminal.
# The machine may be shared and noisy: the programs print medians and ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target bench_log bench_stream bench_latency bench_idle bench_chart bench_history bench_duewindow bench_records bench_due bench_heldrecords bench_workshop bench_latency_sync bench_syncclose bench_gastest bench_gasrack bench_startup vorlane vorlane-sim
B=build/dev/bench
export QT_QPA_PLATFORM=offscreen
"$B/bench_log"
"$B/bench_stream" "${STREAM_SECONDS:-30}"
"$B/bench_latency" 200
# The same exchange as the window really runs it: on an X display, and with the reader and the
# main thread sharing one core, where which of them runs first after a hand-over is a race.
xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb "$B/bench_latency" 200
taskset -c 0 "$B/bench_latency" 200
"$B/bench_idle" "${IDLE_SECONDS:-60}"
"$B/bench_chart" 55000
"$B/bench_history" 50000
"$B/bench_duewindow" 10000
"$B/bench_records"
"$B/bench_due"
"$B/bench_heldrecords"
"$B/bench_workshop"
"$B/bench_latency_sync" 200
"$B/bench_syncclose" 7
"$B/bench_gastest" 8 40
"$B/bench_gasrack" 8
xvfb-run -a -s "-screen 0 1024x768x24" "$B/bench_startup" build/dev/app/vorlane 20
