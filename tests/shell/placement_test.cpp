/*
 * Checks where the settings and log files go: beside the program or in the user's own folders.
 * GatherPlacementFacts asks the disk and the environment, PlaceProgFiles decides from those facts
 * alone, and WithPlacement stores the decision in the names that IniFileNameOf and LogFileNameOf
 * then answer from. Because the decision touches no disk, its rules can be tested with invented
 * paths. MakeFolders and FolderOf, which prepare the chosen folder, are tested last.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "shell/placement.h"
#include "tests/support/testsupport.h"

namespace {

// One set of facts and the two paths expected from it. An empty string stands for a variable that
// is not set.
struct PlacementCase {
    const char* what;
    bool iniBeside, folderWritable, logBesideWritable;
    const char* xdgConfig;
    const char* xdgState;
    const char* home;
    const char* ini;  // expected
    const char* log;
};

TEST(Placement, Rules) {
    const TProgNames names{"vorlane", "/usr/bin/"};
    // Settings and log are decided separately. A writable program folder keeps both beside the
    // program. Otherwise existing settings stay there, but the log stays only if it can already be
    // written, and goes to the user's state folder if not. XDG paths count only when absolute, so
    // "cfg" is passed over for /home/t/.config; with neither XDG nor home, beside the program is
    // the last resort.
    const PlacementCase cases[] = {
        {"own folder, settings beside", true, true, false, "", "", "/home/t",
         "/usr/bin/vorlane.ini", "/usr/bin/vorlane.log"},
        {"own folder, no settings yet", false, true, false, "", "", "/home/t",
         "/usr/bin/vorlane.ini", "/usr/bin/vorlane.log"},
        {"installed, XDG unset", false, false, false, "", "", "/home/t",
         "/home/t/.config/vorlane/vorlane.ini", "/home/t/.local/state/vorlane/vorlane.log"},
        {"installed, XDG set", false, false, false, "/x/cfg", "/x/st/", "/home/t",
         "/x/cfg/vorlane/vorlane.ini", "/x/st/vorlane/vorlane.log"},
        {"installed, relative XDG ignored", false, false, false, "cfg", "st", "/home/t/",
         "/home/t/.config/vorlane/vorlane.ini", "/home/t/.local/state/vorlane/vorlane.log"},
        {"administrator's settings beside, log to the user", true, false, false, "", "", "/home/t",
         "/usr/bin/vorlane.ini", "/home/t/.local/state/vorlane/vorlane.log"},
        {"settings and a writable log beside", true, false, true, "", "", "/home/t",
         "/usr/bin/vorlane.ini", "/usr/bin/vorlane.log"},
        {"no home at all: beside, nothing better", false, false, false, "", "", "",
         "/usr/bin/vorlane.ini", "/usr/bin/vorlane.log"},
        {"no home, XDG set", false, false, false, "/c", "/s", "", "/c/vorlane/vorlane.ini",
         "/s/vorlane/vorlane.log"},
    };
    for (const auto& c : cases) {
        // Fresh facts on each pass, so nothing carries over from the previous case.
        TPlacementFacts f;
        f.iniBesideExists = c.iniBeside;
        f.folderWritable = c.folderWritable;
        f.logBesideWritable = c.logBesideWritable;
        f.xdgConfigHome = c.xdgConfig;
        f.xdgStateHome = c.xdgState;
        f.home = c.home;
        const TPlacement p = PlaceProgFiles(names, f);
        EXPECT_EQ(p.IniFileName, c.ini) << c.what;
        EXPECT_EQ(p.LogFileName, c.log) << c.what;
        // The flags must describe the path chosen, also in the last-resort case, where no fact
        // spoke for the program's folder.
        EXPECT_EQ(p.iniBeside, p.IniFileName == "/usr/bin/vorlane.ini") << c.what;
        EXPECT_EQ(p.logBeside, p.LogFileName == "/usr/bin/vorlane.log") << c.what;
    }
}

TEST(Placement, FilesInTheXdgFolderAreNamedAfterTheProgram) {
    TPlacementFacts f;
    f.home = "/home/t";
    const TPlacement p = PlaceProgFiles(TProgNames{"meter", "/opt/x/"}, f);
    // The folder is vorlane whatever the executable is called; only the file name follows it, so a
    // renamed copy gets its own settings in the same folder.
    EXPECT_EQ(p.IniFileName, "/home/t/.config/vorlane/meter.ini");
    EXPECT_EQ(p.LogFileName, "/home/t/.local/state/vorlane/meter.log");
    // Without this step the names would still lead to /opt/x/meter.ini, beside the program.
    const TProgNames placed = WithPlacement(TProgNames{"meter", "/opt/x/"}, p);
    EXPECT_EQ(IniFileNameOf(placed), p.IniFileName);
    EXPECT_EQ(LogFileNameOf(placed), p.LogFileName);
}

// The facts come from the disk: a folder of our own is writable, a settings file in it is
// seen, and so is a log file beside it.
TEST(Placement, FactsFromTheDisk) {
    TTempDir dir;
    // The separator is added because file names are joined straight onto the program's path.
    const TProgNames names{"vorlane", dir.Path() + "/"};
    TPlacementFacts f = GatherPlacementFacts(names);
    EXPECT_TRUE(f.folderWritable);
    EXPECT_FALSE(f.iniBesideExists);
    // False even though the folder is writable: this fact is about a log that already exists, not
    // one that could be created.
    EXPECT_FALSE(f.logBesideWritable);
    dir.Write("vorlane.ini", "[init]\n");
    dir.Write("vorlane.log", "");
    // The facts are a snapshot, so they are gathered again after the files appear.
    f = GatherPlacementFacts(names);
    EXPECT_TRUE(f.iniBesideExists);
    EXPECT_TRUE(f.logBesideWritable);
    // A directory of the settings file's name is no settings file.
    ASSERT_TRUE(std::filesystem::create_directory(dir.File("other.ini")));
    EXPECT_FALSE(GatherPlacementFacts(TProgNames{"other", dir.Path() + "/"}).iniBesideExists);
}

TEST(Placement, MakeFoldersCreatesEveryLevel) {
    TTempDir dir;
    std::string error;
    const std::string deep = dir.File("a/b/c");
    ASSERT_TRUE(MakeFolders(deep, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
#ifndef _WIN32
    // Settings folders are made for their owner alone; the mask drops the file type bits from the
    // mode.
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // Windows has no modes
#endif
    EXPECT_TRUE(MakeFolders(deep, error)) << "an existing folder is fine";
    // A file where a folder should be is reported.
    dir.Write("file", "x");
    EXPECT_FALSE(MakeFolders(dir.File("file/sub"), error));
#ifndef _WIN32
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
#endif
    EXPECT_EQ(FolderOf("/a/b.ini"), "/a");
    // Directly under the root the slash has to stay, or the folder would come out as an empty
    // path.
    EXPECT_EQ(FolderOf("/b.ini"), "/");
}

}  // namespace
