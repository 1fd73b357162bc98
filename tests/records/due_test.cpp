// What is due for calibration: the rule on a table of devices (never passed, passed long ago,
// a device's own interval over the default, the window, devices without a serial apart, the
// order), and the store's summary of each device from its visits on a real file (the latest
// identity and bench, the latest pass with its certificate, the latest interval set).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "records/due.h"
#include "tests/records/recordstest.h"
#include "tests/support/testsupport.h"

using namespace recordstest;

namespace {

constexpr std::time_t kNow = kWhen;
constexpr std::time_t kDay = kSecondsPerDay;

TDeviceFacts Device(const char* serial, std::time_t lastVisit,
                    std::optional<std::time_t> lastPass = std::nullopt, int intervalDays = 0,
                    std::time_t firstVisit = 0) {
    TDeviceFacts d;
    d.serial = serial;
    d.identity = std::string("DEV ") + serial;
    d.bench = "bench-1";
    d.lastVisit = lastVisit;
    d.lastPass = lastPass;
    d.certificate = lastPass ? std::string("C-") + serial : "";
    d.intervalDays = intervalDays;
    d.firstVisit = firstVisit;
    return d;
}

TEST(DueList, Rules) {
    struct Case {
        const char* what;
        TDeviceFacts device;
        int withinDays;
        bool listed;
        std::time_t due;  // when listed
        long daysLeft;
        int intervalDays;
    };
    const Case cases[] = {
        {"never passed: due since its first visit",
         Device("A", kNow - 3 * kDay, std::nullopt, 0, kNow - 40 * kDay), 0, true, kNow - 40 * kDay,
         -40, 180},
        {"never passed, first visit not known: since its last", Device("B", kNow - 3 * kDay), 0,
         true, kNow - 3 * kDay, -3, 180},
        {"passed long ago: overdue", Device("C", kNow - 400 * kDay, kNow - 400 * kDay), 0, true,
         kNow - 220 * kDay, -220, 180},
        {"passed lately: not due", Device("D", kNow - 10 * kDay, kNow - 10 * kDay), 30, false, 0, 0,
         0},
        {"due within the window", Device("E", kNow - 170 * kDay, kNow - 170 * kDay), 30, true,
         kNow + 10 * kDay, 10, 180},
        {"due just past the window", Device("F", kNow - 149 * kDay, kNow - 149 * kDay), 30, false,
         0, 0, 0},
        {"due exactly at the window's end", Device("G", kNow - 150 * kDay, kNow - 150 * kDay), 30,
         true, kNow + 30 * kDay, 30, 180},
        {"its own interval over the default: due",
         Device("H", kNow - 100 * kDay, kNow - 100 * kDay, 90), 0, true, kNow - 10 * kDay, -10, 90},
        {"its own interval over the default: not due",
         Device("I", kNow - 200 * kDay, kNow - 200 * kDay, 365), 30, false, 0, 0, 0},
        {"due a second ago: due now, in whole days",
         Device("J", kNow - 180 * kDay - 1, kNow - 180 * kDay - 1), 0, true, kNow - 1, 0, 180},
        {"due a day and a second ago: a day overdue",
         Device("L", kNow - 181 * kDay - 1, kNow - 181 * kDay - 1), 0, true, kNow - kDay - 1, -1,
         180},
        {"due now", Device("K", kNow - 180 * kDay, kNow - 180 * kDay), 0, true, kNow, 0, 180},
    };
    for (const Case& c : cases) {
        const TDueList list = DueList({c.device}, kNow, c.withinDays, 180);
        EXPECT_TRUE(list.noSerial.empty()) << c.what;
        ASSERT_EQ(list.due.size(), c.listed ? 1u : 0u) << c.what;
        if (!c.listed) continue;
        const TDueEntry& e = list.due[0];
        EXPECT_EQ(e.device.serial, c.device.serial) << c.what;
        EXPECT_EQ(e.due, c.due) << c.what;
        EXPECT_EQ(e.daysLeft, c.daysLeft) << c.what;
        EXPECT_EQ(e.intervalDays, c.intervalDays) << c.what;
        EXPECT_EQ(e.device.certificate, c.device.certificate) << c.what;
    }
}

// Soonest first (the longest overdue at the top), ties by serial; devices without a serial
// apart, whatever their visits, latest first; the default interval the caller's.
TEST(DueList, SoonestFirstAndDevicesWithoutASerialApart) {
    std::vector<TDeviceFacts> devices = {
        Device("S3", kNow - 10 * kDay, kNow - 85 * kDay),  // due in 5 days (90)
        Device("", kNow - 5 * kDay),
        Device("S1", kNow - 400 * kDay, kNow - 400 * kDay),  // 310 days overdue
        Device("S4", kNow - 10 * kDay, kNow - 85 * kDay),    // the same day as S3
        Device("S2", kNow, std::nullopt, 0, kNow - 2 * kDay),
        Device("", kNow - 1 * kDay),
        Device("S5", kNow - 10 * kDay, kNow - 10 * kDay),  // not due
    };
    devices[5].identity = "UNLABELLED 2";
    const TDueList list = DueList(devices, kNow, 7, 90);
    std::vector<std::string> order;
    for (const TDueEntry& e : list.due) order.push_back(e.device.serial);
    EXPECT_EQ(order, (std::vector<std::string>{"S1", "S2", "S3", "S4"}));
    EXPECT_EQ(list.due[0].daysLeft, -310);
    EXPECT_EQ(list.due[2].daysLeft, 5);
    ASSERT_EQ(list.noSerial.size(), 2u);
    EXPECT_EQ(list.noSerial[0].identity, "UNLABELLED 2");
    EXPECT_EQ(list.noSerial[1].lastVisit, kNow - 5 * kDay);
    // A negative window is none; a default below a day is a day.
    EXPECT_EQ(DueList(devices, kNow, -5, 90).due.size(), 2u);
    EXPECT_EQ(DueList({Device("X", 0, kNow - 2 * kDay)}, kNow, 0, 0).due[0].intervalDays, 1);
}

// The server's devices with the bench's own: a device only the file has, and one whose later
// visit, pass, interval or earlier first visit only the file has, are marked not yet sent;
// what both have counts once and stays the server's; devices without a serial by identity.
TEST(MergeUnsent, TheBenchsOwnAddedAndMarked) {
    TDeviceFacts shared = Device("SHARED", kNow - 10 * kDay, kNow - 10 * kDay, 0, kNow - 50 * kDay);
    shared.bench = "bench-2";
    TDeviceFacts laterVisit = Device("LATER", kNow - 10 * kDay, kNow - 10 * kDay);
    TDeviceFacts laterPass = Device("PASS", kNow - 10 * kDay, kNow - 90 * kDay);
    TDeviceFacts interval = Device("EVERY", kNow - 10 * kDay, kNow - 10 * kDay, 90);
    interval.intervalSet = kNow - 20 * kDay;
    TDeviceFacts earlier = Device("FIRST", kNow - 10 * kDay, std::nullopt, 0, kNow - 10 * kDay);
    TDeviceFacts loose = Device("", kNow - 5 * kDay);
    loose.identity = "LOOSE";
    const std::vector<TDeviceFacts> server = {shared,   laterVisit, laterPass,
                                              interval, earlier,    loose};

    std::vector<TDeviceFacts> bench = {
        Device("SHARED", kNow - 10 * kDay, kNow - 10 * kDay, 0, kNow - 50 * kDay),
        Device("LATER", kNow - 2 * kDay, kNow - 10 * kDay),
        Device("PASS", kNow - 10 * kDay, kNow - 20 * kDay),
        Device("EVERY", kNow - 10 * kDay, kNow - 10 * kDay, 30),
        Device("FIRST", kNow - 10 * kDay, std::nullopt, 0, kNow - 400 * kDay),
        Device("NEW", kNow - 1 * kDay)};
    bench[3].intervalSet = kNow - 5 * kDay;
    TDeviceFacts otherLoose = Device("", kNow - 3 * kDay);
    otherLoose.identity = "OTHER LOOSE";
    TDeviceFacts sameLoose = loose;
    bench.push_back(otherLoose);
    bench.push_back(sameLoose);

    const std::vector<TDeviceFacts> merged = MergeUnsent(server, bench);
    ASSERT_EQ(merged.size(), 8u);
    auto find = [&](const std::string& serial, const char* identity = nullptr) {
        for (const TDeviceFacts& d : merged)
            if (d.serial == serial && (!identity || d.identity == identity)) return d;
        ADD_FAILURE() << "no device " << serial;
        return TDeviceFacts{};
    };
    EXPECT_FALSE(find("SHARED").unsent);
    EXPECT_EQ(find("SHARED").bench, "bench-2");  // the server's, the same visit
    EXPECT_TRUE(find("LATER").unsent);
    EXPECT_EQ(find("LATER").lastVisit, kNow - 2 * kDay);
    EXPECT_EQ(find("LATER").bench, "bench-1");
    EXPECT_TRUE(find("PASS").unsent);
    EXPECT_EQ(find("PASS").lastPass, kNow - 20 * kDay);
    EXPECT_EQ(find("PASS").certificate, "C-PASS");
    EXPECT_TRUE(find("EVERY").unsent);
    EXPECT_EQ(find("EVERY").intervalDays, 30);
    EXPECT_TRUE(find("FIRST").unsent);
    EXPECT_EQ(find("FIRST").firstVisit, kNow - 400 * kDay);
    EXPECT_TRUE(find("NEW").unsent);
    EXPECT_FALSE(find("", "LOOSE").unsent);
    EXPECT_TRUE(find("", "OTHER LOOSE").unsent);

    // Nothing of the bench's: the server's as they are.
    const std::vector<TDeviceFacts> alone = MergeUnsent(server, {});
    ASSERT_EQ(alone.size(), server.size());
    for (const TDeviceFacts& d : alone) EXPECT_FALSE(d.unsent) << d.serial;
    // What is due counts the device the server has not seen yet.
    const TDueList list = DueList(merged, kNow, 0, 180);
    EXPECT_TRUE(std::any_of(list.due.begin(), list.due.end(),
                            [](const TDueEntry& e) { return e.device.serial == "NEW"; }));
}

// The store's facts of each device from its visits, in whatever order they were recorded.
TEST(DeviceFacts, EachDeviceSummedUpFromItsVisits) {
    TTempDir dir;
    auto store = OpenOrFail(dir.File("r.db"));
    ASSERT_TRUE(store);
    struct Visit {
        const char* label;
        std::optional<std::string> identity;
        const char* bench;
        std::time_t started;
        TVisitVerdict verdict;
        int intervalDays;
    };
    const Visit visits[] = {
        {"SN-1", "GAS FW 1.0", "b1", kNow - 300 * kDay, TVisitVerdict::Pass, 90},
        {"SN-1", "GAS FW 2.0", "b2", kNow - 10 * kDay, TVisitVerdict::Fail, 0},
        {" SN-1 ", "GAS FW 1.5", "b3", kNow - 100 * kDay, TVisitVerdict::Pass, 0},  // trimmed
        {"SN-1", std::nullopt, "b1", kNow - 200 * kDay, TVisitVerdict::None, 365},
        {"SN-2", "OTHER", "b1", kNow - 50 * kDay, TVisitVerdict::Fail, 0},
        {"SN-2", "OTHER", "b2", kNow - 60 * kDay, TVisitVerdict::None, 0},
        {"", "LOOSE A", "b1", kNow - 5 * kDay, TVisitVerdict::Pass, 0},
        {"", "LOOSE A", "b2", kNow - 4 * kDay, TVisitVerdict::None, 0},
        {"", "LOOSE B", "b1", kNow - 3 * kDay, TVisitVerdict::None, 0},
        {"  ", std::nullopt, "b1", kNow - 2 * kDay, TVisitVerdict::None, 0},
    };
    std::string sn1Pass;  // the certificate of SN-1's latest pass
    for (const Visit& v : visits) {
        TVisitStart s = Start(v.started);
        s.label = v.label;
        s.identity = v.identity;
        s.bench = v.bench;
        const TVisitId id = store->BeginVisit(s).value;
        TVisitNotes n;
        n.label = v.label;
        n.verdict = v.verdict;
        n.intervalDays = v.intervalDays;
        ASSERT_TRUE(store->UpdateVisitNotes(id, n).Ok());
        if (v.started == kNow - 100 * kDay) sn1Pass = store->LoadVisit(id).value.certificate;
    }
    ASSERT_FALSE(sn1Pass.empty());
    const auto facts = store->DeviceFacts();
    ASSERT_TRUE(facts.Ok()) << facts.status.message;
    ASSERT_EQ(facts.value.size(), 5u);
    auto find = [&](const std::string& serial, const std::optional<std::string>& identity) {
        for (const TDeviceFacts& d : facts.value)
            if (d.serial == serial && (!serial.empty() || d.identity == identity)) return d;
        ADD_FAILURE() << "no device " << serial;
        return TDeviceFacts{};
    };
    const TDeviceFacts sn1 = find("SN-1", {});
    EXPECT_EQ(sn1.identity, "GAS FW 2.0");  // the latest visit's
    EXPECT_EQ(sn1.bench, "b2");
    EXPECT_EQ(sn1.lastVisit, kNow - 10 * kDay);
    EXPECT_EQ(sn1.firstVisit, kNow - 300 * kDay);
    EXPECT_EQ(sn1.lastPass, kNow - 100 * kDay);
    EXPECT_EQ(sn1.certificate, sn1Pass);
    EXPECT_EQ(sn1.intervalDays, 365);  // set at -200, later than the 90 at -300
    const TDeviceFacts sn2 = find("SN-2", {});
    EXPECT_FALSE(sn2.lastPass);
    EXPECT_EQ(sn2.certificate, "");
    EXPECT_EQ(sn2.intervalDays, 0);
    EXPECT_EQ(sn2.firstVisit, kNow - 60 * kDay);
    const TDeviceFacts looseA = find("", std::string("LOOSE A"));
    EXPECT_EQ(looseA.lastVisit, kNow - 4 * kDay);
    EXPECT_EQ(looseA.lastPass, kNow - 5 * kDay);
    EXPECT_EQ(find("", std::nullopt).lastVisit, kNow - 2 * kDay);

    const TDueList list = DueList(facts.value, kNow, 0, 180);
    ASSERT_EQ(list.due.size(), 1u);  // SN-2, never passed; SN-1 due in 265 days
    EXPECT_EQ(list.due[0].device.serial, "SN-2");
    EXPECT_EQ(list.due[0].daysLeft, -60);
    EXPECT_EQ(list.noSerial.size(), 3u);
}

}  // namespace
