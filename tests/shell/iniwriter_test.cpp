/*
 * Checks that saving settings changes the named keys and leaves the rest of a user's file as it
 * was. SetIniValues does the editing on text alone, and WriteIniValues applies it to a file,
 * creating folders as needed and reporting failure through its error string. Results are read back
 * with TIniFile, because writer and reader must agree on sections, duplicates and quotes. The
 * later tests cover what surrounds the text: links, file mode, and files that must be refused
 * untouched.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "shell/inifile.h"
#include "shell/iniwriter.h"
#include "tests/support/testsupport.h"

namespace {

// The order matters to the expected texts: keys missing from the section are added in this order,
// port before baud.
const TIniValues kPortAndBaud = {{"port", "/dev/ttyUSB1"}, {"baud", "9600"}};

// One edit: the text before it and the complete text expected after it, compared byte for byte so
// that a changed blank or line end is noticed.
struct WriterCase {
    const char* what;
    const char* before;
    const char* after;
};

TEST(IniWriter, KeepsEveryOtherLine) {
    // New keys go after the section's last key, ahead of blank lines and comments that may belong
    // to the next section; if the section has no key yet, they go right under its header. Added
    // lines take the line end the file already uses. Sections that repeat a name count as one,
    // which is why baud is replaced in the second [init] and not added to the first.
    const WriterCase cases[] = {
        {"empty file", "", "[init]\nport=/dev/ttyUSB1\nbaud=9600\n"},
        {"values replaced in place, key spelling, spacing, comments and unknown keys kept",
         "; my settings\r\n[Init]\r\n  Port =  COM3\r\nLogLines=20\r\n; speed:\r\nBAUD=19200\r\n"
         "[other]\r\nport=x\r\n",
         "; my settings\r\n[Init]\r\n  Port =  /dev/ttyUSB1\r\nLogLines=20\r\n; speed:\r\n"
         "BAUD=9600\r\n[other]\r\nport=x\r\n"},
        {"missing keys after the section's last key, CR LF kept",
         "[init]\r\nAutoOpen=0\r\n\r\n; next\r\n[other]\r\na=1\r\n",
         "[init]\r\nAutoOpen=0\r\nport=/dev/ttyUSB1\r\nbaud=9600\r\n\r\n; next\r\n[other]\r\na=1\r\n"},
        {"no section: a new one at the end, after a blank line", "; only a comment\n[other]\nk=v",
         "; only a comment\n[other]\nk=v\n\n[init]\nport=/dev/ttyUSB1\nbaud=9600\n"},
        {"a last line without a line end", "[init]\nport=COM1",
         "[init]\nport=/dev/ttyUSB1\nbaud=9600\n"},
        {"the first of two keys is the one the reader takes; the second stays",
         "[init]\nport=a\nport=b\n[init]\nbaud=1\n",
         "[init]\nport=/dev/ttyUSB1\nport=b\n[init]\nbaud=9600\n"},
        {"keys before any section and broken headers are not the section's",
         "port=stray\n[init\nx=1\n[init]\n",
         "port=stray\n[init\nx=1\n[init]\nport=/dev/ttyUSB1\nbaud=9600\n"},
        {"a byte-order mark stays first", "\xEF\xBB\xBF[init]\nbaud=1\n",
         "\xEF\xBB\xBF[init]\nbaud=9600\nport=/dev/ttyUSB1\n"},
        {"a commented-out key is a comment", "[init]\n;port=COM2\n",
         "[init]\nport=/dev/ttyUSB1\nbaud=9600\n;port=COM2\n"},
    };
    for (const auto& c : cases) {
        // The edit works on a copy of the text, with no file involved.
        const std::string out = SetIniValues(c.before, "init", kPortAndBaud);
        EXPECT_EQ(out, c.after) << c.what;
        // And the reader finds what was written.
        const TIniFile ini = TIniFile::FromText(out);
        // Guards against an edit that looks right but lands where the reader does not look, such
        // as on the second of two equal keys.
        EXPECT_EQ(ini.ReadString("init", "port", ""), "/dev/ttyUSB1") << c.what;
        EXPECT_EQ(ini.ReadInteger("init", "baud", 0), 9600) << c.what;
    }
}

TEST(IniWriter, ValuesTheReaderWouldChangeAreQuoted) {
    // The reader trims outer blanks and strips one matching pair of quotes, so " lead" has to be
    // written inside quotes to keep its blank, and 'quoted' needs a further pair around its own.
    const char* values[] = {"/dev/odd name ", " lead", "'quoted'", "\"dq\"", "\\\\.\\COM4", ""};
    for (const char* v : values) {
        const std::string out = SetIniValues("[init]\nport=x\n", "init", {{"port", v}});
        // The default "def" tells an empty value that was stored from a key that was not found.
        EXPECT_EQ(TIniFile::FromText(out).ReadString("init", "port", "def"), v) << out;
    }
    // A value lives on one line, so no quoting can carry a line break; such values have to be
    // turned down before writing.
    EXPECT_FALSE(ValidIniValue("a\nb"));
    EXPECT_FALSE(ValidIniValue("a\rb"));
    EXPECT_TRUE(ValidIniValue("/dev/serial/by-id/usb-Maker_Thing-if00-port0"));
}

TEST(IniWriter, CreatesTheFileAndItsFolders) {
    TTempDir dir;
    // Neither cfg nor cfg/vorlane exists yet; the writer has to make both.
    const std::string file = dir.File("cfg/vorlane/vorlane.ini");
    std::string error;
    ASSERT_TRUE(WriteIniValues(file, "init", kPortAndBaud, error)) << error;
    EXPECT_EQ(ReadFileText(file), "[init]\nport=/dev/ttyUSB1\nbaud=9600\n");
    EXPECT_EQ(TIniFile(file).ReadInteger("init", "baud", 0), 9600);
}

TEST(IniWriter, RewritesAnExistingFileKeepingItsModeAndLinks) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: file modes and symbolic links";
#else
    TTempDir dir;
    dir.Write("real.ini", "; keep me\n[init]\nport=COM1\nTimer=30\n[x]\ny=1\n");
    // A mode narrower than the usual default, so that a file created anew in place of the old one
    // would show up as a changed mode.
    ASSERT_EQ(::chmod(dir.File("real.ini").c_str(), 0600), 0);
    // The settings path is a link, as when a user keeps the real file elsewhere. Replacing the
    // path itself would cut the link and leave real.ini stale.
    ASSERT_EQ(::symlink(dir.File("real.ini").c_str(), dir.File("vorlane.ini").c_str()), 0);
    std::string error;
    ASSERT_TRUE(WriteIniValues(dir.File("vorlane.ini"), "init", kPortAndBaud, error)) << error;
    EXPECT_EQ(ReadFileText(dir.File("real.ini")),
              "; keep me\n[init]\nport=/dev/ttyUSB1\nTimer=30\nbaud=9600\n[x]\ny=1\n");
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report a regular file.
    ASSERT_EQ(::lstat(dir.File("vorlane.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is kept";
    ASSERT_EQ(::stat(dir.File("real.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    EXPECT_EQ(::access(dir.File(".real.ini.XXXXXX").c_str(), F_OK), -1);
#endif
}

// One obstacle to writing: make sets it up in an empty folder, and message is the reason the user
// has to be told.
struct BrokenCase {
    const char* what;
    std::function<std::string(TTempDir&)> make;  // returns the settings file's path
    const char* message;                         // part of the message
};

TEST(IniWriter, BrokenOrUnwritableFileLosesNothing) {
    const BrokenCase cases[] = {
        {"binary data",
         [](TTempDir& d) {
             // The explicit length carries the text past the zero byte. Built from the bare
             // literal, the string would end at "port=a" and be an ordinary settings file.
             d.Write("vorlane.ini", std::string("[init]\nport=a\0\x01\x02", 15));
             return d.File("vorlane.ini");
         },
         "does not look like a settings file (binary data)"},
        {"too large",
         [](TTempDir& d) {
             // One long comment line under a proper header, so that size is the only ground for
             // refusing it.
             d.Write("vorlane.ini", "[init]\n" + std::string(5 * 1024 * 1024, ';'));
             return d.File("vorlane.ini");
         },
         "too large"},
        {"a directory in its place",
         [](TTempDir& d) {
             std::filesystem::create_directory(d.File("vorlane.ini"));
             return d.File("vorlane.ini");
         },
         "is not a regular file"},
        {"a file where its folder should be",
         [](TTempDir& d) {
             // A plain file holds the name of a parent folder, so the folders above the settings
             // file cannot be created.
             d.Write("state", "not a folder");
             return d.File("state/vorlane/vorlane.ini");
         },
         "could not be written"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, since the cases put different things at the same path.
        TTempDir dir;
        const std::string file = c.make(dir);
        // Taken before the attempt and compared afterwards: a refused write must not have emptied
        // or shortened the file.
        const std::string before = ReadFileText(file);
        std::string error;
        EXPECT_FALSE(WriteIniValues(file, "init", kPortAndBaud, error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(file), std::string::npos) << "names the file: " << error;
        EXPECT_EQ(ReadFileText(file), before) << c.what;
    }
}

// A folder the user may not write (root may write any, so this runs unprivileged only;
// the installed-program check under an ordinary user covers it too).
TEST(IniWriter, ReadOnlyFolderGivesAMessage) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: a folder's write permission (Windows has access lists)";
#else
    // Permission bits do not stop root, so the write would succeed and the test would fail for no
    // good reason.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes any folder";
    TTempDir dir;
    ASSERT_EQ(::mkdir(dir.File("ro").c_str(), 0755), 0);
    // 0555 still lets the folder be listed and entered, but nothing can be created in it.
    ASSERT_EQ(::chmod(dir.File("ro").c_str(), 0555), 0);
    std::string error;
    EXPECT_FALSE(WriteIniValues(dir.File("ro/vorlane.ini"), "init", kPortAndBaud, error));
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    // A failed write must not leave an empty settings file, which would later be taken for the
    // user's own.
    EXPECT_FALSE(FileExists(dir.File("ro/vorlane.ini")));
    ::chmod(dir.File("ro").c_str(), 0755);
#endif
}

}  // namespace
