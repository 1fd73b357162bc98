// The history's lines and JSON, from visit summaries: pure.
#include <gtest/gtest.h>

#include <ctime>

#include "cli/clihistory.h"

namespace clihistory {
namespace {

std::time_t Local(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TVisitSummary Visit() {
    TVisitSummary v;
    v.id = 7;
    v.identity = std::string("HELLO-DEVICE-1\r\n");
    v.port = "/dev/ttyUSB0";
    v.bench = "bench-2";
    v.started = Local(2026, 12, 16, 7, 45, 28);
    v.ended = Local(2026, 12, 16, 7, 47, 3);
    v.readings = 3;
    v.configWrites = 1;
    v.commands = 2;
    v.commandKinds =
        (1u << unsigned(TCommandKind::Info)) | (1u << unsigned(TCommandKind::Calibration));
    return v;
}

}  // namespace

TEST(CliHistoryTest, OneLineOrOneObjectPerVisit) {
    struct Case {
        const char* name;
        TVisitSummary visit;
        std::string line;
        std::string json;
    };
    TVisitSummary open = Visit();
    open.ended.reset();
    open.identity.reset();
    open.label = "SN\t0001";
    open.readings = 0;
    open.configWrites = 0;
    open.commandKinds = 0;
    open.commands = 0;
    open.errors = 1;
    open.verdict = TVisitVerdict::Fail;
    TVisitSummary odd = Visit();
    // A device's text with quotes, a backslash, a control byte and a Latin-1 byte, and a
    // bench named in UTF-8.
    odd.identity = std::string(
        "Q\"5%\\x\x01Z\xB5"
        "\r\n");
    odd.bench = "werkbank-\xC3\xBC";
    odd.label = "A \"B\"";
    odd.verdict = TVisitVerdict::Pass;
    const std::vector<Case> cases = {
        {"closed", Visit(),
         "7\t2026-12-16 07:45:28\t2026-12-16 07:47:03\tHELLO-DEVICE-1\t/dev/ttyUSB0\tbench-2\t"
         "3 readings, configuration written, info, calibration",
         R"j({"id":7,"start":"2026-12-16T07:45:28","end":"2026-12-16T07:47:03",)j"
         R"j("device":"HELLO-DEVICE-1","identity":"HELLO-DEVICE-1\r\n","label":"",)j"
         R"j("port":"/dev/ttyUSB0","bench":"bench-2","readings":3,"config_reads":0,)j"
         R"j("config_writes":1,"commands":2,"errors":0,)j"
         R"j("done":"3 readings, configuration written, info, calibration","verdict":null})j"},
        {"never closed, unidentified", open,
         "7\t2026-12-16 07:45:28\t-\tunidentified (SN 0001)\t/dev/ttyUSB0\tbench-2\t1 error",
         R"j({"id":7,"start":"2026-12-16T07:45:28","end":null,"device":"unidentified (SN\t0001)",)j"
         R"j("identity":null,"label":"SN\t0001","port":"/dev/ttyUSB0","bench":"bench-2",)j"
         R"j("readings":0,"config_reads":0,"config_writes":0,"commands":0,"errors":1,)j"
         R"j("done":"1 error","verdict":"fail"})j"},
        {"odd text", odd,
         "7\t2026-12-16 07:45:28\t2026-12-16 07:47:03\tQ\"5%\\x Z\u00B5 (A \"B\")\t/dev/ttyUSB0\t"
         "werkbank-\xC3\xBC\t3 readings, configuration written, info, calibration",
         R"j({"id":7,"start":"2026-12-16T07:45:28","end":"2026-12-16T07:47:03",)j"
         R"j("device":"Q\"5%\\x Z)j"
         "\u00B5"
         R"j( (A \"B\")","identity":"Q\"5%\\x\u0001Z\u00b5\r\n",)j"
         R"j("label":"A \"B\"","port":"/dev/ttyUSB0","bench":"werkbank-)j"
         "\xC3\xBC"
         R"j(","readings":3,"config_reads":0,"config_writes":1,"commands":2,"errors":0,)j"
         R"j("done":"3 readings, configuration written, info, calibration","verdict":"pass"})j"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HistoryLine(c.visit), c.line);
        EXPECT_EQ(HistoryJson(c.visit), c.json);
    }
    EXPECT_EQ(FormatHistory({}, false), "");
    EXPECT_EQ(FormatHistory({}, true), "[]\n");
    EXPECT_EQ(FormatHistory({Visit(), open}, false),
              HistoryLine(Visit()) + "\n" + HistoryLine(open) + "\n");
    EXPECT_EQ(FormatHistory({Visit(), open}, true),
              "[\n" + HistoryJson(Visit()) + ",\n" + HistoryJson(open) + "\n]\n");
}

TEST(CliHistoryTest, JsonStringIsAlwaysValidJson) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"j("")j"},
        {"plain 5%", R"j("plain 5%")j"},
        {"a\"b\\c/d", R"j("a\"b\\c/d")j"},
        {std::string("\x00\x01\x1f\x7f", 4), R"j("\u0000\u0001\u001f\u007f")j"},
        {"\n\r\t", R"j("\n\r\t")j"},
        {"\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        // Not UTF-8: each byte as the character of its number.
        {"\xB5\xFF", R"j("\u00b5\u00ff")j"},
        {"\xC3", R"j("\u00c3")j"},                                // cut short
        {"\xC0\xAF", R"j("\u00c0\u00af")j"},                      // overlong
        {"\xED\xA0\x80", R"j("\u00ed\u00a0\u0080")j"},            // a surrogate
        {"\xF4\x90\x80\x80", R"j("\u00f4\u0090\u0080\u0080")j"},  // above U+10FFFF
        {"\xE2\x82"
         "A",
         R"j("\u00e2\u0082A")j"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(JsonString(in), out) << out;
}

}  // namespace clihistory
