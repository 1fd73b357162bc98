#!/usr/bin/env bash
# The window on Windows as a standard user has it, under Wine on a virtual display: Wine runs
# as a user other than root (vorlane-tech, made when missing), the installer puts the
# programs in C:\Program Files\Vorlane, which that user then cannot write, no settings file
# is anywhere, and the simulator's line is left with software flow control (XON/XOFF) on.
#
#   1. The first start shows the Port dialog, no box for the default COM1. COM5 (mapped to
#      the simulator) typed and OK: the port opens, and vorlane.ini, vorlane.log and
#      vorlane-readings.csv are in %LOCALAPPDATA%\Vorlane, none beside the program.
#   2. "Get Values" (Ctrl+V) logs the whole reply, its 0x11 byte too, and shows the values.
#   3. The second start opens COM5 without asking.
#   4. A log beside the program that this user cannot write (an administrator's run left it)
#      does not take the log: it still goes to %LOCALAPPDATA%\Vorlane.
#   5. vorlane.exe --help answers; the uninstaller removes the programs and leaves the user's
#      files.
#
# Needs root (to make the user and take the folder's rights away); says so and exits 0
# without it, or without a Qt for Windows (as tests/windows/window_check.sh does). The
# files it found go to build/windows/standard-user/. Exits 1 when a step fails.
# shellcheck disable=SC2016  # wait_for's conditions are quoted to be evaluated there
set -euo pipefail
SCRIPT=$(realpath "$0")
cd "$(dirname "$SCRIPT")/../.."
ROOT=$PWD
QT=${VORLANE_QT_WINDOWS:-$HOME/.cache/vorlane/qt-windows}
RUN=$ROOT/build/windows/standard-user
TECH=vorlane-tech
# The simulator's reply (LPG, a negative gas reading) with its 0x11 byte, and what the log
# and the readings file must show of it.
VALUES="03 71 01 25 11 05 00 00 10"
REPLY_LINE="R: 03 71 01 25 11 05 00 00 10 0D 0A"
EXPECTED_ROW=",-1.25,LPG,17.5,3.71"

CHECK="standard user check"
# shellcheck source=tests/windows/checklib.sh
. "$ROOT/tests/windows/checklib.sh"

if [ "${1:-}" != "--in-xvfb" ]; then
    if ! qt_windows_complete "$QT"; then
        echo "$CHECK: SKIPPED: no Qt for Windows in $QT (scripts/windows builds it once, about an hour)"
        exit 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "$CHECK: SKIPPED: making the user $TECH and taking the program folder's rights away need root"
        exit 0
    fi
    id "$TECH" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$TECH" ||
        fail "could not make the user $TECH"
    build_installer "$QT"
    unset QT_QPA_PLATFORM
    # -ac: the display open to the user's programs as well as to xdotool, run as root.
    exec xvfb-run -a -s "-screen 0 1024x768x24 -ac" bash "$SCRIPT" --in-xvfb "$INSTALLER" "$SIM"
fi

installer=$2
sim=$3
home=$(getent passwd "$TECH" | cut -d: -f6)
rm -rf "$RUN"
mkdir -p "$RUN"
# The prefix belongs to the user (Wine refuses one that does not), the check's folder to root.
prefixDir=$ROOT/build/windows/wine-standard-user
export WINEPREFIX=$prefixDir/prefix
mkdir -p "$prefixDir"
chown "$TECH:" "$prefixDir"
as_tech_env=(runuser -u "$TECH" -- env HOME="$home" USER="$TECH" DISPLAY="$DISPLAY"
    WINEPREFIX="$WINEPREFIX" PATH="$PATH")
as_tech() { "${as_tech_env[@]}" "$@"; }
wine_run=(as_tech "$ROOT/scripts/wine-run" --prefix "$prefixDir")
drive=$WINEPREFIX/drive_c
dir=$drive/Program\ Files/Vorlane
menu=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Vorlane\ service
shortcut=$menu/Vorlane\ service.lnk
local=$drive/users/$TECH/AppData/Local/Vorlane
# The simulator runs as the user through runuser, which forks it and stays its parent: ending
# the pid the shell knows would leave the simulator running. It runs in a process group of its
# own (simGroup), which the clean-up ends whole, whatever way the check ends.
simGroup=""
end_sim() {
    [ -n "$simGroup" ] || return 0
    kill -TERM -- "-$simGroup" 2>/dev/null || true
    wait_for '! kill -0 -- "-$simGroup" 2>/dev/null' 5 || kill -KILL -- "-$simGroup" 2>/dev/null || true
    simGroup=""
}
cleanup() {
    as_tech wineserver -k 2>/dev/null || true
    end_sim
    wait 2>/dev/null || true
    # The folder back to the user, so that the next run's installer may replace it.
    [ ! -d "$dir" ] || chown -R "$TECH:" "$dir" 2>/dev/null || true
}
trap cleanup EXIT

# A fresh installation and no settings of the user's anywhere.
[ ! -d "$dir" ] || chown -R "$TECH:" "$dir"
rm -rf "$dir" "$menu" "$local"
"${wine_run[@]}" "$installer" /S || fail "the installer ended with status $?"
[ -f "$dir/bin/vorlane.exe" ] && [ -f "$shortcut" ] || fail "the installer left no vorlane.exe or Start-menu entry"
# As under Program Files on Windows: the user may read and run the programs, not write there.
chown -R root:root "$dir"
chmod -R u+rwX,go+rX,go-w "$dir"
as_tech test ! -w "$dir/bin" || fail "the user can still write the program folder"
ok "installed as $TECH; the program folder is not writable by $TECH"

rm -f "$WINEPREFIX/dosdevices/com5"
# setsid makes the group: in this shell (no job control) it is no group's leader, so it makes
# its own in place and execs runuser, and $! is the group's number.
setsid "${as_tech_env[@]}" "$sim" --quiet --xon-xoff --link "$WINEPREFIX/dosdevices/com5" \
    --values "$VALUES" >"$RUN/sim.out" 2>&1 &
simGroup=$!
[ "$(ps -o pgid= -p "$simGroup" | tr -d ' ')" = "$simGroup" ] ||
    fail "the simulator has no process group of its own, so it could not be ended"
wait_for '[[ $(readlink "$WINEPREFIX/dosdevices/com5" || true) == /dev/pts/* ]]' 10 ||
    fail "the simulator did not place COM5"
ok "COM5 is the simulator's line, left with XON/XOFF on"
choose_freetype_fonts "${wine_run[@]}"

start_program() {
    "${wine_run[@]}" start /unix "$shortcut" >>"$RUN/wine.out" 2>&1 || fail "wine start ended with status $?"
    wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vorlane' | head -n 1 || true)
    [ -n "$wid" ] || fail "no window appeared within a minute"
}
stop_program() {
    as_tech wineserver -k 2>/dev/null || true
    wait_for '! xdotool search --onlyvisible --name "^Vorlane" >/dev/null' 20 ||
        fail "the window did not go"
}
opened() {  # how many times the log says so (0 while there is no log)
    local n
    n=$(grep -c "COM port opened" "$local/vorlane.log" 2>/dev/null) || true
    echo "${n:-0}"
}

# 1. The first start asks for the port.
start_program
portWid=$(timeout 30 xdotool search --sync --onlyvisible --name '^Port$' | head -n 1 || true)
[ -n "$portWid" ] || fail "the first start showed no Port dialog"
! xdotool search --onlyvisible --name '^Error$' >/dev/null || fail "an error box came up at the first start"
[ ! -e "$local/vorlane.ini" ] || fail "a settings file was there before the port was chosen"
sleep 0.5  # the list is filled and the dialog painted
import -window "$portWid" "$RUN/first-start-port.png"
# The list has the focus; the Port field is next.
xdotool windowfocus --sync "$portWid" 2>/dev/null || xdotool windowfocus "$portWid"
xdotool key --clearmodifiers Tab ctrl+a
xdotool type --delay 50 COM5
xdotool key Return
wait_for '[ "$(opened)" -ge 1 ]' 30 ||
    fail "no \"COM port opened\" in %LOCALAPPDATA%\\Vorlane\\vorlane.log after OK ($(tail -n 3 "$local/vorlane.log" 2>/dev/null))"
grep -qi '^port=COM5' "$local/vorlane.ini" || fail "vorlane.ini in %LOCALAPPDATA% has no port=COM5"
ok "first start: the Port dialog; COM5 typed, OK, the port opened"

# 2. Get Values: the whole reply, 0x11 and all.
xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
xdotool key --clearmodifiers ctrl+v
wait_for 'grep -q "R: " "$local/vorlane.log"' 20 || fail "Ctrl+V: no reply in the log"
grep -q "$REPLY_LINE" "$local/vorlane.log" ||
    fail "the reply did not come whole: $(grep "R: " "$local/vorlane.log" | tail -n 1)"
! grep -q "Receive error!" "$local/vorlane.log" || fail "the log says \"Receive error!\""
wait_for 'grep -q -- "$EXPECTED_ROW" "$local/vorlane-readings.csv" 2>/dev/null' 10 ||
    fail "the readings file has no row \"$EXPECTED_ROW\""
ok "Get Values on a line left with XON/XOFF on: \"$REPLY_LINE\", the values $EXPECTED_ROW"
sleep 0.5
import -window "$wid" "$RUN/window.png"
for f in vorlane.ini vorlane.log vorlane-readings.csv; do
    [ -f "$local/$f" ] || fail "no $f in %LOCALAPPDATA%\\Vorlane"
    [ ! -e "$dir/bin/$f" ] || fail "$f is beside the program"
done
ok "in %LOCALAPPDATA%\\Vorlane: $(cd "$local" && ls | tr '\n' ' ')(none beside the program)"
stop_program

# 3. The second start opens the port it was given, without asking.
start_program
wait_for '[ "$(opened)" -ge 2 ]' 30 || fail "the second start did not open COM5"
! xdotool search --onlyvisible --name '^Port$' >/dev/null || fail "the second start asked for the port again"
ok "second start: COM5 opened without asking"
stop_program

# 4. A log beside the program that the user may not write: an administrator's run left it.
# It has no read-only flag (root may write it), so only opening it tells.
install -o root -g root -m 0644 /dev/null "$dir/bin/vorlane.log"
start_program
wait_for '[ "$(opened)" -ge 3 ]' 30 ||
    fail "the third start's log is not in %LOCALAPPDATA%\\Vorlane ($(tail -n 2 "$local/vorlane.log"))"
[ ! -s "$dir/bin/vorlane.log" ] || fail "the log beside the program was written"
ok "a log beside the program that $TECH cannot write did not take the log"
stop_program
cp "$local"/vorlane.ini "$local"/vorlane.log "$local"/vorlane-readings.csv "$RUN/"

# 5. --help answers where it was asked (here standard output, a file).
"${wine_run[@]}" "C:\\Program Files\\Vorlane\\bin\\vorlane.exe" --help >"$RUN/help.txt" 2>/dev/null ||
    fail "vorlane.exe --help ended with status $?"
grep -q "^Usage: vorlane" "$RUN/help.txt" || fail "vorlane.exe --help printed no usage"
ok "vorlane.exe --help: $(head -n 1 "$RUN/help.txt" | tr -d '\r')"

# The uninstaller as the user runs it: the programs go, the user's files stay.
chown -R "$TECH:" "$dir"
rm -f "$dir/bin/vorlane.log"
"${wine_run[@]}" "C:\\Program Files\\Vorlane\\Uninstall.exe" /S ||
    fail "the uninstaller ended with status $?"
wait_for '[ ! -e "$dir/bin/vorlane.exe" ] && [ ! -e "$shortcut" ]' 30 ||
    fail "the uninstaller left vorlane.exe or the Start-menu entry"
for f in vorlane.ini vorlane.log vorlane-readings.csv; do
    [ -f "$local/$f" ] || fail "the uninstaller took %LOCALAPPDATA%\\Vorlane\\$f"
done
ok "uninstalled; %LOCALAPPDATA%\\Vorlane keeps the user's files"
