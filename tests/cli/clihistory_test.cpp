// The history's lines and JSON, from visit summaries: pure.
#include <gtest/gtest.h>

#include <ctime>

#include "cli/clihistory.h"
#include "config/configblock.h"
#include "tests/cli/jsonreader.h"
#include "tests/support/localtime.h"

namespace clihistory {
namespace {

// Checks how visits are written out: a summary as one history line or JSON object, and a whole
// visit as CSV, tab-separated sections or JSON. Visit and WholeVisit build the two kinds of
// sample, and the tests alter a copy for the case at hand. Layouts are compared as exact strings,
// while the JSON of a whole visit is parsed first and its values are then read by key. Local turns
// fixed local times into time stamps, so the expected texts can be written as plain dates. The
// command kinds of a summary are a bit mask, apart from the count of commands.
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
    // The visit that was never closed: the missing end is "-" in the line and null in the JSON.
    // The label's tab becomes a space in the line and in "device", but stays as an escape in
    // "label". With the counts at zero and the mask cleared, "1 error" is all that is left of the
    // summary.
    TVisitSummary open = Visit();
    open.ended.reset();
    open.identity.reset();
    open.label = "SN\t0001";
    open.readings = 0;
    open.configWrites = 0;
    // The mask and the count are separate fields, so both are cleared to describe a visit without
    // commands.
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
    // This bench is valid UTF-8 already and must pass through unchanged, while the identity's lone
    // byte 0xB5 has to be turned into a character first.
    odd.bench = "werkbank-\xC3\xBC";
    odd.label = "A \"B\"";
    odd.verdict = TVisitVerdict::Pass;
    // A label typed in another code page: its bytes read as the identity's are.
    TVisitSummary latin = Visit();
    latin.label = "\xB5\xE9";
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
        {"label not UTF-8", latin,
         "7\t2026-12-16 07:45:28\t2026-12-16 07:47:03\tHELLO-DEVICE-1 (\u00B5\u00E9)\t"
         "/dev/ttyUSB0\tbench-2\t3 readings, configuration written, info, calibration",
         R"j({"id":7,"start":"2026-12-16T07:45:28","end":"2026-12-16T07:47:03",)j"
         R"j("device":"HELLO-DEVICE-1 ()j"
         "\u00B5\u00E9"
         R"j()","identity":"HELLO-DEVICE-1\r\n",)j"
         R"j("label":"\u00b5\u00e9","port":"/dev/ttyUSB0","bench":"bench-2","readings":3,)j"
         R"j("config_reads":0,"config_writes":1,"commands":2,"errors":0,)j"
         R"j("done":"3 readings, configuration written, info, calibration","verdict":null})j"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HistoryLine(c.visit), c.line);
        EXPECT_EQ(HistoryJson(c.visit), c.json);
    }
    // No visits give no text at all, but the JSON form must still be a valid document, hence the
    // empty array.
    EXPECT_EQ(FormatHistory({}, false), "");
    EXPECT_EQ(FormatHistory({}, true), "[]\n");
    EXPECT_EQ(FormatHistory({Visit(), open}, false),
              HistoryLine(Visit()) + "\n" + HistoryLine(open) + "\n");
    // Each object has a line of its own inside the array, with a comma after the first and none
    // after the last, since JSON does not allow a trailing one.
    EXPECT_EQ(FormatHistory({Visit(), open}, true),
              "[\n" + HistoryJson(Visit()) + ",\n" + HistoryJson(open) + "\n]\n");
}

namespace {

// The last byte is the stored checksum, 0x6B or 107, which the expected rows below repeat next to
// the computed one. A test that changes another byte has to set byte 15 again, or the two columns
// no longer agree.
const TConfigBlock kBlock = {0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A,
                             0x14, 0x01, 0x64, 0x6E, 0x78, 0x82, 0x8C, 0x6B};

// A visit with one record of each kind, the technician's fields filled in with commas,
// quotes and a line break, and a device whose text is not UTF-8.
TVisit WholeVisit() {
    // The records' times are offsets in seconds from this start, 07:56:20: the end at +61 is
    // 07:57:21, and the write at +30 is 07:56:50. Moving the start moves the expected times in the
    // CSV and JSON tests with it.
    const std::time_t t0 = Local(2026, 12, 16, 7, 56, 20);
    TVisit v;
    v.id = 12;
    v.start.identity = std::string("HELLO-\xB5\r\n");
    v.start.port = "/dev/ttyUSB0";
    v.start.baud = 19200;
    v.start.bench = "bench-2";
    v.start.programVersion = "vorlane-cli 1.0";
    v.start.started = t0;
    v.ended = t0 + 61;
    v.notes.label = "SN 7";
    // The uuid, the certificate and the interval have no column in the CSV; the JSON test is the
    // one that looks for them.
    v.uuid = "0b6f3c1e-6a4d-4c55-9d1e-2f3a4b5c6d7e";
    v.certificate = "bench-2-000042";
    v.notes.intervalDays = 365;
    v.notes.technician = "Smith, \"Sr\"";
    v.notes.gasKind = TTestGasKind::Methane;
    v.notes.gasConcentration = 2.5;
    v.notes.gasLot = "L-77";
    v.notes.gasExpiry = "2027-06";
    v.notes.verdict = TVisitVerdict::Pass;
    v.notes.notes = "line one\nline two";
    // The last flag of a reading says whether it was taken under test gas. The two readings differ
    // in it, so that both values are seen, and the negative temperature and the battery's 3.7 V
    // exercise sign and padding.
    v.readings.push_back({{t0 + 10, 1.25, false, -17.5, 3.71}, false});
    v.readings.push_back({{t0 + 20, 2.48, false, 21.5, 3.7}, true});
    v.configReads.push_back({t0 + 5, kBlock, TConfigVerdict::Ok});
    TConfigBlock written = kBlock;
    // Byte 2 is the ht value, raised from 30 to 31. The checksum is computed after that change,
    // which takes it from 107 to 204; done the other way round, it would belong to the old bytes.
    written[2] = 31;
    written[15] = CalcCrc(written);
    v.configWrites.push_back({t0 + 30, kBlock, written, TConfigVerdict::Ok});
    // One command is answered, with a byte outside ASCII in its reply, and one is not. The reply
    // is written as hexadecimal, so 0xB5 appears as B5 and needs no conversion to text.
    v.commands.push_back({t0 + 2, TCommandKind::Info, "Info", true, "HELLO-\xB5\r\n"});
    v.commands.push_back({t0 + 35, TCommandKind::Calibration, "calibrate", false, ""});
    v.errors.push_back({t0 + 35, TErrorKind::Receive, "Receive error!"});
    return v;
}

}  // namespace

// The CSV in its sections, exactly as docs/cli.md describes it.
TEST(CliHistoryTest, AVisitWholeAsCsvSections) {
    // These columns follow the header and not the order of the bytes: lbo 600 stands before ht 30,
    // though ht comes first in the block. The two equal numbers ahead of the bytes are the
    // computed and the stored checksum.
    const std::string before =
        "300,600,30,400,10,20,1,107,107,01 2C 1E 02 58 01 90 0A 14 01 64 6E 78 82 8C 6B";
    const std::string after =
        "300,600,31,400,10,20,1,204,204,01 2C 1F 02 58 01 90 0A 14 01 64 6E 78 82 8C CC";
    // The write gives two rows with the same time, and the old block's row has no verdict. The
    // closing "before" and "after" rows have no time, as they sum up the visit. The tolerance of
    // 10 is the default of a new visit, since WholeVisit sets none. The gas test sections keep
    // their headers although this visit has no gas test.
    const std::string expected =
        "visit\n"
        "id,start,end,device,label,port,baud,bench,program,technician,test_gas_kind,"
        "test_gas_percent,test_gas_lot,test_gas_expiry,tolerance_percent,verdict,notes\n"
        "12,2026-12-16T07:56:20,2026-12-16T07:57:21,HELLO-\u00B5,SN 7,/dev/ttyUSB0,19200,bench-2,"
        "vorlane-cli 1.0,\"Smith, \"\"Sr\"\"\",CH4,2.5,L-77,2027-06,10,pass,\"line one\nline two\"\n"
        "\n"
        "readings\n"
        "time,gas_percent,gas_kind,temperature_c,battery_v,test_gas\n"
        "2026-12-16T07:56:30,1.25,CH4,-17.5,3.71,0\n"
        "2026-12-16T07:56:40,2.48,CH4,21.5,3.70,1\n"
        "\n"
        "configuration\n"
        "record,time,verdict,zgo,lbo,ht,lm19,batdiv,tempdiv,auto,crc,crc_stored,bytes\n"
        "read,2026-12-16T07:56:25,OK," +
        before +
        "\n"
        "write_before,2026-12-16T07:56:50,," +
        before +
        "\n"
        "write,2026-12-16T07:56:50,OK," +
        after +
        "\n"
        "before,,OK," +
        before +
        "\n"
        "after,,OK," +
        after +
        "\n"
        "\n"
        "commands\n"
        "time,kind,name,answered,reply\n"
        "2026-12-16T07:56:22,Info,Info,1,48 45 4C 4C 4F 2D B5 0D 0A\n"
        "2026-12-16T07:56:55,Calibration,calibrate,0,\n"
        "\n"
        "errors\n"
        "time,kind,text\n"
        "2026-12-16T07:56:55,receive,Receive error!\n"
        "\n"
        "gas tests\n"
        "test,start,end,kind,settings,gas_kind,gas_percent,gas_lot,gas_expiry,tolerance_percent,"
        "result,reason,reached,cancelled,line_gone,calibrated,t50_s,t90_s,zero_percent,"
        "as_found_percent,as_left_percent\n"
        "\n"
        "gas test steps\n"
        "test,at_s,step,outcome,text\n";
    // The whole text is compared, so a moved column, a lost blank line or a changed number of
    // decimals fails. Among other things it fixes 3.7 V as "3.70", doubled quotes inside a quoted
    // field, and a line break in the notes kept within its quotes.
    EXPECT_EQ(VisitSections(WholeVisit(), ','), expected);

    // The text form: the same sections, tab-separated, a field never quoted nor broken.
    const std::string text = VisitSections(WholeVisit(), '\t');
    // With tabs the commas and quotes stay as typed, and the line break in the notes becomes a
    // space. A row therefore remains one line and can be split at its tabs without a CSV parser.
    EXPECT_NE(text.find("\n12\t2026-12-16T07:56:20\t2026-12-16T07:57:21\tHELLO-\u00B5\tSN 7\t"
                        "/dev/ttyUSB0\t19200\tbench-2\tvorlane-cli 1.0\tSmith, \"Sr\"\tCH4\t2.5\t"
                        "L-77\t2027-06\t10\tpass\tline one line two\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n2026-12-16T07:56:40\t2.48\tCH4\t21.5\t3.70\t1\n"), std::string::npos)
        << text;
    // The technician's own quotes around Sr are still there, so the search is for a quote right
    // before Smith, which would show that the field had been quoted.
    EXPECT_EQ(text.find('"' + std::string("Smith")), std::string::npos) << text;

    // Nothing recorded yet: every section is there, with its columns and no rows.
    TVisit empty;
    // The start is set because the row prints it; the other values are defaults. In the row below
    // 19200 is the default baud, 0 the gas concentration and 10 the tolerance, while texts, end
    // and verdict are empty.
    empty.id = 3;
    empty.start.started = Local(2026, 12, 16, 8, 0, 0);
    const std::string bare = VisitSections(empty, ',');
    EXPECT_NE(bare.find("\n3,2026-12-16T08:00:00,,unidentified,,,19200,,,,,0,,,10,,\n\nreadings\n"),
              std::string::npos)
        << bare;
    // The text has to end right after the last header, which shows that the last section has no
    // rows and no extra blank line.
    EXPECT_TRUE(bare.ends_with("\n\ngas test steps\ntest,at_s,step,outcome,text\n")) << bare;
}

// A gas test the program ran: its figures and its step log, in the sections and the JSON.
TEST(CliHistoryTest, AVisitsGasTestsWithTheirSteps) {
    TVisit v = WholeVisit();
    TGasTestRecord t;
    // With the visit's start at 07:56:20, the offsets of 3 and 40 seconds give 07:56:23 and
    // 07:57:00 in the expected row.
    t.started = v.start.started + 3;
    t.ended = v.start.started + 40;
    t.kind = TGasTestRecordKind::Bump;
    t.settings = "zero_seconds=10";
    t.gasKind = TTestGasKind::Methane;
    t.gasConcentration = 2.5;
    t.gasLot = "L-77";
    t.gasExpiry = "2027-06";
    t.verdict = TVisitVerdict::Fail;
    t.reason = "the line went down during the response: its port closed";
    t.reached = "response";
    t.lineGone = true;
    // The 50 % time and the zero are known, but the 90 % time and the as-found and as-left values
    // stay unset, as for a test that broke off in its response. They must come out as empty cells
    // and not as 0, which would read as a measurement.
    t.t50 = 4.5;
    t.zeroMean = 0.01;
    // The first step's text holds a comma and quotes, so the step log is checked for CSV quoting
    // too; the second has a fraction in its time.
    t.steps = {{0, "before", "began", "bump test, \"A\""}, {12.25, "response", "failed", "gone"}};
    v.gasTests = {t};
    const std::string csv = VisitSections(v, ',');
    EXPECT_NE(csv.find("\n1,2026-12-16T07:56:23,2026-12-16T07:57:00,bump,zero_seconds=10,CH4,2.5,"
                       "L-77,2027-06,10,fail,the line went down during the response: its port "
                       "closed,response,0,1,0,4.5,,0.01,,\n"),
              std::string::npos)
        << csv;
    // The leading 1 in both step rows is the number of the test in the section above, which ties
    // the steps to their test.
    EXPECT_TRUE(csv.ends_with("test,at_s,step,outcome,text\n1,0,before,began,\"bump test, "
                              "\"\"A\"\"\"\n1,12.25,response,failed,gone\n"))
        << csv;
    clijson::JValue j;
    ASSERT_TRUE(clijson::JReader(VisitJson(v)).Read(j)) << VisitJson(v);
    ASSERT_EQ(j["gas_tests"].items.size(), 1u);
    const clijson::JValue& g = j["gas_tests"].items[0];
    EXPECT_EQ(g["kind"].s, "bump");
    EXPECT_EQ(g["result"].s, "fail");
    EXPECT_TRUE(g["line_gone"].b);
    EXPECT_FALSE(g["cancelled"].b);
    EXPECT_EQ(g["t50_s"].n, 4.5);
    // What is an empty cell in the CSV is null here, so a reader can tell a time that was not
    // reached from a time of 0.
    EXPECT_EQ(g["t90_s"].kind, clijson::JValue::Null);
    EXPECT_EQ(g["gas_percent"].n, 2.5);
    ASSERT_EQ(g["steps"].items.size(), 2u);
    EXPECT_EQ(g["steps"].items[1]["at_s"].n, 12.25);
    EXPECT_EQ(g["steps"].items[0]["text"].s, "bump test, \"A\"");
}

// The JSON: one object on one line that a JSON parser takes, holding every record.
TEST(CliHistoryTest, AVisitWholeAsJson) {
    using clijson::JValue;
    const std::string json = VisitJson(WholeVisit());
    ASSERT_TRUE(json.ends_with("}\n"));
    // The first line break found must be the last character. The notes hold one of their own, so
    // this also shows that it is escaped inside the string.
    EXPECT_EQ(json.find('\n'), json.size() - 1);
    JValue v;
    ASSERT_TRUE(clijson::JReader(json).Read(v)) << json;
    ASSERT_EQ(v.kind, JValue::Object);
    EXPECT_EQ(v["id"].n, 12);
    EXPECT_EQ(v["start"].s, "2026-12-16T07:56:20");
    EXPECT_EQ(v["end"].s, "2026-12-16T07:57:21");
    EXPECT_EQ(v["device"].s, "HELLO-\xC2\xB5");    // shown by the device text's rule
    EXPECT_EQ(v["identity"].s, "HELLO-\xB5\r\n");  // as the device gave it
    // The raw text is searched as well, because it shows that "device" holds the UTF-8 character
    // itself and not an escape that the reader decoded.
    EXPECT_NE(json.find("\"device\":\"HELLO-\xC2\xB5\""), std::string::npos) << json;
    EXPECT_EQ(v["port"].s, "/dev/ttyUSB0");
    EXPECT_EQ(v["baud"].n, 19200);
    EXPECT_EQ(v["bench"].s, "bench-2");
    EXPECT_EQ(v["program"].s, "vorlane-cli 1.0");
    EXPECT_EQ(v["label"].s, "SN 7");
    EXPECT_EQ(v["technician"].s, "Smith, \"Sr\"");
    EXPECT_EQ(v["test_gas_kind"].s, "CH4");
    EXPECT_EQ(v["test_gas_percent"].n, 2.5);
    EXPECT_EQ(v["test_gas_lot"].s, "L-77");
    EXPECT_EQ(v["test_gas_expiry"].s, "2027-06");
    EXPECT_EQ(v["tolerance_percent"].n, 10);
    EXPECT_EQ(v["verdict"].s, "pass");
    EXPECT_EQ(v["notes"].s, "line one\nline two");
    EXPECT_EQ(v["uuid"].s, "0b6f3c1e-6a4d-4c55-9d1e-2f3a4b5c6d7e");
    EXPECT_EQ(v["certificate"].s, "bench-2-000042");
    EXPECT_EQ(v["interval_days"].n, 365);

    const auto& readings = v["readings"].items;
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings[0]["time"].s, "2026-12-16T07:56:30");
    EXPECT_EQ(readings[0]["gas_percent"].n, 1.25);
    EXPECT_EQ(readings[0]["gas_kind"].s, "CH4");
    EXPECT_EQ(readings[0]["temperature_c"].n, -17.5);
    EXPECT_EQ(readings[0]["battery_v"].n, 3.71);
    EXPECT_FALSE(readings[0]["test_gas"].b);
    // The kind is checked besides the value: the flag is a JSON boolean, where the CSV writes 0 or
    // 1.
    EXPECT_EQ(readings[1]["test_gas"].kind, JValue::Bool);
    EXPECT_TRUE(readings[1]["test_gas"].b);

    EXPECT_EQ(v["config_before"]["ht"].n, 30);
    EXPECT_EQ(v["config_after"]["ht"].n, 31);
    // 204 is 0xCC, the last of the bytes checked below. The block's fields, its checksum and its
    // raw bytes must all describe the same written block.
    EXPECT_EQ(v["config_after"]["crc"].n, 204);
    EXPECT_TRUE(v["config_after"]["crc_ok"].b);
    EXPECT_TRUE(v["config_after"]["auto"].b);
    EXPECT_EQ(v["config_after"]["bytes"].s, "01 2C 1F 02 58 01 90 0A 14 01 64 6E 78 82 8C CC");
    ASSERT_EQ(v["config_reads"].items.size(), 1u);
    EXPECT_EQ(v["config_reads"].items[0]["verdict"].s, "OK");
    EXPECT_EQ(v["config_reads"].items[0]["block"]["zgo"].n, 300);
    ASSERT_EQ(v["config_writes"].items.size(), 1u);
    // The write carries both blocks, so ht reads 30 before and 31 after within one record.
    EXPECT_EQ(v["config_writes"].items[0]["before"]["ht"].n, 30);
    EXPECT_EQ(v["config_writes"].items[0]["after"]["ht"].n, 31);
    ASSERT_EQ(v["commands"].items.size(), 2u);
    EXPECT_EQ(v["commands"].items[0]["kind"].s, "Info");
    EXPECT_TRUE(v["commands"].items[0]["answered"].b);
    EXPECT_EQ(v["commands"].items[0]["reply"].s, "48 45 4C 4C 4F 2D B5 0D 0A");
    EXPECT_EQ(v["commands"].items[1]["name"].s, "calibrate");
    EXPECT_FALSE(v["commands"].items[1]["answered"].b);
    ASSERT_EQ(v["errors"].items.size(), 1u);
    EXPECT_EQ(v["errors"].items[0]["kind"].s, "receive");
    EXPECT_EQ(v["errors"].items[0]["text"].s, "Receive error!");

    // Nothing recorded, nothing given: nulls and empty lists, still valid.
    TVisit empty;
    // The start is left unset here, so it is not among the keys expected to be null.
    empty.id = 3;
    JValue e;
    ASSERT_TRUE(clijson::JReader(VisitJson(empty)).Read(e)) << VisitJson(empty);
    for (const char* key :
         {"end", "identity", "test_gas_kind", "verdict", "config_before", "config_after"})
        EXPECT_EQ(e[key].kind, JValue::Null) << key;
    for (const char* key :
         {"readings", "config_reads", "config_writes", "commands", "errors", "gas_tests"}) {
        // A list without records must be an empty array and not null, so that a reader can loop
        // over it without a special case.
        EXPECT_EQ(e[key].kind, JValue::Array) << key;
        EXPECT_TRUE(e[key].items.empty()) << key;
    }
    EXPECT_EQ(e["device"].s, "unidentified");
}

}  // namespace clihistory
