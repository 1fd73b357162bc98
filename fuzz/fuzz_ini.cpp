// Any bytes as a settings file: never crashes, and what it reads obeys the rules.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/inifile.h"
#include "shell/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TIniFile ini =
        TIniFile::FromText(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const char* key : {"port", "baud", "AutoOpen", "LogLines", "SaveLog", "Timer"}) {
        (void)ini.ReadString("init", key, "");
        (void)ini.ReadInteger("INIT", key, 7);
        (void)ini.ReadBool("init", key, true);
    }
    const std::string value = ini.ReadString("init", "port", "");
    // A value holds no line break, and is trimmed unless quotes kept its spaces.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool quoted = text.find_first_of("\"'") != std::string_view::npos;
    if (!value.empty() && (value.front() == ' ' || value.back() == ' ') && !quoted) std::abort();
    if (value.find('\n') != std::string::npos) std::abort();
    int v = 0;
    (void)ParseIniInteger(std::string_view(reinterpret_cast<const char*>(data), size), v);
    return 0;
}
