# shellcheck shell=bash
# What the screenshot scripts share (sourced, not run): the start-up outside the virtual
# display (packages, programs, Xvfb) and, inside it, a run folder of the script's own with
# its settings file, the device simulator on a pseudo-terminal, and the program with its
# port open, all ended when the script exits.
#
# A script sets SCRIPT (its own path) and NAME (its name in messages), goes to the
# repository's top folder, sources this file, then:
#   outside:  screenshot_outside SCREEN OUT [ARG...]
#             runs the script again under Xvfb (screen SCREEN, e.g. 800x600x24) as
#             SCRIPT --in-xvfb OUT PROGRAM SIMULATOR [ARG...]
#   inside:   screenshot_start RUNDIR PROGRAM SIMULATOR [SETTING...]
#             sets RUNDIR, PORT (RUNDIR/ttyVORLANE, or SCREENSHOT_PORT when set) and LOG,
#             writes RUNDIR/vorlane.ini ([init] with port=PORT,
#             the SETTING lines, e.g. baud=19200, then AutoOpen=1), starts the simulator
#             and the program, and returns with the main window (WID) shown, focused and
#             its port opened;
#             wait_for 'CONDITION' and screenshot_take WINDOW OUT then help.

# Waits up to 10 s for a condition (shell text, evaluated).
wait_for() {
    for _ in $(seq 1 100); do
        if eval "$1"; then return 0; fi
        sleep 0.1
    done
    echo "$NAME: timed out waiting for: $1" >&2
    return 1
}

screenshot_outside() {
    local screen=$1 out=$2
    shift 2
    # What the virtual display, the keystrokes and the picture need.
    bash scripts/setup-deps.sh
    local build
    if [ -n "${VORLANE_BUILD:-}" ]; then
        build=$(realpath "$VORLANE_BUILD")
    else
        scripts/run --build-only
        build=$PWD/build/dev
    fi
    unset WAYLAND_DISPLAY
    export QT_QPA_PLATFORM=xcb
    xvfb-run -a -s "-screen 0 $screen" \
        bash "$SCRIPT" --in-xvfb "$out" "$build/app/vorlane" "$build/sim/vorlane-sim" "$@"
}

# screenshot_start with neutral paths, for a picture that shows them: the simulator's link
# /tmp/vorlane-port and the program's files in /tmp/vorlane-service/, both the script's own
# while it runs (it stops if another program has the link). Arguments as screenshot_start's,
# without the folder.
screenshot_start_neutral() {
    if [ -e /tmp/vorlane-port ] || [ -L /tmp/vorlane-port ]; then
        echo "$NAME: /tmp/vorlane-port is in use; stop what placed it there first" >&2
        exit 1
    fi
    SCREENSHOT_PORT=/tmp/vorlane-port
    SCREENSHOT_REMOVE_RUNDIR=1
    screenshot_start /tmp/vorlane-service "$@"
}

screenshot_start() {
    RUNDIR=$1
    local program=$2 simulator=$3
    shift 3
    PORT=${SCREENSHOT_PORT:-$RUNDIR/ttyVORLANE}
    LOG=$RUNDIR/vorlane.log
    rm -rf "$RUNDIR"
    mkdir -p "$RUNDIR"
    # The program reads its settings and writes its log beside the link it was started by.
    ln -s "$program" "$RUNDIR/vorlane"
    {
        printf '[init]\nport=%s\n' "$PORT"
        if [ $# -gt 0 ]; then printf '%s\n' "$@"; fi
        printf 'AutoOpen=1\n'
    } > "$RUNDIR/vorlane.ini"

    # SCREENSHOT_SIM_ARGS: more of the simulator's options (its gas sensor), when set.
    # shellcheck disable=SC2086
    "$simulator" --link "$PORT" --quiet ${SCREENSHOT_SIM_ARGS:-} >/dev/null &
    SIM_PID=$!
    PROG_PID=
    trap screenshot_cleanup EXIT
    wait_for '[ -e "$PORT" ]'

    "$RUNDIR/vorlane" &
    PROG_PID=$!
    WID=$(xdotool search --sync --onlyvisible --name '^Vorlane' | head -n 1)
    # The port opens as the window shows (AutoOpen is set). No window manager here: give the
    # window the focus, so that keystrokes reach it.
    wait_for 'grep -q "COM port opened" "$LOG" 2>/dev/null'
    xdotool windowfocus --sync "$WID"
}

screenshot_cleanup() {
    [ -z "$PROG_PID" ] || kill "$PROG_PID" 2>/dev/null || true
    kill "$SIM_PID" 2>/dev/null || true
    wait 2>/dev/null || true
    # A run folder outside the build folder goes when done (SCREENSHOT_REMOVE_RUNDIR=1).
    [ "${SCREENSHOT_REMOVE_RUNDIR:-0}" != 1 ] || rm -rf "$RUNDIR"
}

# Takes the picture of one window.
screenshot_take() {
    mkdir -p "$(dirname "$2")"
    import -window "$1" "$2"
}
