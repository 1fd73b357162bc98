#include <gtest/gtest.h>

#include <sys/stat.h>

#include "shell/progfiles.h"
#include "tests/support/testsupport.h"

namespace {

struct NameCase {
    const char* exe;
    const char* cwd;
    const char* name;
    const char* path;
};

TEST(ProgNames, NameAndDirectoryRules) {
    const NameCase cases[] = {
        {"/opt/x/meter", "/", "meter", "/opt/x/"},
        {"/opt/x/a.b.exe", "/", "a.b", "/opt/x/"},
        {"/opt/x/x.y.exe", "/", "x.y", "/opt/x/"},
        {"./vorlane", "/home/tech", "vorlane", "/home/tech/"},
        {"bin/../tools/./vorlane", "/home/tech", "vorlane", "/home/tech/tools/"},
        {"/vorlane", "/tmp", "vorlane", "/"},
        {"/opt/.hidden", "/", "", "/opt/"},
    };
    for (const auto& c : cases) {
        TProgNames n = GetProgNames(c.exe, c.cwd, "");
        EXPECT_EQ(n.ProgName, c.name) << c.exe;
        EXPECT_EQ(n.ProgPath, c.path) << c.exe;
    }
}

TEST(ProgNames, FilesAreNamedAfterTheExecutable) {
    TProgNames n = GetProgNames("/srv/vorlane", "/", "");
    EXPECT_EQ(IniFileNameOf(n), "/srv/vorlane.ini");
    EXPECT_EQ(LogFileNameOf(n), "/srv/vorlane.log");
}

TEST(ProgNames, BareNameIsFoundInPath) {
    TTempDir dir;
    dir.Write("vorlane-x", "#!/bin/sh\n");
    ASSERT_EQ(::chmod(dir.File("vorlane-x").c_str(), 0755), 0);
    TProgNames n = GetProgNames("vorlane-x", "/", "/nonexistent:" + dir.Path());
    EXPECT_EQ(n.ProgName, "vorlane-x");
    EXPECT_EQ(n.ProgPath, dir.Path() + "/");
}

TEST(ProgNames, LongNamesAreCut) {
    std::string longName(300, 'n');
    TProgNames n = GetProgNames("/d/" + longName, "/", "");
    EXPECT_EQ(n.ProgName.size(), 255u);
}

}  // namespace

namespace {

// A directory in PATH that holds a directory of the program's name comes before the one
// with the program: a shell skips it, and so must we, or the files go beside the wrong one.
TEST(ProgNames, ADirectoryOfTheSameNameInPathIsNotTheProgram) {
    TTempDir dir;
    ASSERT_EQ(::mkdir(dir.File("src").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("src/vorlane-x").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("bin").c_str(), 0755), 0);
    dir.Write("bin/vorlane-x", "#!/bin/sh\n");
    ASSERT_EQ(::chmod(dir.File("bin/vorlane-x").c_str(), 0755), 0);
    TProgNames n = GetProgNames("vorlane-x", "/", dir.File("src") + ":" + dir.File("bin"));
    EXPECT_EQ(n.ProgName, "vorlane-x");
    EXPECT_EQ(n.ProgPath, dir.File("bin") + "/");
}

// A deep install directory is kept whole: a directory cut short is another directory, and
// the settings would be read from, and the log written to, a file beside a parent.
TEST(ProgNames, ALongDirectoryIsKeptWhole) {
    const std::string deep = "/opt/" + std::string(200, 'd') + "/" + std::string(100, 'e') + "/";
    TProgNames n = GetProgNames(deep + "vorlane", "/", "");
    EXPECT_EQ(n.ProgPath, deep);
    EXPECT_EQ(IniFileNameOf(n), deep + "vorlane.ini");
    EXPECT_EQ(LogFileNameOf(n), deep + "vorlane.log");
}

}  // namespace
