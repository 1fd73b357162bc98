// The program itself on a virtual X display: the caption the window system shows is the
// window's own "Vorlane", with nothing added to it. Needs xvfb-run and xdotool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/testsupport.h"

namespace {

bool Have(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

TEST(ProgramTitle, TheWindowSystemShowsTheCaptionAsItIs) {
    for (const char* tool : {"xvfb-run", "xdotool"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    TTempDir dir;
    dir.Write("vorlane.ini", "[init]\nAutoOpen=0\n");
    const std::string script =
        "cd '" + dir.Path() + "' && ln -s '" VORLANE_EXE "' vorlane && "
        "timeout 90 xvfb-run -a sh -c '"
        "QT_QPA_PLATFORM=xcb ./vorlane >program.log 2>&1 & p=$!; w=; "
        "for i in $(seq 1 300); do "
        "  w=$(xdotool search --pid $p --name ^Vorlane 2>/dev/null | head -n 1); "
        "  [ -n \"$w\" ] && break; sleep 0.1; "
        "done; "
        "[ -n \"$w\" ] && xdotool getwindowname \"$w\" >title.txt 2>&1; "
        "kill $p; wait $p' >xvfb.log 2>&1";
    std::system(script.c_str());
    ASSERT_TRUE(FileExists(dir.File("title.txt")))
        << ReadFileText(dir.File("xvfb.log")) << ReadFileText(dir.File("program.log"));
    // The name the window system shows (_NET_WM_NAME), not the plain WM_NAME.
    EXPECT_EQ(ReadFileText(dir.File("title.txt")), "Vorlane\n");
}

}  // namespace
