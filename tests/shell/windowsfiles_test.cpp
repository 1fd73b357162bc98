// Where the Windows program keeps its files: the rules as pure functions (run on both
// systems), and on Windows the running program's own names and folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shell/helpers.h"
#include "shell/placement.h"
#include "shell/progfiles.h"
#include "tests/support/testsupport.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

TEST(ModulePath, NameAndFolder) {
    const struct {
        const char* path;
        const char* name;
        const char* folder;
    } cases[] = {
        {"C:\\Tools\\vorlane.exe", "vorlane", "C:\\Tools\\"},
        {"C:\\Program Files\\Vorlane\\vorlane-cli.exe", "vorlane-cli",
         "C:\\Program Files\\Vorlane\\"},
        {"D:\\x\\a.b.exe", "a.b", "D:\\x\\"},
        {"\\\\server\\share\\meter", "meter", "\\\\server\\share\\"},
        {"C:\\mixed/slashes\\v.exe", "v", "C:\\mixed/slashes\\"},
        {"vorlane.exe", "vorlane", ""},
    };
    for (const auto& c : cases) {
        const TProgNames n = GetProgNamesFromModulePath(c.path);
        EXPECT_EQ(n.ProgName, c.name) << c.path;
        EXPECT_EQ(n.ProgPath, c.folder) << c.path;
    }
}

TEST(ModulePath, LongNameIsCut) {
    const TProgNames n = GetProgNamesFromModulePath("C:\\x\\" + std::string(300, 'v') + ".exe");
    EXPECT_EQ(n.ProgName, std::string(255, 'v'));
}

TEST(Placement, WindowsRules) {
    const TProgNames names{"vorlane", "C:\\Program Files\\Vorlane\\"};
    const struct {
        const char* what;
        bool iniBeside, folderWritable, logBesideWritable;
        const char* localAppData;
        const char* ini;
        const char* log;
    } cases[] = {
        {"own folder", false, true, false, "C:\\Users\\t\\AppData\\Local",
         "C:\\Program Files\\Vorlane\\vorlane.ini", "C:\\Program Files\\Vorlane\\vorlane.log"},
        {"installed", false, false, false, "C:\\Users\\t\\AppData\\Local",
         "C:\\Users\\t\\AppData\\Local\\Vorlane\\vorlane.ini",
         "C:\\Users\\t\\AppData\\Local\\Vorlane\\vorlane.log"},
        {"installed, trailing backslash", false, false, false, "C:\\Users\\t\\AppData\\Local\\",
         "C:\\Users\\t\\AppData\\Local\\Vorlane\\vorlane.ini",
         "C:\\Users\\t\\AppData\\Local\\Vorlane\\vorlane.log"},
        {"administrator's settings beside", true, false, false, "C:\\L",
         "C:\\Program Files\\Vorlane\\vorlane.ini", "C:\\L\\Vorlane\\vorlane.log"},
        {"settings and a writable log beside", true, false, true, "C:\\L",
         "C:\\Program Files\\Vorlane\\vorlane.ini", "C:\\Program Files\\Vorlane\\vorlane.log"},
    };
    for (const auto& c : cases) {
        TPlacementFacts f;
        f.iniBesideExists = c.iniBeside;
        f.folderWritable = c.folderWritable;
        f.logBesideWritable = c.logBesideWritable;
        f.localAppData = c.localAppData;
        // The XDG facts count on Linux only.
        f.xdgConfigHome = "/x/cfg";
        f.home = "/home/t";
        const TPlacement p = PlaceProgFiles(names, f);
        EXPECT_EQ(p.IniFileName, c.ini) << c.what;
        EXPECT_EQ(p.LogFileName, c.log) << c.what;
    }
}

TEST(Placement, FolderOfTakesEitherSeparatorOnWindows) {
#ifndef _WIN32
    GTEST_SKIP() << "Windows only: '\\' is an ordinary character in a Linux file name";
#else
    EXPECT_EQ(FolderOf("C:\\L\\Vorlane\\vorlane.ini"), "C:\\L\\Vorlane");
    EXPECT_EQ(FolderOf("C:/L/Vorlane/vorlane.ini"), "C:/L/Vorlane");
#endif
}

// The running test program's own names: beside the .exe, which the build folder lets us
// write, and the log goes there too.
TEST(ProgNames, RunningWindowsProgram) {
#ifndef _WIN32
    GTEST_SKIP() << "Windows only: the module's path (GetModuleFileNameW)";
#else
    const TProgNames n = GetProgNames(nullptr);
    EXPECT_EQ(n.ProgName, "test_shell");
    ASSERT_FALSE(n.ProgPath.empty());
    EXPECT_EQ(n.ProgPath.back(), '\\') << n.ProgPath;
    EXPECT_TRUE(FileExists(n.ProgPath + "test_shell.exe")) << n.ProgPath;
    const TPlacementFacts f = GatherPlacementFacts(n);
    EXPECT_TRUE(f.folderWritable) << "the build folder";
    EXPECT_FALSE(f.localAppData.empty());
    const TPlacement p = PlaceProgFiles(n, f);
    EXPECT_EQ(p.IniFileName, n.ProgPath + "test_shell.ini");
    EXPECT_EQ(p.LogFileName, n.ProgPath + "test_shell.log");
#endif
}

// A log left beside the program counts only if it can be appended to now. On Windows access()
// looks at the read-only flag alone: a log another program holds without sharing (or one an
// administrator's run left, which a standard user may not write) has no such flag, and a log
// kept there would beep for every line and be written nowhere.
TEST(Placement, ALogBesideCountsOnlyIfItCanBeAppendedTo) {
    TTempDir dir;
    const TProgNames names{"vorlane", dir.File("")};  // the folder, with its separator
    const std::string log = names.ProgPath + "vorlane.log";
    EXPECT_FALSE(GatherPlacementFacts(names).logBesideWritable) << "no log there";
    dir.Write("vorlane.log", "");
    EXPECT_TRUE(GatherPlacementFacts(names).logBesideWritable);
#ifdef _WIN32
    HANDLE held = ::CreateFileA(log.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(GatherPlacementFacts(names).logBesideWritable) << "held without sharing";
    ::CloseHandle(held);
#else
    ASSERT_EQ(::chmod(log.c_str(), 0444), 0);
    if (::geteuid() != 0) {
        EXPECT_FALSE(GatherPlacementFacts(names).logBesideWritable) << "read-only";
    }
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
#endif
    EXPECT_TRUE(GatherPlacementFacts(names).logBesideWritable);
}

// The log's line ends go to the file as written: CR LF, never CR CR LF (a file opened in
// text mode would add a CR before each LF).
TEST(AppendToFile, WritesBytesUnchanged) {
    TTempDir dir;
    TRecordingOperator op;
    AppendToFile("a\r\nb\n", dir.File("x.log"), op);
    AppendToFile("c\r\n", dir.File("x.log"), op);
    EXPECT_EQ(ReadFileText(dir.File("x.log")), "a\r\nb\nc\r\n");
    EXPECT_EQ(op.beeps, 0);
}

}  // namespace
