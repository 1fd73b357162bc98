#!/usr/bin/env bash
# The window on Windows, as a user gets it, under Wine on a virtual display (Xvfb):
# vorlane-setup-<version>.exe installs silently (/S) into a Wine prefix of its own; the
# installed bin\vorlane.exe starts from the Start-menu entry, opens COM5 (mapped to the
# Linux vorlane-sim's pseudo-terminal; scripts/wine-run supplies the pty's modem lines),
# "Get Values" (Ctrl+V, typed by xdotool) gets the simulator's values, which the readings
# file beside the program records as the window shows them, and the log beside it has the
# "S:" and "R:" lines. With the window closed, the installed vorlane-cli.exe reads the values
# again into the service records beside the program (bin\vorlane-records.db, where the window
# keeps its own), and the installed vorlane-report.exe makes the PDF report of the window's
# visit and of vorlane-cli's, read back on Linux with pdftotext. Then the uninstaller (/S)
# takes the programs away again.
#
#   tests/windows/window_check.sh [--screenshot OUT.png]
#
# Builds what it needs first (vorlane.exe and vorlane-cli.exe in the windows preset, the
# installer with cpack, vorlane-sim in the dev preset), but not Qt: without a Qt for Windows
# (VORLANE_QT_WINDOWS, default $HOME/.cache/vorlane/qt-windows; scripts/windows builds one
# once) it says so and exits 0. The window's picture goes to build/windows/window-check/,
# and to OUT.png when asked (docs/windows.png is made so). Exits 1 when a step fails.
# shellcheck disable=SC2016  # wait_for's conditions are quoted to be evaluated there
set -euo pipefail
SCRIPT=$(realpath "$0")
cd "$(dirname "$SCRIPT")/../.."
ROOT=$PWD
QT=${VORLANE_QT_WINDOWS:-$HOME/.cache/vorlane/qt-windows}
RUN=$ROOT/build/windows/window-check
# The LPG reply with a negative gas reading: not the simulator's default, so the values
# shown can only have come from this exchange.
VALUES="03 71 01 25 11 05 00 00 10"
EXPECTED_ROW=",-1.25,LPG,17.5,3.71"

CHECK="window check"
# shellcheck source=tests/windows/checklib.sh
. "$ROOT/tests/windows/checklib.sh"

if [ "${1:-}" != "--in-xvfb" ]; then
    screenshot=""
    case "${1:-}" in
        "") ;;
        --screenshot) screenshot=$(realpath -m "${2:?--screenshot needs a file}") ;;
        *) echo "usage: $0 [--screenshot OUT.png]" >&2; exit 2 ;;
    esac
    if ! qt_windows_complete "$QT"; then
        echo "window check: SKIPPED: no Qt for Windows in $QT (scripts/windows builds it once, about an hour)"
        exit 0
    fi
    build_installer "$QT"
    unset QT_QPA_PLATFORM  # the Windows program's own platform plugin, not the tests' setting
    exec xvfb-run -a -s "-screen 0 1024x768x24" \
        bash "$SCRIPT" --in-xvfb "$INSTALLER" "$SIM" "$screenshot"
fi

installer=$2
sim=$3
screenshot=$4
rm -rf "$RUN"
mkdir -p "$RUN"
wine_run=("$ROOT/scripts/wine-run" --prefix "$ROOT/build/windows/wine-window")
export WINEPREFIX=$ROOT/build/windows/wine-window/prefix
drive=$WINEPREFIX/drive_c
dir=$drive/Program\ Files/Vorlane
menu=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Vorlane\ service
simPid=""
cleanup() {
    # Every Windows program of this prefix (the window, if it is still up), then the simulator.
    WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
    [ -z "$simPid" ] || kill "$simPid" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

# A fresh installation each time (the prefix itself is kept: making it takes a while).
rm -rf "$dir" "$menu"
"${wine_run[@]}" "$installer" /S || fail "the installer ended with status $?"
for f in bin/vorlane.exe bin/vorlane-cli.exe bin/vorlane-report.exe bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll \
         bin/platforms/qwindows.dll bin/styles/qwindowsvistastyle.dll Uninstall.exe; do
    [ -f "$dir/$f" ] || fail "the installer left no $f"
done
shortcut=$menu/Vorlane\ service.lnk
[ -f "$shortcut" ] || fail "the installer made no Start-menu entry \"Vorlane service\""
ok "installed silently into C:\\Program Files\\Vorlane, Start-menu entry \"Vorlane service\""

# The settings beside the installed program: COM5, opened at the start.
printf '[init]\r\nport=COM5\r\nAutoOpen=1\r\n' >"$dir/bin/vorlane.ini"
log=$dir/bin/vorlane.log
readings=$dir/bin/vorlane-readings.csv

# COM5 of the prefix is the simulator's pty (it places the link and takes it away).
rm -f "$WINEPREFIX/dosdevices/com5"
"$sim" --quiet --link "$WINEPREFIX/dosdevices/com5" --values "$VALUES" >"$RUN/sim.out" 2>&1 &
simPid=$!
wait_for '[[ $(readlink "$WINEPREFIX/dosdevices/com5" || true) == /dev/pts/* ]]' 10 ||
    fail "the simulator did not place COM5"

choose_freetype_fonts "${wine_run[@]}"

# Started as a user starts it: the Start-menu entry.
"${wine_run[@]}" start /unix "$shortcut" >"$RUN/wine.out" 2>&1 || fail "wine start ended with status $?"
wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vorlane' | head -n 1 || true)
[ -n "$wid" ] || fail "no window appeared within a minute"
wait_for 'grep -q "COM port opened" "$log" 2>/dev/null' 30 ||
    fail "the log beside the program says no \"COM port opened\" ($(tail -n 3 "$log" 2>/dev/null))"
ok "the installed vorlane.exe started and opened COM5"

xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
xdotool key --clearmodifiers ctrl+v
wait_for 'grep -q "R: 03 71" "$log" 2>/dev/null' 20 || fail "Ctrl+V: no Get Values reply in the log"
grep -q "S: " "$log" || fail "the log has no \"S:\" line"
wait_for 'grep -q -- "$EXPECTED_ROW" "$readings" 2>/dev/null' 10 ||
    fail "the readings file has no row \"$EXPECTED_ROW\" ($(tail -n 1 "$readings" 2>/dev/null))"
ok "Get Values: the log has $(grep -c "S: " "$log") S: and $(grep -c "R: " "$log") R: lines; the values $EXPECTED_ROW"

sleep 0.5  # the exchange has ended its wait and the labels are painted
import -window "$wid" "$RUN/window.png"
if [ -n "$screenshot" ]; then
    mkdir -p "$(dirname "$screenshot")"
    cp "$RUN/window.png" "$screenshot"
fi
ok "the window's picture: $RUN/window.png${screenshot:+ and $screenshot}"
cp "$log" "$RUN/vorlane.log"

# "Device" > "Port..." (the menu's last item): COM5 as the settings name it, and the ports
# Windows lists (under Wine, the prefix's own COM1; a mapped COM5 is not among them).
portWid=""
for _ in 1 2 3; do
    xdotool windowfocus "$wid" 2>/dev/null || true
    xdotool key --clearmodifiers --delay 300 alt+d Up Return
    portWid=$(timeout 10 xdotool search --sync --onlyvisible --name '^Port$' | head -n 1 || true)
    [ -z "$portWid" ] || break
    xdotool key Escape Escape
done
[ -n "$portWid" ] || fail "Device > Port... showed no Port dialog"
sleep 0.5  # the list is filled and painted
import -window "$portWid" "$RUN/port.png"
if [ -n "$screenshot" ]; then cp "$RUN/port.png" "${screenshot%.png}-port.png"; fi
ok "the Port dialog's picture: $RUN/port.png${screenshot:+ and ${screenshot%.png}-port.png}"
xdotool key Escape
wait_for '! xdotool search --onlyvisible --name "^Port$" >/dev/null' 10 || fail "the Port dialog did not close"

# "Data" > "Readings Chart" (Ctrl+G): our own plots, with the reading of Ctrl+V.
xdotool windowfocus "$wid" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+g
chartWid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Readings Chart' | head -n 1 || true)
[ -n "$chartWid" ] || fail "Ctrl+G showed no readings chart"
sleep 0.5  # painted
import -window "$chartWid" "$RUN/chart.png"
ok "the readings chart opened: $RUN/chart.png"

# The window quits: its visit ends, and its records are in the file beside it.
WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
records=$dir/bin/vorlane-records.db
# The report of a visit, made by the installed vorlane-report.exe into C:\, read back on
# Linux: report NAME WHAT-IT-SHOWS TEXT...
report() {
    local name=$1 what=$2 pdf=$drive/$1.pdf text
    shift 2
    rm -f "$pdf"
    "${wine_run[@]}" "C:\\Program Files\\Vorlane\\bin\\vorlane-report.exe" --latest \
        -o "C:\\$name.pdf" >"$RUN/$name.out" 2>&1 ||
        fail "vorlane-report.exe --latest ended with status $? ($(tail -n 2 "$RUN/$name.out"))"
    [ -s "$pdf" ] || fail "vorlane-report.exe wrote no C:\\$name.pdf"
    text=$(pdftotext -layout "$pdf" -) || fail "pdftotext could not read C:\\$name.pdf"
    printf '%s\n' "$text" >"$RUN/$name.txt"
    cp "$pdf" "$RUN/$name.pdf"
    for want in "$@"; do
        grep -qF -- "$want" <<<"$text" || fail "the report of $what does not say \"$want\" ($RUN/$name.txt)"
    done
    ok "vorlane-report.exe: the report of $what says $*: $RUN/$name.pdf"
}
# The values of Ctrl+V as the report's readings show them.
REPORT_VALUES=("-1.25 % LPG" "17.5 °C" "3.71 V")
# The window records its visits where the source tree's window sets a recorder on its
# session; a tree whose window keeps no records yet has no file to report from.
if grep -q "SetRecorder" "$ROOT"/app/*.cpp; then
    [ -f "$records" ] || fail "the window left no service records beside it (bin\\vorlane-records.db)"
    report window-report "the window's visit" "${REPORT_VALUES[@]}" "COM5"
elif [ -f "$records" ]; then
    fail "a records file beside the program, though this window records nothing"
else
    ok "this window keeps no service records: no report of its visit"
fi

# vorlane-cli.exe beside the window: its values, recorded into the window's file.
cliOut=$("${wine_run[@]}" "C:\\Program Files\\Vorlane\\bin\\vorlane-cli.exe" values 2>"$RUN/cli.err") ||
    fail "vorlane-cli.exe values ended with status $? ($(cat "$RUN/cli.err"))"
grep -qF "gas: -1.25% LPG" <<<"$cliOut" || fail "vorlane-cli.exe values said: $cliOut"
! grep -q "records" "$RUN/cli.err" || fail "vorlane-cli.exe could not record: $(cat "$RUN/cli.err")"
[ -f "$records" ] || fail "vorlane-cli.exe left no service records beside the program"
ok "vorlane-cli.exe values against COM5, recorded in bin\\vorlane-records.db"
report cli-report "vorlane-cli.exe's visit" "${REPORT_VALUES[@]}" "COM5" "vorlane-cli 1.0"

# The uninstaller as a user runs it: it hands over to a copy of itself and ends at once, so
# the check waits for the files to go.
"${wine_run[@]}" "C:\\Program Files\\Vorlane\\Uninstall.exe" /S ||
    fail "the uninstaller ended with status $?"
# It takes the Start-menu entry away last.
wait_for '[ ! -e "$dir/bin/vorlane.exe" ] && [ ! -e "$dir/Uninstall.exe" ] && [ ! -e "$shortcut" ]' 30 ||
    fail "the uninstaller left bin\\vorlane.exe, itself or the Start-menu entry"
for f in bin/vorlane-cli.exe bin/vorlane-report.exe bin/Qt6Core.dll bin/platforms/qwindows.dll; do
    [ ! -e "$dir/$f" ] || fail "the uninstaller left $f"
done
ok "uninstalled silently"
