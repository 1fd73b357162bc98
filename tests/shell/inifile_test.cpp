/*
 * Checks how settings text becomes typed values, from the parser up to the structs the program
 * starts with. The parser tests hand text to TIniFile::FromText and read keys back with a default;
 * the settings tests write a file into a temporary folder and pass its path to the Read...Settings
 * functions. Throughout, a missing, malformed or unreadable value yields the default instead of an
 * error. Values out of range are handled per key: the workshop interval falls back to its default,
 * while the timer is raised to its minimum.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "shell/inifile.h"
#include "shell/settings.h"
#include "tests/support/testsupport.h"

namespace {

// Section and key names match without regard to case or surrounding blanks, so "[ INIT ]" answers
// to "init". The text mixes CR LF and LF on purpose, since both must end a line without leaving a
// CR in the value.
TEST(IniFile, PrivateProfileRules) {
    const TIniFile ini = TIniFile::FromText(
        "stray=1\r\n"
        "; a comment\r\n"
        "[ INIT ]\r\n"
        "  Port  =  \\\\.\\com3  \r\n"
        "BAUD=9600\r\n"
        "baud=1200\r\n"
        "quoted=\"a b\"\r\n"
        "single='/dev/tty USB0'\r\n"
        "mixed='a\"\r\n"
        "novalue\r\n"
        "[other]\n"
        "port=elsewhere\n");
    EXPECT_EQ(ini.ReadString("init", "port", "x"), "\\\\.\\com3");  // raw, no escapes
    EXPECT_EQ(ini.ReadInteger("Init", "Baud", 0), 9600);            // first one counts
    EXPECT_EQ(ini.ReadString("init", "quoted", ""), "a b");
    EXPECT_EQ(ini.ReadString("init", "single", ""), "/dev/tty USB0");
    // Quotes are stripped only when the first and last characters are the same quote; here they
    // differ, so both stay in the value.
    EXPECT_EQ(ini.ReadString("init", "mixed", ""), "'a\"");    // not a pair: kept
    EXPECT_EQ(ini.ReadString("init", "stray", "def"), "def");  // before any section
    // A line without '=' defines no key, so the caller's default comes back rather than an empty
    // string.
    EXPECT_EQ(ini.ReadString("init", "novalue", "def"), "def");
    EXPECT_EQ(ini.ReadString("other", "port", ""), "elsewhere");
    EXPECT_EQ(ini.ReadString("missing", "port", "def"), "def");
}

TEST(IniFile, IntegersAndBooleans) {
    // The whole text must be a number, so "12x" and "1.5" are refused rather than cut to 12 and 1.
    // Hex takes a 0x or $ prefix and may fill all 32 bits: $FFFFFFFF is the bit pattern of -1.
    // Decimal must fit a signed int, so 2147483648 is refused although the same bits could be
    // written in hex.
    const std::pair<const char*, int> ints[] = {
        {"0x1E", 30},
        {"0X1e", 30},
        {"$1E", 30},
        {"-5", -5},
        {"+7", 7},
        {" 12 ", 12},
        {"12x", 99},
        {"", 99},
        {"abc", 99},
        {"1.5", 99},
        {"0x", 99},
        {"$", 99},
        {"4294967296", 99},
        {"$FFFFFFFF", -1},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 99},
    };
    for (auto [text, want] : ints) {
        const TIniFile ini = TIniFile::FromText(std::string("[init]\nv=") + text + "\n");
        // No row spells out 99, so getting 99 back always means that the text was refused and the
        // default used.
        EXPECT_EQ(ini.ReadInteger("init", "v", 99), want) << '"' << text << '"';
    }
    // A boolean is read as a number, and any value other than zero is true, -3 included. "yes" is
    // no number, and it appears with both defaults to show that the default decides, not a fixed
    // answer.
    const std::tuple<const char*, bool, bool> bools[] = {{"0", true, false},    {"1", false, true},
                                                         {"-3", false, true},   {"yes", true, true},
                                                         {"yes", false, false}, {"", false, false}};
    for (auto [text, def, want] : bools) {
        const TIniFile ini = TIniFile::FromText(std::string("[init]\nb=") + text + "\n");
        EXPECT_EQ(ini.ReadBool("init", "b", def), want) << '"' << text << '"';
    }
}

TEST(Settings, DefaultsWithNoFile) {
    TTempDir dir;
    // none.ini is never created: a missing file is the normal first start, not an error.
    TStartupSettings s = ReadStartupSettings(dir.File("none.ini"));
    EXPECT_TRUE(s.AutoOpen);
    EXPECT_EQ(s.LogLines, 100);
    EXPECT_TRUE(s.SaveLog);
    EXPECT_EQ(s.TimerPeriod, 60);
    EXPECT_FALSE(s.EnableTimer);
    TPortSettings p = ReadPortSettings(dir.File("none.ini"));
    EXPECT_EQ(p.port, "\\\\.\\COM1");
    EXPECT_EQ(p.baud, 19200);
}

TEST(Settings, ValuesFromTheFile) {
    TTempDir dir;
    // Keys are spelled here in other cases than the struct fields, and numbers may be hex in the
    // file: $2580 is 9600 baud and 0x1E is a period of 30.
    dir.Write("v.ini",
              "[init]\nport=/dev/ttyUSB0\nbaud=$2580\nautoopen=0\nLogLines=5\nSaveLog=0\n"
              "Timer=0x1E\nEnableTimer=1\n");
    TStartupSettings s = ReadStartupSettings(dir.File("v.ini"));
    EXPECT_FALSE(s.AutoOpen);
    EXPECT_EQ(s.LogLines, 5);
    EXPECT_FALSE(s.SaveLog);
    EXPECT_EQ(s.TimerPeriod, 30);
    EXPECT_TRUE(s.EnableTimer);
    TPortSettings p = ReadPortSettings(dir.File("v.ini"));
    EXPECT_EQ(p.port, "/dev/ttyUSB0");
    EXPECT_EQ(p.baud, 9600);
}

// The workshop's section: the server's connection string as written (spaces and '=' in it),
// the bench's name, and the default interval, which only a number of days in range changes.
TEST(Settings, WorkshopSection) {
    TTempDir dir;
    const TWorkshopSettings none = ReadWorkshopSettings(dir.File("none.ini"));
    EXPECT_EQ(none.server, "");
    EXPECT_EQ(none.bench, "");
    EXPECT_EQ(none.intervalDays, 180);

    dir.Write("w.ini",
              "[init]\nport=/dev/ttyUSB0\n[Workshop]\n"
              "server = host=db.example port=5433 dbname=vorlane sslmode=verify-full\n"
              "bench= Bench 2 \nINTERVAL_DAYS=365\n");
    const TWorkshopSettings w = ReadWorkshopSettings(dir.File("w.ini"));
    EXPECT_EQ(w.server, "host=db.example port=5433 dbname=vorlane sslmode=verify-full");
    EXPECT_EQ(w.bench, "Bench 2");
    EXPECT_EQ(w.intervalDays, 365);

    // The accepted range is 1 to 3650, both ends included. Anything outside it, such as 0 or 3651,
    // gives 180 and is not moved to the nearest limit.
    const std::pair<const char*, int> days[] = {{"1", 1},     {"3650", 3650}, {"0", 180},
                                                {"-30", 180}, {"3651", 180},  {"ninety", 180},
                                                {"", 180},    {"0x5A", 90}};
    for (auto [text, want] : days) {
        // The same file is rewritten on each pass, so the reader has to go back to the disk on
        // every call; a result kept by path would fail here.
        dir.Write("d.ini", std::string("[workshop]\ninterval_days=") + text + "\n");
        EXPECT_EQ(ReadWorkshopSettings(dir.File("d.ini")).intervalDays, want) << '"' << text << '"';
    }
}

// An editor that saves UTF-8 with a byte-order mark must not cost the first section.
TEST(Settings, AByteOrderMarkIsNotPartOfTheFirstLine) {
    TTempDir dir;
    // If the mark stayed on the line, the line would not begin with '[', no section would open,
    // and both values below would be lost to their defaults.
    dir.Write("bom.ini", "\xEF\xBB\xBF[init]\r\nport=/dev/ttyUSB1\r\nAutoOpen=0\r\n");
    EXPECT_EQ(ReadPortSettings(dir.File("bom.ini")).port, "/dev/ttyUSB1");
    EXPECT_FALSE(ReadStartupSettings(dir.File("bom.ini")).AutoOpen);
}

// A settings "file" that is a pipe (or any other non-file) gives the defaults at once.
TEST(Settings, APipeInPlaceOfTheFileGivesDefaultsWithoutBlocking) {
#ifdef _WIN32
    GTEST_SKIP() << "Linux only: Windows has no named pipes among the files of a folder";
#else
    TTempDir dir;
    const std::string f = dir.File("fifo.ini");
    ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
    // The read runs on its own thread because opening a pipe for reading normally waits for a
    // writer, which would hang the whole test run.
    auto read = std::async(std::launch::async, [&] { return ReadStartupSettings(f); });
    // Taken before the reader is released below, so a read that ends only thanks to that release
    // still counts as a failure.
    const bool returned = read.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!returned) {
        // Let the stuck reader go, so that the test ends.
        const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK);
        // Opening and closing the write end wakes the blocked open and then gives it end of file.
        // O_NONBLOCK makes this open fail, rather than wait, if no reader is there.
        if (fd >= 0) ::close(fd);
    }
    const TStartupSettings s = read.get();
    EXPECT_TRUE(returned);
    EXPECT_EQ(s.TimerPeriod, 60);
    EXPECT_EQ(ReadPortSettings(dir.Path()).port, "\\\\.\\COM1");  // a directory
#endif
}

TEST(Settings, TimerBelowTenBecomesTen) {
    TTempDir dir;
    // Low values are raised to 10 instead of being replaced by the default of 60; 10 itself is the
    // lowest value kept as written.
    for (const char* t : {"3", "0", "-20", "10"}) {
        dir.Write("t.ini", std::string("[init]\nTimer=") + t + "\n");
        EXPECT_EQ(ReadStartupSettings(dir.File("t.ini")).TimerPeriod, 10) << t;
    }
}

TEST(Settings, MalformedFilesGiveDefaults) {
    TTempDir dir;
    std::string binary;
    // 7919 is odd, so the low byte runs through all 256 values, zero included, 16 times over in
    // 4096 steps. The content is the same on every run.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
    // In order: nothing, binary data, a header without its ']' (so Timer=20 belongs to no
    // section), an empty key and a key without '=', one line of a mebibyte, and a number far too
    // long for an int. Each must leave the three settings below at their defaults.
    const std::string cases[] = {"",
                                 binary,
                                 "[init\nTimer=20\n",
                                 "[init]\n=5\nTimer\n",
                                 std::string(1 << 20, '['),
                                 "[init]\nLogLines=" + std::string(100000, '9') + "\n"};
    for (const auto& content : cases) {
        dir.Write("m.ini", content);
        TStartupSettings s = ReadStartupSettings(dir.File("m.ini"));
        EXPECT_EQ(s.LogLines, 100);
        EXPECT_EQ(s.TimerPeriod, 60);
        EXPECT_TRUE(s.AutoOpen);
    }
}

}  // namespace
