// The program itself on a virtual X display with no window manager: the caption the window
// system shows is the window's own "Vorlane", with nothing added to it; the port opens when
// the window first shows, though nothing activates it. Needs Xvfb and xdotool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sim/devicesim.h"
#include "tests/support/testsupport.h"

namespace {

bool Have(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs body (a bash script) in dir on an X server of its own, with `waitfor CONDITION [S]` to
// poll a condition for at most S seconds (10 unless given) and `startprogram` to start the
// program there (./vorlane, a link to the one built; p is its process; it writes
// program.log). The server picks a free display number itself (-displayfd): tests run side
// by side, and xvfb-run -a can pick a number another server takes first. A display that does
// not answer, or that the program cannot connect to (another server, unseen from here,
// answers to that number), is left running so that its number stays taken, and another
// server takes its place. The whole script has a minute.
void RunOnVirtualDisplay(const TTempDir& dir, const std::string& body) {
    dir.Write("display.sh", R"(
waitfor() { local n=$(( ${2:-10} * 10 )); for i in $(seq 1 $n); do eval "$1" && return 0; sleep 0.1; done; return 1; }
note() { echo "$(date +%T.%N) $*"; }
servers=
p=
# The program and the servers end with the script, however it ends.
finish() { [ -z "$p" ] || { kill $p; wait $p; } 2>/dev/null; kill $servers 2>/dev/null; wait; }
trap finish EXIT
trap 'exit 1' TERM INT
newdisplay() {
    for attempt in 1 2 3; do
        rm -f display.txt
        Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>display.txt 2>>xserver.log &
        servers="$servers $!"
        note "X server $! started"
        if ! waitfor '[ -s display.txt ]' 20; then note "the X server did not start"; return 1; fi
        export DISPLAY=:$(cat display.txt)
        if waitfor 'xdotool getdisplaygeometry >/dev/null 2>&1' 5; then note "display $DISPLAY answers"; return 0; fi
        note "display $DISPLAY does not answer"
    done
    return 1
}
startprogram() {
    for attempt in 1 2; do
        ./vorlane >program.log 2>&1 &
        p=$!
        # Up once it has a window (or gone).
        waitfor '! kill -0 $p 2>/dev/null || xdotool search --pid $p --name "^Vorlane" >/dev/null 2>&1' 20
        kill -0 $p 2>/dev/null && return 0
        wait $p
        p=
        grep -q "could not connect to display" program.log || return 1
        note "the program could not connect to $DISPLAY:"
        cat program.log
        newdisplay || return 1
    done
    return 1
}
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
newdisplay || exit 1
)" + body + R"(
)");
    const std::string script = "cd '" + dir.Path() +
                               "' && ln -s '" VORLANE_EXE
                               "' vorlane && "
                               "timeout 60 bash display.sh >display.log 2>&1";
    std::system(script.c_str());
}

// What went on, for a failure message.
// Under ThreadSanitizer these tests are skipped: on an X display Qt starts its D-Bus thread,
// whose locking inside Qt and libdbus the sanitizer cannot see. They run in the normal and
// AddressSanitizer builds; the threaded code of ours is covered by the other tests.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

std::string Logs(const TTempDir& dir) {
    std::string out;
    for (const char* f : {"display.log", "xserver.log", "program.log", "vorlane.log"})
        out += std::string("--- ") + f + "\n" + ReadFileText(dir.File(f));
    return out;
}

TEST(ProgramTitle, TheWindowSystemShowsTheCaptionAsItIs) {
    if (kUnderThreadSanitizer) GTEST_SKIP() << "Qt's D-Bus thread is opaque to ThreadSanitizer";
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    TTempDir dir;
    dir.Write("vorlane.ini", "[init]\nAutoOpen=0\n");
    RunOnVirtualDisplay(dir, R"(
startprogram || exit 1
waitfor 'w=$(xdotool search --pid $p --name "^Vorlane" 2>/dev/null | head -n 1); [ -n "$w" ]' 20 &&
    xdotool getwindowname "$w" >title.txt 2>&1
)");
    ASSERT_TRUE(FileExists(dir.File("title.txt"))) << Logs(dir);
    // The name the window system shows (_NET_WM_NAME), not the plain WM_NAME.
    EXPECT_EQ(ReadFileText(dir.File("title.txt")), "Vorlane\n");
    // Under ThreadSanitizer: nothing reported, also with Qt's D-Bus thread running.
    EXPECT_EQ(ReadFileText(dir.File("program.log")).find("ThreadSanitizer"), std::string::npos)
        << Logs(dir);
}

// What a desktop matches the window to its entry by: the window class, which the desktop
// entry's StartupWMClass names ("vorlane", not "<Vorlane>"), and the window's icon.
TEST(ProgramDesktop, TheWindowCarriesItsClassAndItsIcon) {
    if (kUnderThreadSanitizer) GTEST_SKIP() << "Qt's D-Bus thread is opaque to ThreadSanitizer";
    for (const char* tool : {"Xvfb", "xdotool", "xprop"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    TTempDir dir;
    dir.Write("vorlane.ini", "[init]\nAutoOpen=0\n");
    RunOnVirtualDisplay(dir, R"(
startprogram || exit 1
waitfor 'w=$(xdotool search --onlyvisible --pid $p --name "^Vorlane" 2>/dev/null | head -n 1); [ -n "$w" ]' 20 &&
    { xprop -id "$w" WM_CLASS >class.txt; xprop -id "$w" _NET_WM_ICON | head -c 40 >icon.txt; }
)");
    ASSERT_TRUE(FileExists(dir.File("class.txt"))) << Logs(dir);
    EXPECT_EQ(ReadFileText(dir.File("class.txt")), "WM_CLASS(STRING) = \"vorlane\", \"vorlane\"\n");
    EXPECT_EQ(ReadFileText(dir.File("icon.txt")).rfind("_NET_WM_ICON(CARDINAL) = ", 0), 0u)
        << ReadFileText(dir.File("icon.txt"));
}

// --help and --version answer without a display (a terminal without X, a build machine).
TEST(ProgramOptions, HelpAndVersionNeedNoDisplay) {
    struct Case {
        const char* option;
        const char* starts;
    } cases[] = {{"--help", "Usage: vorlane\n"}, {"--version", "vorlane 1.0\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        TTempDir dir;
        const std::string cmd =
            "cd '" + dir.Path() +
            "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" VORLANE_EXE "' " +
            c.option + " >out.txt 2>err.txt; echo $? >status.txt";
        std::system(cmd.c_str());
        EXPECT_EQ(ReadFileText(dir.File("status.txt")), "0\n") << ReadFileText(dir.File("err.txt"));
        EXPECT_EQ(ReadFileText(dir.File("out.txt")).rfind(c.starts, 0), 0u)
            << ReadFileText(dir.File("out.txt"));
        EXPECT_EQ(ReadFileText(dir.File("err.txt")), "");
    }
}

// Nothing gives the window the focus here (no window manager, as under a desktop whose
// focus-stealing prevention leaves a window started from a terminal inactive): AutoOpen
// still opens the port once the window shows. Then the window is activated and Ctrl+V sent:
// the reading comes, and the port was opened only once.
TEST(ProgramAutoOpen, ThePortOpensOnTheFirstShowingWithoutAnActivationAndOnlyOnce) {
    if (kUnderThreadSanitizer) GTEST_SKIP() << "Qt's D-Bus thread is opaque to ThreadSanitizer";
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    TTempDir dir;
    sim::DeviceSim sim;
    ASSERT_TRUE(sim.Start(dir.File("ttyVORLANE"))) << sim.Error();
    dir.Write("vorlane.ini", "[init]\nport=" + dir.File("ttyVORLANE") + "\nAutoOpen=1\n");
    RunOnVirtualDisplay(dir, R"(
startprogram || exit 1
w=
waitfor 'w=$(xdotool search --onlyvisible --pid $p --name "^Vorlane" 2>/dev/null | head -n 1); [ -n "$w" ]' 20 ||
    exit 1
echo "$w" >shown.txt
waitfor 'grep -q "COM port opened" vorlane.log 2>/dev/null' && echo yes >opened.txt
xdotool getactivewindow >active.txt 2>&1
timeout 10 xdotool windowfocus --sync "$w" && xdotool key --clearmodifiers ctrl+v
waitfor 'grep -q "R: 03 71" vorlane.log 2>/dev/null' && echo yes >read.txt
)");
    const std::string why = Logs(dir);
    ASSERT_TRUE(FileExists(dir.File("shown.txt"))) << why;
    EXPECT_TRUE(FileExists(dir.File("opened.txt")))
        << "the port did not open while the window was shown but not active (active window: "
        << ReadFileText(dir.File("active.txt")) << ")\n"
        << why;
    EXPECT_TRUE(FileExists(dir.File("read.txt"))) << why;
    const std::string log = ReadFileText(dir.File("vorlane.log"));
    std::size_t opens = 0;
    for (std::size_t at = log.find("COM port opened"); at != std::string::npos;
         at = log.find("COM port opened", at + 1))
        ++opens;
    EXPECT_EQ(opens, 1u) << log;
}

}  // namespace
