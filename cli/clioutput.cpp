/*
 * Turns replies, configuration blocks and readings into the text that is printed, plain or as
 * JSON. The JSON side goes through TJsonObject, which gathers members in body_ and escapes keys
 * and strings with JsonString. Most reply formatters hand the decoders a fixed reply length, not
 * the count received, so the caller must have checked the length first; FormatInfo alone takes the
 * count.
 */
#include "cli/clioutput.h"

#include "device/commands.h"
#include "device/protocol.h"
#include "device/render.h"
#include "records/records.h"

std::string JsonString(const std::string& s) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (const std::size_t n = Utf8Length(s, i); n > 0) {
                out.append(s, i, n);
                i += n;
                continue;
            }
        }
        // Every path below consumes exactly one byte, so the step is taken once here, before the
        // switch.
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0F];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// An empty body_ marks the first member, which gets no comma before it. Keys are not compared:
// adding one twice puts it in the object twice.
void TJsonObject::Key(const std::string& key) {
    if (!body_.empty()) body_ += ',';
    body_ += JsonString(key) + ':';
}
TJsonObject& TJsonObject::Str(const std::string& key, const std::string& value) {
    Key(key);
    body_ += JsonString(value);
    return *this;
}
// The text goes in unquoted and unchecked, so the caller must pass valid JSON. Bool relies on this
// for true and false, and a ready-made array can be passed the same way.
TJsonObject& TJsonObject::Num(const std::string& key, const std::string& numberText) {
    Key(key);
    body_ += numberText;
    return *this;
}
TJsonObject& TJsonObject::Int(const std::string& key, long value) {
    return Num(key, std::to_string(value));
}
TJsonObject& TJsonObject::Bool(const std::string& key, bool value) {
    return Num(key, value ? "true" : "false");
}
std::string TJsonObject::Text() const { return "{" + body_ + "}"; }

std::string FormatValues(const std::uint8_t* rx, bool json) {
    if (!json) {
        const TReadingTexts t = ReadingTexts(rx, ReplyGetValues);
        return "gas: " + t.gc + "\ntemperature: " + t.temp + "\nbattery: " + t.pwr + "\n";
    }
    TValues v;
    DecodeValues(rx, ReplyGetValues, v);
    // The decoded values carry their sign in a separate flag, so the minus is put before the
    // formatted number: 5.0 with tempNegative set gives -5.0.
    return TJsonObject()
               .Str("command", "values")
               .Num("gas_percent", (v.gasNegative ? "-" : "") + Fixed(v.gas, 2))
               .Str("gas_kind", v.methane ? "CH4" : "LPG")
               .Num("temperature_c", (v.tempNegative ? "-" : "") + Fixed(v.temperature, 1))
               .Num("battery_v", Fixed(v.voltage, 2))
               .Text() +
           "\n";
}

std::string FormatInfo(const std::uint8_t* rx, int count, bool json) {
    // A negative count is taken as 0 before the conversion, which would otherwise turn it into a
    // huge length; the result is then an empty text.
    std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    // The line end has to go before the spaces, since it hides them: "AB  " followed by CR LF is
    // cut to "AB". Just one CR LF is removed.
    if (n >= 2 && rx[n - 2] == 0x0D && rx[n - 1] == 0x0A) n -= 2;
    while (n > 0 && rx[n - 1] == ' ') --n;
    const std::string text = RenderText(rx, n);
    if (!json) return text + "\n";
    return TJsonObject().Str("command", "info").Str("text", text).Text() + "\n";
}

std::string FormatPorts(const std::uint8_t* rx, bool json) {
    const std::vector<std::string> lines = PortsStatusLines(rx, ReplyPortsStatus);
    if (!json) {
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }
    TPortsStatus p;
    DecodePortsStatus(rx, ReplyPortsStatus, p);
    return TJsonObject()
               .Str("command", "ports")
               .Str("flags0", ByteToBin(p.flags0))
               .Str("flags1", ByteToBin(p.flags1))
               .Str("flags2", ByteToBin(p.flags2))
               .Str("port_a", ByteToBin(p.portA))
               .Str("port_b", ByteToBin(p.portB))
               .Str("port_c", ByteToBin(p.portC))
               .Text() +
           "\n";
}

std::string FormatAdc(const std::uint8_t* rx, bool json) {
    if (!json) {
        std::string m = AdcMessage(rx, ReplyAdcData);
        std::string out;
        // Carriage returns are dropped so that the lines end in a line feed alone, like the rest
        // of the output.
        for (char c : m)
            if (c != '\r') out += c;
        return out + "\n";
    }
    TAdcData a;
    DecodeAdcData(rx, ReplyAdcData, a);
    return TJsonObject()
               .Str("command", "adc")
               .Int("battery", a.battery)
               .Str("battery_hex", Hex4(a.battery))
               .Int("zero_offset", a.zeroOffset)
               .Str("zero_offset_hex", Hex4(a.zeroOffset))
               .Int("gas", a.gas)
               .Str("gas_hex", Hex4(a.gas))
               .Int("temperature", a.temperature)
               .Str("temperature_hex", Hex4(a.temperature))
               .Text() +
           "\n";
}

std::string FormatConfig(const std::string& command, const TConfigBlock& block, bool json) {
    const TConfigValues v = BlockToValues(block);
    auto value = [&v](TConfigField f) { return FieldValue(v, f); };
    if (!json) {
        std::string out;
        for (const auto& f : ConfigFields())
            out += std::string(f.key) + "=" + std::to_string(value(f.field)) + "\n";
        return out + "crc=" + std::to_string(v.crc) + "\n";
    }
    TJsonObject o;
    o.Str("command", command);
    AddConfigMembers(o, block);
    return o.Text() + "\n";
}

void AddConfigMembers(TJsonObject& o, const TConfigBlock& block) {
    const TConfigValues v = BlockToValues(block);
    for (const auto& f : ConfigFields()) {
        // Auto is a JSON true or false here, while the text form of FormatConfig prints it as a
        // number like the other fields.
        if (f.field == TConfigField::Auto)
            o.Bool(f.key, v.autoCal);
        else
            o.Int(f.key, FieldValue(v, f.field));
    }
    // Byte 15 of the block is the stored CRC and v.crc the one it is compared with: 90 against a
    // stored 91 gives crc_ok false, with both figures shown.
    o.Int("crc", v.crc).Int("crc_stored", block[15]).Bool("crc_ok", v.crc == block[15]);
}

std::string FormatDone(const TCliOptions& o, bool json) {
    if (!json) return {};
    TJsonObject j;
    j.Str("command", CommandName(o));
    if (o.command == TCliCommand::Show) j.Str("selection", o.showName);
    return j.Bool("ok", true).Text() + "\n";
}

std::string ReadingJson(const TReading& r) {
    // Pair the header's names with the row's cells: the same names and the same texts as
    // the CSV file, whatever that module decides about them.
    auto split = [](const std::string& line) {
        std::vector<std::string> cells;
        std::size_t start = 0;
        for (;;) {
            // At the last cell comma is npos, and the oversized length makes substr stop at the
            // end of the line. Empty cells are kept, so "a,,b" gives three and the columns stay
            // aligned; a cell must not contain a comma itself.
            const std::size_t comma = line.find(',', start);
            cells.push_back(line.substr(start, comma - start));
            if (comma == std::string::npos) return cells;
            start = comma + 1;
        }
    };
    const std::vector<std::string> names = split(ReadingsCsvHeader());
    const std::vector<std::string> cells = split(ReadingCsvRow(r));
    TJsonObject o;
    for (std::size_t i = 0; i < names.size() && i < cells.size(); ++i) {
        // These two columns are text and need quotes; the others are inserted as bare numbers. A
        // further text column in the CSV must be named here too, or the object stops being valid
        // JSON.
        if (names[i] == "time" || names[i] == "gas_kind")
            o.Str(names[i], cells[i]);
        else
            o.Num(names[i], cells[i]);
    }
    return o.Text();
}

std::string CountProblem(int count, int expected) {
    const std::string e = std::to_string(expected);
    // A negative count is reported as no reply as well.
    if (count <= 0) return "no reply (0 of " + e + " bytes)";
    if (count < expected) return "short reply (" + std::to_string(count) + " of " + e + " bytes)";
    return "long reply (" + std::to_string(count) + " bytes, " + e + " expected)";
}

std::string OneLine(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    auto flush = [&] {
        while (!cur.empty() && (cur.back() == ' ' || cur.back() == '\t')) cur.pop_back();
        std::size_t s = 0;
        while (s < cur.size() && (cur[s] == ' ' || cur[s] == '\t')) ++s;
        cur.erase(0, s);
        // The comparison is with the end of the last line kept, not the whole of it: after "open:
        // No such file" a line "No such file" is dropped, while in the opposite order both stay.
        // Blank lines vanish here too, which makes the second flush of a CR LF pair harmless.
        if (!cur.empty() && (lines.empty() || !lines.back().ends_with(cur))) lines.push_back(cur);
        cur.clear();
    };
    for (char c : text) {
        if (c == '\r' || c == '\n')
            flush();
        else
            cur += c;
    }
    // The last line may have no line break after it, so it is flushed separately.
    flush();
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : ": ") + l;
    return out;
}
