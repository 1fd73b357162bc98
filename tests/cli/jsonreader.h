/*
 * Parses a JSON text by recursive descent into a tree of JValue. Read takes one value from the
 * start of the text, and Value picks the method for it by its first character; Array and Object
 * call Value again for what they hold. They all share the cursor i_, which only moves forward, so
 * a JReader serves for one Read. A false return passes straight up through the callers and can
 * leave the target half filled, so the tree counts only after true.
 */
#pragma once
// A small JSON reader for vorlane-cli's output in the tests: objects, arrays, strings (their
// \u escapes below 0x100 read back as single bytes, as the program writes a device's bytes
// that are not UTF-8), numbers, true, false and null. Anything else fails the read, so that
// output a JSON parser would refuse does not pass.
#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace clijson {

// The kind says which of the other fields holds the value; the rest keep their defaults.
struct JValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<JValue> items;
    std::map<std::string, JValue> members;

    // A missing key, or a value that is not an object, gives a shared Null, so lookups can be
    // chained without checks. A member that is null in the text looks the same as an absent one.
    const JValue& operator[](const std::string& key) const {
        static const JValue none;
        const auto it = members.find(key);
        return it == members.end() ? none : it->second;
    }
};

class JReader {
public:
    explicit JReader(const std::string& text) : t_(text) {}
    bool Read(JValue& v) {
        if (!Value(v)) return false;
        // Only white space may follow the value: "1 2" stops at the 2 and fails.
        Space();
        return i_ == t_.size();
    }

private:
    void Space() {
        while (i_ < t_.size() &&
               (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t'))
            ++i_;
    }
    bool Word(const char* w) {
        const std::string word = w;
        // Near the end of the text compare takes just the characters left, so "nul" is unequal to
        // "null" and the cursor stays put.
        if (t_.compare(i_, word.size(), word) != 0) return false;
        i_ += word.size();
        return true;
    }
    // Expects a fresh v, since strings, items and members are added to what is there.
    bool Value(JValue& v) {
        Space();
        if (i_ >= t_.size()) return false;
        const char c = t_[i_];
        if (c == '{') return Object(v);
        if (c == '[') return Array(v);
        if (c == '"') {
            v.kind = JValue::String;
            return String(v.s);
        }
        if (Word("null")) return v.kind = JValue::Null, true;
        if (Word("true")) return v.kind = JValue::Bool, v.b = true, true;
        if (Word("false")) return v.kind = JValue::Bool, v.b = false, true;
        // The fallback for any other first character, so a stray letter or bracket fails here for
        // want of digits.
        return Number(v);
    }
    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, as JSON has it (no NaN, no Infinity).
    bool Number(JValue& v) {
        const std::size_t start = i_;
        auto digits = [this] {
            const std::size_t from = i_;
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
            return i_ - from;
        };
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        // A leading zero stands alone: "012" reads as 0 and leaves "12", which the caller then
        // refuses.
        if (i_ < t_.size() && t_[i_] == '0')
            ++i_;
        else if (digits() == 0)
            return false;
        // The point is stepped over before the digits are counted, so "1." finds none and fails.
        if (i_ < t_.size() && t_[i_] == '.' && (++i_, digits() == 0)) return false;
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (digits() == 0) return false;
        }
        v.kind = JValue::Number;
        v.n = std::stod(t_.substr(start, i_ - start));
        return true;
    }
    bool String(std::string& out) {
        ++i_;  // the opening quote
        while (i_ < t_.size()) {
            // Unsigned, because with a signed char a byte from 0x80 up would be negative and be
            // refused below as a control character.
            const auto c = static_cast<unsigned char>(t_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;  // raw control characters are not JSON
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (i_ >= t_.size()) return false;
            const char e = t_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    if (i_ + 4 > t_.size()) return false;
                    // All four are checked first, as stoul would also accept a sign or stop early
                    // at a character that is not a digit.
                    for (std::size_t k = i_; k < i_ + 4; ++k)
                        if (!std::isxdigit(static_cast<unsigned char>(t_[k]))) return false;
                    const unsigned long code = std::stoul(t_.substr(i_, 4), nullptr, 16);
                    i_ += 4;
                    if (code >= 0x100) return false;  // not needed here
                    out += static_cast<char>(code);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }
    bool Array(JValue& v) {
        v.kind = JValue::Array;
        ++i_;
        Space();
        // The empty array ends here, because the loop wants a value after every comma; that is how
        // "[1,]" fails.
        if (i_ < t_.size() && t_[i_] == ']') return ++i_, true;
        for (;;) {
            JValue item;
            if (!Value(item)) return false;
            v.items.push_back(std::move(item));
            Space();
            if (i_ >= t_.size()) return false;
            if (t_[i_] == ']') return ++i_, true;
            if (t_[i_++] != ',') return false;
        }
    }
    bool Object(JValue& v) {
        v.kind = JValue::Object;
        ++i_;
        Space();
        if (i_ < t_.size() && t_[i_] == '}') return ++i_, true;
        for (;;) {
            Space();
            std::string key;
            // String skips its first character unseen, so the quote must be checked before the
            // call.
            if (i_ >= t_.size() || t_[i_] != '"' || !String(key)) return false;
            Space();
            if (i_ >= t_.size() || t_[i_++] != ':') return false;
            JValue member;
            if (!Value(member)) return false;
            // A repeated key fails the read, where a plain map assignment would hide it.
            if (!v.members.emplace(key, std::move(member)).second) return false;
            Space();
            if (i_ >= t_.size()) return false;
            if (t_[i_] == '}') return ++i_, true;
            if (t_[i_++] != ',') return false;
        }
    }

    // A reference, not a copy: the text must outlive the reader.
    const std::string& t_;
    std::size_t i_ = 0;
};

}  // namespace clijson
