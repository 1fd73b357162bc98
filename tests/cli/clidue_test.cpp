// due's lines and JSON, from a due list: pure.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "cli/clidue.h"
#include "device/readings.h"
#include "tests/cli/jsonreader.h"
#include "tests/support/localtime.h"

namespace clidue {
namespace {

using clijson::JReader;
using clijson::JValue;

// Checks the text and the JSON that FormatDue makes of a due list, comparing whole strings where
// the layout matters and parsed JSON where the values do. Entry builds the rows with a fixed due
// date, 180 days after the pass of 1 June, and takes daysLeft separately, so a test picks the
// wording without a clock. Its identity ends in CR LF and its bench holds a tab: the text form has
// to tidy both, the JSON has to keep them. The last test repeats the work for a list that comes
// from the server.
TDueEntry Entry(const char* serial, long daysLeft, bool passed) {
    TDueEntry e;
    e.device.serial = serial;
    e.device.identity = std::string("GASDET-4711 FW 2.1\r\n");
    e.device.bench = "bench\t2";
    e.device.lastVisit = Local(2026, 6, 3, 9, 30);
    if (passed) {
        e.device.lastPass = Local(2026, 6, 1, 10, 0);
        e.device.certificate = "W-000119";
    }
    e.intervalDays = 180;
    e.due = Local(2026, 11, 28, 10, 0);
    e.daysLeft = daysLeft;
    return e;
}

TEST(CliDue, LinesLikeTheHistorysWithTheDevicesWithoutASerialApart) {
    TDueList list;
    // The four values of daysLeft pick the four wordings: -12 gives "overdue 12 days", 0 "due
    // now", 1 the singular "due in 1 day" and 5 "due in 5 days". SN-2 has no pass, so its row
    // reads "never passed" with "-" for the certificate, which keeps the later columns in place.
    list.due = {Entry("SN-1", -12, true), Entry("SN-2", 0, false), Entry("SN-3", 1, true),
                Entry("SN-4", 5, true)};
    TDeviceFacts loose;
    loose.bench = "bench-1";
    loose.lastVisit = Local(2026, 12, 1, 8, 15);
    list.noSerial = {loose};
    const std::string passed = "passed " + LocalTimeText(Local(2026, 6, 1, 10, 0));
    EXPECT_EQ(FormatDue(list, 7, 180, false),
              "2026-11-28\toverdue 12 days\tSN-1\tGASDET-4711 FW 2.1\tbench 2\t" + passed +
                  "\tW-000119\tevery 180 days\n"
                  "2026-11-28\tdue now\tSN-2\tGASDET-4711 FW 2.1\tbench 2\tnever passed\t-\t"
                  "every 180 days\n"
                  "2026-11-28\tdue in 1 day\tSN-3\tGASDET-4711 FW 2.1\tbench 2\t" +
                  passed +
                  "\tW-000119\tevery 180 days\n"
                  "2026-11-28\tdue in 5 days\tSN-4\tGASDET-4711 FW 2.1\tbench 2\t" +
                  passed +
                  "\tW-000119\tevery 180 days\n"
                  "\n"
                  "no serial\n"
                  "unidentified\tbench-1\tlast visit " +
                  LocalTimeText(Local(2026, 12, 1, 8, 15)) + "\n");
    // Only one part, or none: no blank line, nothing at all.
    TDueList onlyLoose;
    onlyLoose.noSerial = list.noSerial;
    // A search limited to position 0 matches at the very start, so a blank line ahead of the
    // heading would fail here.
    EXPECT_EQ(FormatDue(onlyLoose, 0, 180, false).rfind("no serial\n", 0), 0u);
    EXPECT_EQ(FormatDue({}, 0, 180, false), "");
    // A serial's own control characters cannot break the line.
    TDueList hostile;
    hostile.due = {Entry("SN\n5\t6", 3, false)};
    const std::string line = FormatDue(hostile, 7, 180, false);
    // Eight fields take seven tabs and one closing line break. If the serial went out as it is,
    // the counts would be eight and two, and a reader splitting on tabs would take the wrong
    // columns.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 7) << line;
}

TEST(CliDue, JsonOfTheListAndTheDevicesWithoutASerial) {
    TDueList list;
    list.due = {Entry("SN-1", -12, true), Entry("SN-2", 0, false)};
    TDeviceFacts loose;
    // Two bytes that are not valid UTF-8. The output must still parse as JSON, with the device
    // shown as the characters U+00B5 and U+00E9.
    loose.identity = std::string("\xB5\xE9");
    loose.bench = "bench-1";
    loose.lastVisit = Local(2026, 12, 1, 8, 15);
    list.noSerial = {loose};
    // The default interval of 365 differs from the entries' own 180, so the checks below tell the
    // list's setting from a device's interval.
    const std::string text = FormatDue(list, 30, 365, true);
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
    JValue v;
    ASSERT_TRUE(JReader(text).Read(v)) << text;
    EXPECT_EQ(v["within_days"].n, 30);
    EXPECT_EQ(v["default_interval_days"].n, 365);
    ASSERT_EQ(v["due"].items.size(), 2u);
    const JValue& first = v["due"].items[0];
    EXPECT_EQ(first["serial"].s, "SN-1");
    EXPECT_EQ(first["device"].s, "GASDET-4711 FW 2.1");
    // The identity keeps its CR LF while "device" is the tidied form of the same text; the bench
    // keeps its tab too, which the text form turns into a space.
    EXPECT_EQ(first["identity"].s, "GASDET-4711 FW 2.1\r\n");
    EXPECT_EQ(first["bench"].s, "bench\t2");
    EXPECT_EQ(first["due"].s, IsoLocalTime(Local(2026, 11, 28, 10, 0)));
    EXPECT_EQ(first["days_left"].n, -12);
    EXPECT_EQ(first["interval_days"].n, 180);
    EXPECT_EQ(first["last_pass"].s, IsoLocalTime(Local(2026, 6, 1, 10, 0)));
    EXPECT_EQ(first["certificate"].s, "W-000119");
    EXPECT_EQ(v["due"].items[1]["last_pass"].kind, JValue::Null);
    ASSERT_EQ(v["no_serial"].items.size(), 1u);
    EXPECT_EQ(v["no_serial"].items[0]["device"].s, "\u00B5\u00E9");
    EXPECT_EQ(v["no_serial"].items[0]["last_visit"].s, IsoLocalTime(Local(2026, 12, 1, 8, 15)));
    EXPECT_EQ(first["unsent"].kind, JValue::Bool);
    EXPECT_FALSE(first["unsent"].b);
    EXPECT_EQ(v["source"].s, "records");
    // An empty list still gives both arrays and its settings, unlike the text form, which gives
    // nothing. Comparing the whole string also fixes the order of the fields.
    EXPECT_EQ(FormatDue({}, 0, 180, true),
              "{\"within_days\":0,\"default_interval_days\":180,\"source\":\"records\","
              "\"due\":[],\"no_serial\":[]}\n");
}

// From the server, each device says whether this bench's file added to it (not yet sent):
// a last field of the line, "unsent" in JSON.
TEST(CliDue, FromTheServerEachDeviceSaysWhetherItIsSent) {
    TDueList list;
    list.due = {Entry("SN-1", -12, true), Entry("SN-2", 0, false)};
    // One device of the two is marked, so the last field has to follow each device's own flag and
    // not the source of the list.
    list.due[1].device.unsent = true;
    TDeviceFacts loose;
    loose.bench = "bench-1";
    loose.lastVisit = Local(2026, 12, 1, 8, 15);
    loose.unsent = true;
    list.noSerial = {loose};
    const std::string text = FormatDue(list, 7, 180, false, TDueFrom::Server);
    const std::string passed = "passed " + LocalTimeText(Local(2026, 6, 1, 10, 0));
    EXPECT_EQ(text, "2026-11-28\toverdue 12 days\tSN-1\tGASDET-4711 FW 2.1\tbench 2\t" + passed +
                        "\tW-000119\tevery 180 days\ton the server\n"
                        "2026-11-28\tdue now\tSN-2\tGASDET-4711 FW 2.1\tbench 2\tnever passed\t-\t"
                        "every 180 days\tnot yet sent\n"
                        "\n"
                        "no serial\n"
                        "unidentified\tbench-1\tlast visit " +
                        LocalTimeText(Local(2026, 12, 1, 8, 15)) + "\tnot yet sent\n");
    JValue v;
    ASSERT_TRUE(JReader(FormatDue(list, 7, 180, true, TDueFrom::Server)).Read(v));
    EXPECT_EQ(v["source"].s, "server");
    ASSERT_EQ(v["due"].items.size(), 2u);
    EXPECT_FALSE(v["due"].items[0]["unsent"].b);
    EXPECT_TRUE(v["due"].items[1]["unsent"].b);
    EXPECT_TRUE(v["no_serial"].items[0]["unsent"].b);
}

}  // namespace
}  // namespace clidue
