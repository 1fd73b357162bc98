// vorlane-cli's service records, as a process against the device simulator: the visits its
// commands record, the history that lists them (text and JSON), a records file that cannot
// be used, two programs recording into one file at once, and the window's file by default.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/configblock.h"
#include "device/readings.h"
#include "records/recordstore.h"
#include "sim/devicesim.h"
#include "tests/cli/jsonreader.h"
#include "tests/support/process.h"
#include "tests/support/testsupport.h"

using std::chrono::milliseconds;

namespace clirecords {
namespace {

using clijson::JReader;
using clijson::JValue;

const std::string kCli = VORLANE_CLI_PROGRAM;
constexpr std::size_t kAtOnce = 4;

const TConfigBlock kDefaultBlock = {0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A,
                                    0x14, 0x01, 0x64, 0x6E, 0x78, 0x82, 0x8C, 0x6B};
const std::string kValuesOut = "gas: 1.25% CH4\ntemperature: -17.5\u00B0C\nbattery: 3.71V\n";

std::unique_ptr<sim::DeviceSim> StartSim() {
    auto s = std::make_unique<sim::DeviceSim>();
    EXPECT_TRUE(s->Start()) << s->Error();
    return s;
}

// The history of a records file as JSON, read: an array of objects.
std::vector<JValue> HistoryJson(const std::string& records, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--records", records, "--json", "history"};
    args.insert(args.end(), more.begin(), more.end());
    TProcess p(kCli, args);
    EXPECT_EQ(p.Wait(), 0) << p.Err();
    EXPECT_EQ(p.Err(), "");
    JValue v;
    EXPECT_TRUE(JReader(p.Out()).Read(v)) << p.Out();
    EXPECT_EQ(v.kind, JValue::Array) << p.Out();
    return v.items;
}

// The history's text lines, split at the tabs.
std::vector<std::vector<std::string>> HistoryText(const std::string& records,
                                                  std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"history", "--records", records};
    args.insert(args.end(), more.begin(), more.end());
    TProcess p(kCli, args);
    EXPECT_EQ(p.Wait(), 0) << p.Err();
    EXPECT_EQ(p.Err(), "");
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : Lines(p.Out())) {
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            fields.push_back(line.substr(at, tab - at));
        fields.push_back(line.substr(at));
        EXPECT_EQ(fields.size(), 7u) << line;
        rows.push_back(fields);
    }
    return rows;
}

std::string LocalDay(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

}  // namespace

// Each command against a device of its own, a few programs at once, all into one records
// file: one visit each, with what the command did; a device that never answers leaves none.
TEST(CliRecordsTest, EachCommandRecordsItsVisit) {
    TTempDir dir;
    const std::string records = dir.File("service.db");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string device;  // the history's device field; "" when no visit is recorded
        std::string done;
        sim::Mode mode = sim::Mode::Normal;
    };
    const std::vector<Case> cases = {
        {{"info"}, 0, "HELLO-DEVICE-1", "info"},
        {{"values"}, 0, "unidentified", "1 reading"},
        {{"config", "set", "zgo=1234", "ht=45"},
         0,
         "unidentified",
         "configuration read, configuration written"},
        {{"calibrate", "--yes"}, 0, "unidentified", "calibration"},
        {{"show", "lpg"}, 0, "unidentified", "show selection"},
        {{"--json", "adc"}, 0, "unidentified", "diagnostics"},
        {{"info"}, 1, "unidentified", "info, 1 error", sim::Mode::Short},
        // Never answered: no visit began.
        {{"values"}, 1, "", "", sim::Mode::Silent},
    };
    std::vector<std::unique_ptr<sim::DeviceSim>> sims;
    std::vector<std::unique_ptr<TProcess>> runs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        sims.push_back(StartSim());
        sim::Behaviour b;
        b.mode = cases[i].mode;
        sims.back()->SetBehaviour(b);
        std::vector<std::string> args = {"--port", sims.back()->SlavePath(), "--records", records};
        args.insert(args.end(), cases[i].args.begin(), cases[i].args.end());
        if (i >= kAtOnce) runs[i - kAtOnce]->Wait();
        runs.push_back(std::make_unique<TProcess>(kCli, args));
        ASSERT_TRUE(runs.back()->Started());
    }
    std::vector<int> codes;
    for (auto& run : runs) codes.push_back(run->Wait());
    std::map<std::string, std::vector<std::string>> byPort;
    const auto rows = HistoryText(records);
    for (const auto& row : rows)
        if (row.size() == 7) byPort[row[4]] = row;
    const auto json = HistoryJson(records);
    ASSERT_EQ(json.size(), rows.size());
    const std::string bench = rows.empty() ? "" : rows[0][5];
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(bench, host);

    std::size_t visits = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::PrintToString(c.args) + " mode " + std::to_string(int(c.mode)));
        EXPECT_EQ(codes[i], c.code) << runs[i]->Err();
        // Recording said nothing and changed no output.
        EXPECT_EQ(runs[i]->Err().find("records"), std::string::npos) << runs[i]->Err();
        const std::string port = sims[i]->SlavePath();
        if (c.device.empty()) {
            EXPECT_EQ(byPort.count(port), 0u);
            continue;
        }
        ++visits;
        ASSERT_EQ(byPort.count(port), 1u) << port;
        const auto& row = byPort[port];
        EXPECT_EQ(row[3], c.device);
        EXPECT_EQ(row[6], c.done);
        EXPECT_TRUE(MatchesShape(row[1], "####-##-## ##:##:##")) << row[1];
        EXPECT_TRUE(MatchesShape(row[2], "####-##-## ##:##:##")) << row[2];
        EXPECT_GE(row[2], row[1]);
    }
    EXPECT_EQ(rows.size(), visits);
    // Newest first.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GE(rows[i - 1][1], rows[i][1]);
    EXPECT_EQ(runs[0]->Out(), "HELLO-DEVICE-1\n");
    EXPECT_EQ(runs[1]->Out(), kValuesOut);

    // The store holds the records themselves: the reading, the block before and after, the
    // calibration answered, and the receive error of the short reply.
    TStoreStatus st;
    auto store = TRecordStore::Open(records, st, {TStoreAccess::Read});
    ASSERT_TRUE(store) << st.message;
    for (const JValue& v : json) {
        const auto visit = store->LoadVisit(static_cast<TVisitId>(v["id"].n));
        ASSERT_TRUE(visit.Ok()) << visit.status.message;
        const TVisit& r = visit.value;
        EXPECT_EQ(r.start.port, v["port"].s);
        EXPECT_EQ(r.start.programVersion.rfind("vorlane-cli ", 0), 0u) << r.start.programVersion;
        EXPECT_EQ(r.start.baud, 19200);
        EXPECT_TRUE(r.ended.has_value());
        if (r.start.port == sims[1]->SlavePath()) {
            ASSERT_EQ(r.readings.size(), 1u);
            EXPECT_DOUBLE_EQ(r.readings[0].reading.gas, 1.25);
            EXPECT_DOUBLE_EQ(r.readings[0].reading.battery, 3.71);
        }
        if (r.start.port == sims[2]->SlavePath()) {
            ASSERT_EQ(r.configWrites.size(), 1u);
            ASSERT_TRUE(r.configWrites[0].before.has_value());
            EXPECT_EQ(*r.configWrites[0].before, kDefaultBlock);
            EXPECT_EQ(r.configWrites[0].after, sims[2]->Config());
            EXPECT_EQ(r.configWrites[0].verdict, TConfigVerdict::Ok);
            EXPECT_EQ(r.configReads.size(), 2u);  // before the change, and read back
        }
        if (r.start.port == sims[3]->SlavePath()) {
            ASSERT_EQ(r.commands.size(), 1u);
            EXPECT_EQ(r.commands[0].kind, TCommandKind::Calibration);
            EXPECT_TRUE(r.commands[0].answered);
        }
        if (r.start.port == sims[6]->SlavePath()) {
            ASSERT_EQ(r.errors.size(), 1u);
            EXPECT_EQ(r.errors[0].text, "Receive error!");
            ASSERT_EQ(r.commands.size(), 1u);
            EXPECT_FALSE(r.commands[0].answered);
        }
    }
}

// A device that falls silent during a watch: the visit has its reading and the receive error.
TEST(CliRecordsTest, ADeviceFallingSilentLeavesItsReceiveError) {
    TTempDir dir;
    const std::string records = dir.File("service.db");
    auto s = StartSim();
    TProcess p(kCli, {"--port", s->SlavePath(), "--records", records, "watch", "--interval", "3",
                      "--count", "2"});
    // The first reading is in; the next is three seconds away.
    ASSERT_TRUE(p.WaitOutput([](const std::string& out) { return Lines(out).size() >= 2; },
                             milliseconds(10000)))
        << p.Err();
    sim::Behaviour silent;
    silent.mode = sim::Mode::Silent;
    s->SetBehaviour(silent);
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_NE(p.Err().find("watch: 1 of 2 readings missing"), std::string::npos) << p.Err();
    const auto rows = HistoryText(records);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][6], "1 reading, 1 error");
    const auto json = HistoryJson(records);
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["readings"].n, 1);
    EXPECT_EQ(json[0]["errors"].n, 1);
}

// The device's text is data: quotes, '%', a backslash and a control byte are kept, looked for
// as plain characters and written as valid JSON; --since takes a day or a minute.
TEST(CliRecordsTest, TheHistoryFindsByDeviceTextAndTime) {
    TTempDir dir;
    const std::string records = dir.File("service.db");
    // Sixteen bytes, as Info's reply: the text, CR LF.
    const std::string odd = std::string("SN\"7\"5%\\a\x01") + "Zq" + "\r\n";
    ASSERT_EQ(odd.size(), 14u);
    const std::string reply = std::string("SN\"7\"5%\\a\x01ZqYX") + "\r\n";
    ASSERT_EQ(reply.size(), 16u);
    auto s = StartSim();
    s->SetInfoReply(sim::Bytes(reply.begin(), reply.end()));
    auto plain = StartSim();
    for (auto* sim : {s.get(), plain.get()}) {
        TProcess p(kCli, {"--port", sim->SlavePath(), "--records", records, "info"});
        ASSERT_EQ(p.Wait(), 0) << p.Err();
    }
    // And a visit of another day, written straight into the file: 2026-01-01 10:30 local.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mday = 1;
    tm.tm_hour = 10;
    tm.tm_min = 30;
    tm.tm_isdst = -1;
    {
        TStoreStatus st;
        auto store = TRecordStore::Open(records, st);
        ASSERT_TRUE(store) << st.message;
        TVisitStart old;
        old.identity = "OLD-DEVICE\r\n";
        old.port = "COM5";
        old.started = std::mktime(&tm);
        const auto begun = store->BeginVisit(old);
        ASSERT_TRUE(begun.Ok()) << begun.status.message;
        ASSERT_TRUE(store->EndVisit(begun.value, old.started + 60).Ok());
    }

    struct Case {
        std::vector<std::string> filter;
        std::vector<std::string> devices;  // newest first
    };
    const std::string oddShown = "SN\"7\"5%\\a ZqYX";
    const std::string tomorrow = LocalDay(std::time(nullptr) + 86400);
    const std::vector<Case> cases = {
        {{}, {"HELLO-DEVICE-1", oddShown, "OLD-DEVICE"}},
        {{"--device", "SN\"7\"5%"}, {oddShown}},
        {{"--device", "%"}, {oddShown}},
        {{"--device", "\"5%\\a"}, {oddShown}},
        {{"--device", "hello"}, {"HELLO-DEVICE-1"}},
        {{"--device", "-device"}, {"HELLO-DEVICE-1", "OLD-DEVICE"}},
        {{"--device", "_"}, {}},
        {{"--since", "2026-01-01"}, {"HELLO-DEVICE-1", oddShown, "OLD-DEVICE"}},
        {{"--since", "2026-01-01 10:30"}, {"HELLO-DEVICE-1", oddShown, "OLD-DEVICE"}},
        {{"--since", "2026-01-01 10:31"}, {"HELLO-DEVICE-1", oddShown}},
        {{"--since", tomorrow}, {}},
        {{"--since", "2026-01-01", "--device", "old"}, {"OLD-DEVICE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.filter));
        std::vector<std::string> devices;
        for (const auto& row : HistoryText(records, c.filter)) devices.push_back(row.at(3));
        EXPECT_EQ(devices, c.devices);
        const auto json = HistoryJson(records, c.filter);
        ASSERT_EQ(json.size(), c.devices.size());
        for (std::size_t i = 0; i < json.size(); ++i) EXPECT_EQ(json[i]["device"].s, c.devices[i]);
    }
    // The device's own bytes come back from the JSON as it gave them.
    const auto all = HistoryJson(records, {"--device", "%"});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["identity"].s, reply);
    EXPECT_EQ(all[0]["port"].s, s->SlavePath());
    EXPECT_EQ(all[0]["end"].kind, JValue::String);
    EXPECT_EQ(all[0]["verdict"].kind, JValue::Null);
    EXPECT_EQ(all[0]["commands"].n, 1);
    // The text form of a filter that matches nothing is no line at all; JSON, [].
    TProcess none(kCli, {"history", "--records", records, "--json", "--device", "nothing-like"});
    EXPECT_EQ(none.Wait(), 0);
    EXPECT_EQ(none.Out(), "[]\n");

    // A date that is none is a usage error.
    for (const char* bad : {"2026-02-30", "01.12.2026", "2026-12-01 25:00"}) {
        TProcess p(kCli, {"history", "--records", records, "--since", bad});
        EXPECT_EQ(p.Wait(), 2) << bad;
        EXPECT_EQ(p.Out(), "");
        EXPECT_NE(p.Err().find("--since: '" + std::string(bad) + "' is not a date"),
                  std::string::npos)
            << p.Err();
    }
}

// A records file that cannot be used changes neither the command's output nor its status,
// and is left as it was; the history says what is wrong with it.
TEST(CliRecordsTest, ARecordsFileThatCannotBeUsedChangesNothing) {
    TTempDir dir;
    auto s = StartSim();
    std::string garbage;
    for (int i = 0; i < 8192; ++i) garbage += static_cast<char>((i * 37 + 11) & 0xFF);
    dir.Write("garbage.db", garbage);
    dir.Write("empty.db", "");
    struct Case {
        std::string file;
        std::string note;  // part of the one "records:" line on standard error
    };
    const std::vector<Case> cases = {
        {dir.File("garbage.db"), "garbage.db: it is not a service records database"},
        {"/proc/version/records.db", "/proc/version/records.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        for (const std::vector<std::string>& cmd :
             {std::vector<std::string>{"values"}, {"--json", "values"}}) {
            std::vector<std::string> args = {"--port", s->SlavePath(), "--records", c.file};
            args.insert(args.end(), cmd.begin(), cmd.end());
            TProcess p(kCli, args);
            EXPECT_EQ(p.Wait(), 0) << p.Err();
            std::vector<std::string> plain = {"--port", s->SlavePath(), "--no-records"};
            plain.insert(plain.end(), cmd.begin(), cmd.end());
            TProcess without(kCli, plain);
            EXPECT_EQ(without.Wait(), 0) << without.Err();
            EXPECT_EQ(without.Err(), "");
            EXPECT_EQ(p.Out(), cmd.size() == 1 ? kValuesOut : without.Out());
            const auto err = Lines(p.Err());
            ASSERT_EQ(err.size(), 1u) << p.Err();
            EXPECT_EQ(err[0].rfind("vorlane-cli: records: ", 0), 0u) << err[0];
            EXPECT_NE(err[0].find(c.note), std::string::npos) << err[0];
        }
        // A silent device: the same status and message as without records.
        sim::Behaviour silent;
        silent.mode = sim::Mode::Silent;
        s->SetBehaviour(silent);
        TProcess quiet(kCli, {"--port", s->SlavePath(), "--records", c.file, "values"});
        EXPECT_EQ(quiet.Wait(), 1);
        EXPECT_EQ(quiet.Err(), "vorlane-cli: values: no reply (0 of 11 bytes)\n");
        s->SetBehaviour({});
    }
    EXPECT_EQ(ReadFileText(dir.File("garbage.db")), garbage);
    EXPECT_FALSE(FileExists(dir.File("garbage.db-wal")));
    EXPECT_FALSE(FileExists(dir.File("garbage.db-journal")));

    // history: status 3 and the reason; the file still untouched. No file: an empty history.
    TProcess history(kCli, {"history", "--records", dir.File("garbage.db")});
    EXPECT_EQ(history.Wait(), 3);
    EXPECT_EQ(history.Out(), "");
    const auto err = Lines(history.Err());
    ASSERT_EQ(err.size(), 1u) << history.Err();
    EXPECT_EQ(err[0].rfind("vorlane-cli: history: ", 0), 0u) << err[0];
    EXPECT_NE(err[0].find("garbage.db: it is not a service records database"), std::string::npos)
        << err[0];
    EXPECT_EQ(ReadFileText(dir.File("garbage.db")), garbage);
    for (bool json : {false, true}) {
        std::vector<std::string> args = {"history", "--records", dir.File("none.db")};
        if (json) args.push_back("--json");
        TProcess missing(kCli, args);
        EXPECT_EQ(missing.Wait(), 0);
        EXPECT_EQ(missing.Out(), json ? "[]\n" : "");
        EXPECT_EQ(missing.Err(),
                  "vorlane-cli: no service records in " + dir.File("none.db") + "\n");
        EXPECT_FALSE(FileExists(dir.File("none.db")));
    }
}

// The history only reads: the file stays byte for byte as it was and nothing appears beside
// it. A device's text that is not UTF-8 (B5 E9 FF) is shown by the one rule the JSON
// follows, "µéÿ", and found by what is shown.
TEST(CliRecordsTest, TheHistoryOnlyReadsAndShowsDeviceTextByOneRule) {
    TTempDir dir;
    const std::string records = dir.File("service.db");
    const std::string reply = std::string("Sensor \xB5\xE9\xFF-7") + "  " + "\r\n";
    ASSERT_EQ(reply.size(), 16u);
    auto s = StartSim();
    s->SetInfoReply(sim::Bytes(reply.begin(), reply.end()));
    TProcess info(kCli, {"--port", s->SlavePath(), "--records", records, "info"});
    ASSERT_EQ(info.Wait(), 0) << info.Err();
    const std::string before = ReadFileText(records);
    ASSERT_FALSE(FileExists(records + "-wal"));
    const std::string shown = "Sensor \u00B5\u00E9\u00FF-7";
    for (const std::vector<std::string>& filter : {std::vector<std::string>{},
                                                   {"--device", "\u00B5\u00E9"},
                                                   {"--device", "SENSOR \u00B5"}}) {
        SCOPED_TRACE(testing::PrintToString(filter));
        const auto rows = HistoryText(records, filter);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].at(3), shown);
        const auto json = HistoryJson(records, filter);
        ASSERT_EQ(json.size(), 1u);
        EXPECT_EQ(json[0]["device"].s, shown);
        EXPECT_EQ(json[0]["identity"].s, reply);  // the bytes as they came
    }
    EXPECT_TRUE(HistoryText(records, {"--device", "\u00E9\u00B5"}).empty());
    TProcess check(kCli, {"records", "check", "--records", records});
    EXPECT_EQ(check.Wait(), 0) << check.Err();
    EXPECT_EQ(check.Out(), "ok\n");
    EXPECT_TRUE(ReadFileText(records) == before) << "reading changed the file";
    for (const char* side : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(FileExists(records + side)) << side;

    // An empty file is nothing to list, and stays empty.
    dir.Write("empty.db", "");
    TProcess empty(kCli, {"history", "--records", dir.File("empty.db")});
    EXPECT_EQ(empty.Wait(), 3);
    EXPECT_NE(empty.Err().find("empty.db: it is not a service records database (the file is "
                               "empty)"),
              std::string::npos)
        << empty.Err();
    EXPECT_EQ(ReadFileText(dir.File("empty.db")), "");
    EXPECT_FALSE(FileExists(dir.File("empty.db-wal")));
}

// A damaged file: recording into it stops with one message naming it and leaves it as it
// was; the history says it is damaged; records check says what is damaged, status 1.
TEST(CliRecordsTest, ADamagedFileIsNotWrittenAndTheCheckSaysSo) {
    TTempDir dir;
    const std::string records = dir.File("service.db");
    auto s = StartSim();
    for (const char* command : {"info", "values"}) {
        TProcess p(kCli, {"--port", s->SlavePath(), "--records", records, command});
        ASSERT_EQ(p.Wait(), 0) << p.Err();
    }
    {
        // Garbage over the visits table's page: the first table made, page 2 of the file.
        std::string bytes = ReadFileText(records);
        ASSERT_GT(bytes.size(), 100u);
        const std::size_t pageSize =
            static_cast<unsigned char>(bytes[16]) << 8 | static_cast<unsigned char>(bytes[17]);
        ASSERT_GE(bytes.size(), 2 * pageSize);
        ASSERT_EQ(bytes[pageSize], '\x0D') << "page 2 is not a table's leaf page";
        for (std::size_t i = 0; i < pageSize; ++i)
            bytes[pageSize + i] = static_cast<char>((i * 7919 + 13) % 251);
        dir.Write("service.db", bytes);
    }
    const std::string damaged = ReadFileText(records);
    TProcess values(kCli, {"--port", s->SlavePath(), "--records", records, "values"});
    EXPECT_EQ(values.Wait(), 0) << values.Err();
    EXPECT_EQ(values.Out(), kValuesOut);
    const auto err = Lines(values.Err());
    ASSERT_EQ(err.size(), 1u) << values.Err();
    EXPECT_EQ(err[0].rfind("vorlane-cli: records: Could not open the service records file " +
                               records + ": it is damaged (",
                           0),
              0u)
        << err[0];
    EXPECT_TRUE(ReadFileText(records) == damaged) << "the damaged file was written";

    TProcess history(kCli, {"history", "--records", records});
    EXPECT_EQ(history.Wait(), 3);
    EXPECT_NE(history.Err().find(records + ": it is damaged"), std::string::npos) << history.Err();

    TProcess check(kCli, {"records", "check", "--records", records});
    EXPECT_EQ(check.Wait(), 1);
    EXPECT_FALSE(check.Out().empty());
    EXPECT_NE(check.Out(), "ok\n");
    EXPECT_EQ(check.Err(),
              "vorlane-cli: records check: the service records file " + records + " is damaged\n");
    TProcess json(kCli, {"records", "check", "--json", "--records", records});
    EXPECT_EQ(json.Wait(), 1);
    JValue v;
    ASSERT_TRUE(JReader(json.Out()).Read(v)) << json.Out();
    EXPECT_FALSE(v["ok"].b);
    EXPECT_FALSE(v["problems"].items.empty());
    TProcess missing(kCli, {"records", "check", "--records", dir.File("none.db")});
    EXPECT_EQ(missing.Wait(), 3);
    EXPECT_NE(missing.Err().find("none.db: there is no such file"), std::string::npos)
        << missing.Err();
    EXPECT_TRUE(ReadFileText(records) == damaged);
    EXPECT_FALSE(FileExists(dir.File("none.db")));
}

// Two programs recording into one file at once: both succeed, and every reading is there.
TEST(CliRecordsTest, TwoProgramsRecordIntoOneFileAtOnce) {
    TTempDir dir;
    const std::string records = dir.File("service.db");
    constexpr int kReadings = 10;
    auto a = StartSim(), b = StartSim();
    std::vector<std::unique_ptr<TProcess>> runs;
    for (auto* s : {a.get(), b.get()})
        runs.push_back(std::make_unique<TProcess>(
            kCli,
            std::vector<std::string>{"--port", s->SlavePath(), "--records", records, "watch",
                                     "--interval", "0.02", "--count", std::to_string(kReadings)}));
    for (auto& r : runs) {
        EXPECT_EQ(r->Wait(), 0) << r->Err();
        EXPECT_EQ(r->Err(), "");
        EXPECT_EQ(Lines(r->Out()).size(), kReadings + 1u);
    }
    const auto json = HistoryJson(records);
    ASSERT_EQ(json.size(), 2u);
    std::vector<std::string> ports;
    for (const JValue& v : json) {
        EXPECT_EQ(v["readings"].n, kReadings);
        EXPECT_EQ(v["errors"].n, 0);
        EXPECT_EQ(v["done"].s, std::to_string(kReadings) + " readings");
        ports.push_back(v["port"].s);
    }
    std::sort(ports.begin(), ports.end());
    std::vector<std::string> expected = {a->SlavePath(), b->SlavePath()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ports, expected);
}

// Without --records the visits go into the window's file beside the window's log; none with
// --no-records, or when the window's settings keep no log.
TEST(CliRecordsTest, TheWindowsRecordsFileByDefault) {
    TTempDir dir;
    auto s = StartSim();
    const std::string cli = dir.File("vorlane-cli");
    ASSERT_EQ(::symlink(kCli.c_str(), cli.c_str()), 0);
    const std::string records = dir.File("vorlane-records.db");
    struct Case {
        std::string ini;
        std::vector<std::string> args;
        bool recorded;
    };
    const std::vector<Case> cases = {
        {"[init]\nSaveLog=0\n", {"values"}, false},
        {"[init]\n", {"--no-records", "values"}, false},
        {"[init]\n", {"values"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini + testing::PrintToString(c.args));
        dir.Write("vorlane.ini", c.ini + "port=" + s->SlavePath() + "\n");
        TProcess p(cli, c.args);
        EXPECT_EQ(p.Wait(), 0) << p.Err();
        EXPECT_EQ(p.Out(), kValuesOut);
        EXPECT_EQ(p.Err(), "");
        EXPECT_EQ(FileExists(records), c.recorded);
    }
    // history reads it without being told where.
    TProcess history(cli, {"history"});
    EXPECT_EQ(history.Wait(), 0) << history.Err();
    const auto lines = Lines(history.Out());
    ASSERT_EQ(lines.size(), 1u) << history.Out();
    EXPECT_NE(lines[0].find("\tunidentified\t" + s->SlavePath() + "\t"), std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with("\t1 reading")) << lines[0];
}

namespace {

using B = sim::Bytes;

B Padded(B frame) {
    frame.resize(10, 0);
    return frame;
}

// Whether a JSON parser takes text whole (python3's, told to refuse NaN and Infinity too).
bool PythonTakesJson(const std::string& text, const TTempDir& dir, std::string& why) {
    const std::string file = dir.File("visit.json");
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return false;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    TProcess py("/usr/bin/env",
                {"python3", "-c",
                 "import json, sys\n"
                 "def bad(c): raise ValueError('not JSON: ' + c)\n"
                 "v = json.load(open(sys.argv[1], encoding='utf-8'), parse_constant=bad)\n"
                 "print(len(v['readings']))\n",
                 file});
    const int code = py.Wait();
    why = py.Err() + py.Out();
    return code == 0;
}

}  // namespace

// A production line's run: the visit named by the device's Info text, read first as asked
// (--identify, printing nothing), with the watch's readings; then the visit comes out whole,
// as JSON a parser takes and as CSV, with the test gas marked and the technician's fields.
TEST(CliRecordsTest, AnIdentifiedWatchIsOneVisitNamedByTheDeviceAndComesOutWhole) {
    TTempDir dir;
    const std::string records = dir.File("service.db");
    auto s = StartSim();
    TProcess p(kCli, {"--port", s->SlavePath(), "--records", records, "--identify", "watch",
                      "--interval", "1", "--count", "3"});
    ASSERT_EQ(p.Wait(), 0) << p.Err();
    EXPECT_EQ(p.Err(), "");
    const auto out = Lines(p.Out());
    ASSERT_EQ(out.size(), 4u) << p.Out();  // the CSV alone: the Info text is not printed
    EXPECT_EQ(out[0], "time,gas_percent,gas_kind,temperature_c,battery_v");
    const std::vector<B> frames = {Padded({0x01}), Padded({0x19}), Padded({0x19}), Padded({0x19})};
    EXPECT_EQ(s->Frames(), frames);

    const auto rows = HistoryText(records);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][3], "HELLO-DEVICE-1");
    EXPECT_EQ(rows[0][6], "3 readings, info");
    const std::string id = rows[0][0];

    // What the technician adds in the window: the test gas on the last reading, the fields.
    {
        TStoreStatus st;
        auto store = TRecordStore::Open(records, st);
        ASSERT_TRUE(store) << st.message;
        const auto visit = store->LoadVisit(std::stoll(id));
        ASSERT_TRUE(visit.Ok()) << visit.status.message;
        ASSERT_EQ(visit.value.readings.size(), 3u);
        const std::time_t last = visit.value.readings.back().reading.when;
        ASSERT_TRUE(store->MarkTestGas(visit.value.id, last, last, true).Ok());
        TVisitNotes notes;
        notes.label = "SN0001";
        notes.technician = "J. \"Jo\" M\xC3\xBCller, bench 2";
        notes.gasKind = TTestGasKind::Methane;
        notes.gasConcentration = 1.25;
        notes.gasLot = "LOT-9";
        notes.gasExpiry = "2027-06";
        notes.verdict = TVisitVerdict::Pass;
        notes.notes = "first line\nsecond, with a comma";
        ASSERT_TRUE(store->UpdateVisitNotes(visit.value.id, notes).Ok());
    }
    TStoreStatus st;
    auto store = TRecordStore::Open(records, st, {TStoreAccess::Read});
    ASSERT_TRUE(store) << st.message;
    const auto stored = store->LoadVisit(std::stoll(id));
    ASSERT_TRUE(stored.Ok()) << stored.status.message;
    const TVisit& visit = stored.value;

    TProcess json(kCli, {"--records", records, "history", "--visit", id, "--json"});
    ASSERT_EQ(json.Wait(), 0) << json.Err();
    EXPECT_EQ(json.Err(), "");
    JValue v;
    ASSERT_TRUE(JReader(json.Out()).Read(v)) << json.Out();
    EXPECT_EQ(v["id"].n, std::stod(id));
    EXPECT_EQ(v["device"].s, "HELLO-DEVICE-1");
    EXPECT_EQ(v["identity"].s, "HELLO-DEVICE-1\r\n");
    EXPECT_EQ(v["port"].s, s->SlavePath());
    EXPECT_EQ(v["technician"].s, "J. \"Jo\" M\xC3\xBCller, bench 2");
    EXPECT_EQ(v["test_gas_percent"].n, 1.25);
    EXPECT_EQ(v["verdict"].s, "pass");
    EXPECT_EQ(v["notes"].s, "first line\nsecond, with a comma");
    const auto& readings = v["readings"].items;
    ASSERT_EQ(readings.size(), 3u) << json.Out();
    for (std::size_t i = 0; i < readings.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(readings[i]["gas_percent"].n, 1.25);
        EXPECT_EQ(readings[i]["gas_kind"].s, "CH4");
        EXPECT_EQ(readings[i]["temperature_c"].n, -17.5);
        EXPECT_EQ(readings[i]["battery_v"].n, 3.71);
        EXPECT_EQ(readings[i]["test_gas"].b, visit.readings[i].testGas);
        EXPECT_EQ(readings[i]["time"].s, IsoLocalTime(visit.readings[i].reading.when));
    }
    EXPECT_TRUE(readings.back()["test_gas"].b);
    ASSERT_EQ(v["commands"].items.size(), 1u);
    EXPECT_EQ(v["commands"].items[0]["kind"].s, "Info");
    EXPECT_TRUE(v["errors"].items.empty());
    std::string why;
    EXPECT_TRUE(PythonTakesJson(json.Out(), dir, why)) << why << json.Out();
    EXPECT_EQ(why, "3\n");

    // The CSV: its sections, the readings with the test gas marked.
    TProcess csv(kCli, {"--records", records, "history", "--visit=" + id, "--csv"});
    ASSERT_EQ(csv.Wait(), 0) << csv.Err();
    const auto lines = Lines(csv.Out());
    const auto at = std::find(lines.begin(), lines.end(), "readings");
    ASSERT_NE(at, lines.end()) << csv.Out();
    ASSERT_GE(lines.end() - at, 5);
    EXPECT_EQ(at[1], "time,gas_percent,gas_kind,temperature_c,battery_v,test_gas");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(at[2 + i], ReadingCsvRow(visit.readings[i].reading) + "," +
                                 (visit.readings[i].testGas ? "1" : "0"));
    EXPECT_EQ(at[5], "");
    EXPECT_EQ(lines[0], "visit");
    EXPECT_NE(lines[2].find(",HELLO-DEVICE-1,SN0001," + s->SlavePath() + ",19200,"),
              std::string::npos)
        << lines[2];
    EXPECT_NE(lines[2].find(",\"J. \"\"Jo\"\" M\xC3\xBCller, bench 2\",CH4,1.25,LOT-9,2027-06,10,"
                            "pass,\"first line"),
              std::string::npos)
        << lines[2];

    // A visit that is not there, in a file or none: one line and status 1; nothing written.
    const std::string before = ReadFileText(records);
    for (const std::string& file : {records, dir.File("none.db")}) {
        SCOPED_TRACE(file);
        for (const char* form : {"--json", "--csv"}) {
            TProcess missing(kCli, {"--records", file, "history", "--visit", "99", form});
            EXPECT_EQ(missing.Wait(), 1);
            EXPECT_EQ(missing.Out(), "");
            const auto err = Lines(missing.Err());
            ASSERT_EQ(err.size(), 1u) << missing.Err();
            EXPECT_EQ(err[0].rfind("vorlane-cli: history: ", 0), 0u) << err[0];
            EXPECT_NE(err[0].find("there is no visit 99"), std::string::npos) << err[0];
            EXPECT_NE(err[0].find(file), std::string::npos) << err[0];
        }
    }
    EXPECT_EQ(ReadFileText(records), before);
    EXPECT_FALSE(FileExists(dir.File("none.db")));
}

// Several commands in one run: one visit with the records of each, the output of each in turn.
TEST(CliRecordsTest, SeveralCommandsAreOneVisit) {
    TTempDir dir;
    const std::string records = dir.File("service.db");
    auto s = StartSim();
    TProcess p(kCli,
               {"--port", s->SlavePath(), "--records", records, "info", "values", "config", "get"});
    ASSERT_EQ(p.Wait(), 0) << p.Err();
    EXPECT_EQ(p.Err(), "");
    EXPECT_EQ(p.Out(), "HELLO-DEVICE-1\n" + kValuesOut +
                           "zgo=300\nlbo=600\nht=30\nlm19=400\nbatdiv=10\ntempdiv=20\nauto=1\n"
                           "crc=107\n");
    const std::vector<B> frames = {Padded({0x01}), Padded({0x19}), Padded({0x07}),
                                   Padded({0x07, 0x08})};
    EXPECT_EQ(s->Frames(), frames);
    const auto rows = HistoryText(records);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][3], "HELLO-DEVICE-1");
    EXPECT_EQ(rows[0][6], "1 reading, configuration read, info");
}

// A command that fails loses none of the others: each says its own line, the run goes on, and
// its status is the first that is not 0.
TEST(CliRecordsTest, ACommandThatFailsLosesNotTheRest) {
    TTempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        std::vector<std::string> err;  // the lines on standard error, in order
        std::string device;
        std::string done;
    };
    TConfigBlock damaged = kDefaultBlock;
    damaged[15] = 0x00;
    const std::string config =
        "zgo=300\nlbo=600\nht=30\nlm19=400\nbatdiv=10\ntempdiv=20\nauto=1\n"
        "crc=107\n";
    const std::vector<Case> cases = {
        // The first exchange's reply comes short: Info for --identify.
        {"identify",
         {"--identify", "values", "config", "get"},
         kValuesOut + config,
         {"vorlane-cli: identify: short reply (15 of 16 bytes)"},
         "unidentified",
         "1 reading, configuration read, info, 1 error"},
        // The block fails its CRC: shown, said, and Info after it is still run.
        {"config in the middle",
         {"values", "config", "get", "info"},
         kValuesOut + config + "HELLO-DEVICE-1\n",
         {"vorlane-cli: config get: the block fails its CRC (stored 0, computed 107)"},
         "HELLO-DEVICE-1",
         "1 reading, configuration read, info"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // A file each: a terminal's name may come again for the next simulator.
        const std::string records = dir.File("service" + std::to_string(i) + ".db");
        auto s = StartSim();
        if (i == 0) {
            sim::Behaviour first;
            first.mode = sim::Mode::Short;
            first.count = 1;
            s->SetBehaviour(first);
        } else {
            s->SetConfig(damaged);
        }
        std::vector<std::string> args = {"--port", s->SlavePath(), "--records", records};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TProcess p(kCli, args);
        EXPECT_EQ(p.Wait(), 1);
        EXPECT_EQ(p.Out(), c.out);
        EXPECT_EQ(Lines(p.Err()), c.err);
        const auto rows = HistoryText(records);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][3], c.device);
        EXPECT_EQ(rows[0][6], c.done);
    }
}

// A script names the device and its interval: the run is one visit with that serial from its
// start and the interval kept with it; the history names the device by it. The bench's name
// comes from the settings' [workshop] bench.
TEST(CliRecordsTest, TheSerialAndTheIntervalAreTheVisitsFromItsStart) {
    TTempDir dir;
    auto s = StartSim();
    const std::string cli = dir.File("vorlane-cli");
    ASSERT_EQ(::symlink(kCli.c_str(), cli.c_str()), 0);
    dir.Write("vorlane.ini", "[init]\nport=" + s->SlavePath() + "\n[workshop]\nbench=Bench 4\n");
    const std::string records = dir.File("service.db");
    TProcess p(cli, {"--records", records, "--serial", "SN-0042", "info", "values",
                     "--interval-days", "90"});
    ASSERT_EQ(p.Wait(), 0) << p.Err();
    EXPECT_EQ(p.Err(), "");
    EXPECT_EQ(p.Out(), "HELLO-DEVICE-1\n" + kValuesOut);
    const auto rows = HistoryText(records);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][3], "HELLO-DEVICE-1 (SN-0042)");
    EXPECT_EQ(rows[0][5], "Bench 4");
    TStoreStatus st;
    auto store = TRecordStore::Open(records, st, {TStoreAccess::Read});
    ASSERT_TRUE(store) << st.message;
    const TVisit v = store->LoadVisit(1).value;
    EXPECT_EQ(v.notes.label, "SN-0042");
    EXPECT_EQ(v.notes.intervalDays, 90);
    EXPECT_EQ(v.readings.size(), 1u);
    EXPECT_EQ(v.uuid.size(), 36u);

    // A wrong value is a usage error before anything is sent.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--interval-days", "0", "values"},
                                               {"--interval-days", "4000", "values"},
                                               {"--serial", "", "values"}}) {
        std::vector<std::string> args = {"--records", records};
        args.insert(args.end(), bad.begin(), bad.end());
        TProcess q(cli, args);
        EXPECT_EQ(q.Wait(), 2);
        EXPECT_EQ(q.Out(), "");
        EXPECT_NE(q.Err().find(bad[0]), std::string::npos) << q.Err();
    }
    EXPECT_EQ(s->Frames().size(), 2u) << "the wrong command lines sent nothing";
}

// due from the records file: the devices overdue or due within the days asked, soonest first,
// with the default interval of the settings ([workshop] interval_days) or the device's own;
// devices without a serial apart. Visits made by the program itself and written straight
// into the file (passes of long ago).
TEST(CliRecordsTest, DueListsTheDevicesByTheirSerialSoonestFirst) {
    TTempDir dir;
    auto s = StartSim();
    const std::string cli = dir.File("vorlane-cli");
    ASSERT_EQ(::symlink(kCli.c_str(), cli.c_str()), 0);
    const std::string records = dir.File("service.db");
    // A device seen now, never passed: due now.
    {
        TProcess p(cli,
                   {"--port", s->SlavePath(), "--records", records, "--serial", "SN-NEW", "info"});
        ASSERT_EQ(p.Wait(), 0) << p.Err();
    }
    // Noon of a day this many calendar days ago: whole days to any due date, at any hour the
    // test runs.
    auto noonDaysAgo = [](int ago) {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        tm.tm_hour = 12;
        tm.tm_min = tm.tm_sec = 0;
        tm.tm_mday -= ago;
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    };
    {
        TStoreStatus st;
        auto store = TRecordStore::Open(records, st);
        ASSERT_TRUE(store) << st.message;
        struct Past {
            const char* serial;
            int ago;  // days, at noon
            TVisitVerdict verdict;
            int intervalDays;
        };
        const Past past[] = {
            {"SN-OLD", 400, TVisitVerdict::Pass, 0},   // overdue at 180 and at 365 days
            {"SN-MID", 170, TVisitVerdict::Pass, 0},   // due in 10 days at 180
            {"SN-OWN", 100, TVisitVerdict::Pass, 90},  // its own 90 days: overdue 10
            {"SN-FAIL", 20, TVisitVerdict::Fail, 0},   // never passed: due since 20 days
            {"", 5, TVisitVerdict::Pass, 0},           // no serial
        };
        for (const Past& p : past) {
            TVisitStart v;
            v.identity = std::string("GAS ") + p.serial;
            v.port = "COM5";
            v.bench = "bench-9";
            v.started = noonDaysAgo(p.ago);
            v.label = p.serial;
            const auto begun = store->BeginVisit(v);
            ASSERT_TRUE(begun.Ok()) << begun.status.message;
            TVisitNotes n;
            n.label = p.serial;
            n.verdict = p.verdict;
            n.intervalDays = p.intervalDays;
            ASSERT_TRUE(store->UpdateVisitNotes(begun.value, n).Ok());
            ASSERT_TRUE(store->EndVisit(begun.value, v.started + 60).Ok());
        }
    }
    // Each line's serial (a device due: its third field of eight), else its first field.
    auto serials = [](const std::string& out) {
        std::vector<std::string> got;
        for (const std::string& line : Lines(out)) {
            std::vector<std::string> fields;
            std::size_t at = 0;
            for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
                fields.push_back(line.substr(at, tab - at));
            fields.push_back(line.substr(at));
            got.push_back(fields.size() == 8 ? fields[2] : fields[0]);
        }
        return got;
    };
    struct Case {
        std::string ini;
        std::vector<std::string> args;
        std::vector<std::string> serials;
    };
    const std::vector<Case> cases = {
        {"", {}, {"SN-OLD", "SN-FAIL", "SN-OWN", "SN-NEW", "", "no serial", "GAS"}},
        {"",
         {"--within", "30"},
         {"SN-OLD", "SN-FAIL", "SN-OWN", "SN-NEW", "SN-MID", "", "no serial", "GAS"}},
        {"[workshop]\ninterval_days=365\n",
         {"--within", "30"},
         {"SN-OLD", "SN-FAIL", "SN-OWN", "SN-NEW", "", "no serial", "GAS"}},
        {"[workshop]\ninterval_days=30\n",
         {},
         {"SN-OLD", "SN-MID", "SN-FAIL", "SN-OWN", "SN-NEW", "", "no serial", "GAS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini + testing::PrintToString(c.args));
        dir.Write("vorlane.ini", c.ini);
        std::vector<std::string> args = {"due", "--records", records};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TProcess p(cli, args);
        EXPECT_EQ(p.Wait(), 0) << p.Err();
        EXPECT_EQ(p.Err(), "");
        EXPECT_EQ(serials(p.Out()), c.serials) << p.Out();
    }
    dir.Write("vorlane.ini", "");
    TProcess text(cli, {"due", "--records", records});
    ASSERT_EQ(text.Wait(), 0);
    const auto lines = Lines(text.Out());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_NE(lines[0].find("\toverdue 220 days\tSN-OLD\tGAS SN-OLD\tbench-9\tpassed "),
              std::string::npos)
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with("\tbench-9-000001\tevery 180 days")) << lines[0];
    EXPECT_NE(lines[3].find("\tdue now\tSN-NEW\tHELLO-DEVICE-1\t"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find("\tnever passed\t-\tevery 180 days"), std::string::npos) << lines[3];

    TProcess json(cli, {"--json", "due", "--records", records, "--within", "30"});
    ASSERT_EQ(json.Wait(), 0) << json.Err();
    JValue v;
    ASSERT_TRUE(JReader(json.Out()).Read(v)) << json.Out();
    ASSERT_EQ(v["due"].items.size(), 5u);
    EXPECT_EQ(v["due"].items[0]["serial"].s, "SN-OLD");
    EXPECT_EQ(v["due"].items[0]["days_left"].n, -220);
    EXPECT_EQ(v["due"].items[2]["serial"].s, "SN-OWN");
    EXPECT_EQ(v["due"].items[2]["interval_days"].n, 90);
    EXPECT_EQ(v["due"].items[4]["days_left"].n, 10);
    EXPECT_EQ(v["no_serial"].items.size(), 1u);
    EXPECT_EQ(v["within_days"].n, 30);
    EXPECT_EQ(v["default_interval_days"].n, 180);

    // No file: nothing due, said on standard error; a file that is not ours: status 3.
    TProcess none(cli, {"due", "--records", dir.File("none.db")});
    EXPECT_EQ(none.Wait(), 0);
    EXPECT_EQ(none.Out(), "");
    EXPECT_NE(none.Err().find("no service records in"), std::string::npos) << none.Err();
    EXPECT_FALSE(FileExists(dir.File("none.db")));
    dir.Write("garbage.db", std::string(4096, 'x'));
    TProcess garbage(cli, {"due", "--records", dir.File("garbage.db")});
    EXPECT_EQ(garbage.Wait(), 3);
    EXPECT_EQ(garbage.Out(), "");
    EXPECT_NE(garbage.Err().find("vorlane-cli: due: Could not open the service records file"),
              std::string::npos)
        << garbage.Err();
}

}  // namespace clirecords
