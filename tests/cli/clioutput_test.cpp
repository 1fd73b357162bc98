// What vorlane-cli prints, from replies, without a device.
#include <gtest/gtest.h>

#include <clocale>
#include <sstream>

#include "cli/clioperator.h"
#include "cli/clioutput.h"
#include "records/records.h"

namespace {

using B = std::vector<std::uint8_t>;

// Battery and gas are read by their hex digits: 0x03 0x71 is 3.71 V and 0x01 0x25 is 1.25 %. The
// temperature bytes count as plain numbers instead: 0x11 is 17 and 0x05 the tenths, so 17.5. The
// last two bytes are the closing CR LF.
const B kValues = {0x03, 0x71, 0x01, 0x25, 0x11, 0x05, 0x00, 0x08, 0x08, 0x0D, 0x0A};
// The ports come before the flags and in falling order: 0x81 is port C, 0x42 port B and 0x24 port
// A, then flags 0 to 2 as 0x18, 0x00 and 0xFF. The formatter has to turn this round, since it
// prints flags first and ports from A to C.
const B kPorts = {0x81, 0x42, 0x24, 0x18, 0x00, 0xFF, 0x0D, 0x0A};
// Four 16-bit numbers, high byte first: battery 0x012C (300), zero offset 0x0010 (16), gas 0x0FA0
// (4000) and temperature 0x0258 (600).
const B kAdc = {0x01, 0x2C, 0x00, 0x10, 0x0F, 0xA0, 0x02, 0x58, 0x0D, 0x0A};
// Two-byte fields have the high byte first: 0x01 0x2C is zgo 300. The order in the block is zgo,
// ht, lbo, lm19, batdiv, tempdiv, auto, which is not the order of the printed lines: ht sits
// before lbo here. Bytes 10 to 14 are not printed, and byte 15 is the stored CRC, 0x6B or 107.
const TConfigBlock kBlock = {0x01, 0x2C, 0x1E, 0x02, 0x58, 0x01, 0x90, 0x0A,
                             0x14, 0x01, 0x64, 0x6E, 0x78, 0x82, 0x8C, 0x6B};

}  // namespace

TEST(CliOutputTest, ValuesAsTheLabelsAndAsNumbers) {
    EXPECT_EQ(FormatValues(kValues.data(), false),
              "gas: 1.25% CH4\ntemperature: -17.5\u00B0C\nbattery: 3.71V\n");
    EXPECT_EQ(FormatValues(kValues.data(), true),
              "{\"command\":\"values\",\"gas_percent\":1.25,\"gas_kind\":\"CH4\","
              "\"temperature_c\":-17.5,\"battery_v\":3.71}\n");
    // Bytes 7 and 8 carry the signs and the gas kind between them. With 0x08 0x08 the reply means
    // CH4 and -17.5; with 0x00 0x10 it means LPG and +17.5. The gas digits stay the same, yet LPG
    // comes out as a negative gas_percent, -1.25.
    B lpg = kValues;
    lpg[7] = 0x00;
    lpg[8] = 0x10;
    EXPECT_EQ(FormatValues(lpg.data(), true),
              "{\"command\":\"values\",\"gas_percent\":-1.25,\"gas_kind\":\"LPG\","
              "\"temperature_c\":17.5,\"battery_v\":3.71}\n");
}

TEST(CliOutputTest, NumbersKeepThePointInACommaLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The name is copied because a later setlocale call may overwrite the string that the pointer
    // refers to.
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no comma locale installed";
    const std::string json = FormatValues(kValues.data(), true);
    // The locale belongs to the whole process, so it is put back before the check and later tests
    // don't inherit the comma.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_NE(json.find("\"battery_v\":3.71"), std::string::npos) << json;
}

TEST(CliOutputTest, InfoTextWithoutItsClosingBytes) {
    const std::string reply = "HELLO-DEVICE-1\r\n";
    const B r(reply.begin(), reply.end());
    EXPECT_EQ(FormatInfo(r.data(), 16, false), "HELLO-DEVICE-1\n");
    EXPECT_EQ(FormatInfo(r.data(), 16, true),
              "{\"command\":\"info\",\"text\":\"HELLO-DEVICE-1\"}\n");
    // Padding in front of CR LF is dropped as well: "SIM" and eleven spaces make up the 14 text
    // bytes of a 16-byte reply.
    const std::string padded = "SIM           \r\n";
    EXPECT_EQ(FormatInfo(reinterpret_cast<const std::uint8_t*>(padded.data()), 16, false), "SIM\n");
    // Unprintable bytes as the log's text rendering shows them, never raw on a terminal.
    const B odd = {'A', 0x1B, '"', 0xFF, 'B', ' ', ' ',  ' ',
                   ' ', ' ',  ' ', ' ',  ' ', ' ', 0x0D, 0x0A};
    EXPECT_EQ(FormatInfo(odd.data(), 16, false), "A0x1B\"0xFFB\n");
    // The quote is printable, so plain text keeps it as it is; only the JSON form puts a backslash
    // before it.
    EXPECT_EQ(FormatInfo(odd.data(), 16, true),
              "{\"command\":\"info\",\"text\":\"A0x1B\\\"0xFFB\"}\n");
}

TEST(CliOutputTest, PortsAndAdcAsTheWindowLogsThem) {
    EXPECT_EQ(FormatPorts(kPorts.data(), false),
              "Flags0: 00011000\nFlags1: 00000000\nFlags2: 11111111\n"
              "Port A: 00100100\nPort B: 01000010\nPort C: 10000001\n");
    EXPECT_EQ(FormatPorts(kPorts.data(), true),
              "{\"command\":\"ports\",\"flags0\":\"00011000\",\"flags1\":\"00000000\","
              "\"flags2\":\"11111111\",\"port_a\":\"00100100\",\"port_b\":\"01000010\","
              "\"port_c\":\"10000001\"}\n");
    // The text puts the zero offset on the gas line, after the gas value, while the JSON below
    // keeps the order of the reply.
    EXPECT_EQ(FormatAdc(kAdc.data(), false),
              "Batt: 0x012C-300\nGas : 0x0FA0-4000 Zero offset 0x0010-16\nTemp: 0x0258-600\n");
    EXPECT_EQ(FormatAdc(kAdc.data(), true),
              "{\"command\":\"adc\",\"battery\":300,\"battery_hex\":\"0x012C\",\"zero_offset\":16,"
              "\"zero_offset_hex\":\"0x0010\",\"gas\":4000,\"gas_hex\":\"0x0FA0\","
              "\"temperature\":600,\"temperature_hex\":\"0x0258\"}\n");
}

TEST(CliOutputTest, ConfigAsKeyValueLinesThatConfigSetTakes) {
    EXPECT_EQ(FormatConfig("config get", kBlock, false),
              "zgo=300\nlbo=600\nht=30\nlm19=400\nbatdiv=10\ntempdiv=20\nauto=1\ncrc=107\n");
    EXPECT_EQ(FormatConfig("config get", kBlock, true),
              "{\"command\":\"config get\",\"zgo\":300,\"lbo\":600,\"ht\":30,\"lm19\":400,"
              "\"batdiv\":10,\"tempdiv\":20,\"auto\":true,\"crc\":107,\"crc_stored\":107,"
              "\"crc_ok\":true}\n");
    TConfigBlock bad = kBlock;
    // Spoiling only the stored byte shows which number is which: "crc" is computed from the block
    // and stays 107, while "crc_stored" is byte 15 and becomes 0.
    bad[15] = 0x00;
    const std::string json = FormatConfig("config get", bad, true);
    EXPECT_NE(json.find("\"crc\":107,\"crc_stored\":0,\"crc_ok\":false"), std::string::npos)
        << json;
}

TEST(CliOutputTest, ControlCommandsPrintOnlyInJson) {
    TCliOptions o;
    o.command = TCliCommand::Show;
    o.showName = "lpg";
    EXPECT_EQ(FormatDone(o, false), "");
    EXPECT_EQ(FormatDone(o, true), "{\"command\":\"show\",\"selection\":\"lpg\",\"ok\":true}\n");
    // showName still holds "lpg" here, so this also checks that a selection is printed for the
    // show command alone.
    o.command = TCliCommand::Restart;
    EXPECT_EQ(FormatDone(o, true), "{\"command\":\"restart\",\"ok\":true}\n");
}

TEST(CliOutputTest, CountProblems) {
    // The arguments are the bytes received, then the bytes expected. Zero has a wording of its
    // own, apart from a reply that merely stopped early.
    EXPECT_EQ(CountProblem(0, 11), "no reply (0 of 11 bytes)");
    EXPECT_EQ(CountProblem(10, 11), "short reply (10 of 11 bytes)");
    EXPECT_EQ(CountProblem(12, 11), "long reply (12 bytes, 11 expected)");
}

// Device text by one rule: valid UTF-8 kept, any other byte as the character of its number;
// as JSON always valid, its control characters escaped.
TEST(CliOutputTest, JsonStringsAndDeviceTextAreAlwaysValid) {
    struct Case {
        std::string in;
        std::string json;
        std::string text;  // DeviceText
    };
    const std::vector<Case> cases = {
        {"", R"j("")j", ""},
        {"plain 5%", R"j("plain 5%")j", "plain 5%"},
        {"a\"b\\c/d", R"j("a\"b\\c/d")j", "a\"b\\c/d"},
        {"a\"b\\c\nd\x01", R"j("a\"b\\c\nd\u0001")j", "a\"b\\c\nd\x01"},
        {std::string("\x00\x01\x1f\x7f", 4), R"j("\u0000\u0001\u001f\u007f")j",
         std::string("\x00\x01\x1f\x7f", 4)},
        {"\n\r\t", R"j("\n\r\t")j", "\n\r\t"},
        {"\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80\"",
         "\xC3\xBC \xE2\x82\xAC \xF0\x9F\x98\x80"},
        // Not UTF-8: each byte as the character of its number.
        {"\xB5\xE9\xFF", R"j("\u00b5\u00e9\u00ff")j", "\xC2\xB5\xC3\xA9\xC3\xBF"},
        {"\xC3", R"j("\u00c3")j", "\xC3\x83"},                                      // cut short
        {"\xC0\xAF", R"j("\u00c0\u00af")j", "\xC3\x80\xC2\xAF"},                    // overlong
        {"\xED\xA0\x80", R"j("\u00ed\u00a0\u0080")j", "\xC3\xAD\xC2\xA0\xC2\x80"},  // surrogate
        {"\xF4\x90\x80\x80", R"j("\u00f4\u0090\u0080\u0080")j",
         "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},  // above U+10FFFF
        {"\xE2\x82"
         "A",
         R"j("\u00e2\u0082A")j",
         "\xC3\xA2\xC2\x82"
         "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(JsonString(c.in), c.json);
        EXPECT_EQ(DeviceTextKeepingControls(c.in), c.text);
    }
    // Members appear in the order of the calls, and numbers and booleans go without quotes.
    EXPECT_EQ(TJsonObject().Str("k", "v").Int("n", -3).Bool("b", false).Text(),
              "{\"k\":\"v\",\"n\":-3,\"b\":false}");
}

TEST(CliOutputTest, BoxesOnOneLine) {
    EXPECT_EQ(OneLine("CreateFile INVALID_HANDLE_VALUE\rNo such file or directory"),
              "CreateFile INVALID_HANDLE_VALUE: No such file or directory");
    // The system's text shown twice (prefix and text, then the text again) is said once.
    EXPECT_EQ(
        OneLine(
            "ComHandle GetCommState Inappropriate ioctl for device\rInappropriate ioctl for device"),
        "ComHandle GetCommState Inappropriate ioctl for device");
    EXPECT_EQ(OneLine("Restart error!"), "Restart error!");
    // A run of line breaks counts as one separator, and trailing blanks and breaks leave no empty
    // part behind.
    EXPECT_EQ(OneLine("a\r\n\r\nb \n"), "a: b");
}

TEST(CliOutputTest, TheOperatorHoldsBoxesAndNeverSaysYes) {
    TCliOperator op;
    // The question is answered at once with No, and the answer is kept with the text, so the
    // joined message shows why nothing went ahead.
    EXPECT_EQ(op.QuestionBox("Are you sure?"), TAnswer::No);
    EXPECT_EQ(op.ErrorBox("Write error!"), TAnswer::Ok);
    // A beep is only counted; it adds nothing to the joined text below.
    op.Beep();
    EXPECT_EQ(op.Beeps(), 1);
    EXPECT_TRUE(op.HasPending());
    // Taking the text also empties the store, so a box is reported once.
    EXPECT_EQ(op.TakeJoined(), "Are you sure? (answered No); Write error!");
    EXPECT_FALSE(op.HasPending());
    op.InfoBox("one\rtwo");
    std::ostringstream err;
    // Flush writes the held text as one line after the program's name, with the box's CR turned
    // into ": ", and empties the store just as TakeJoined does.
    op.Flush(err);
    EXPECT_EQ(err.str(), "vorlane-cli: one: two\n");
    EXPECT_EQ(op.TakeJoined(), "");
}
