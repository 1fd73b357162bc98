// Any bytes as a settings file: never crashes, and what it reads obeys the rules.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/inifile.h"
#include "app/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TIniFile ini =
        TIniFile::FromText(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const char* key : {"port", "baud", "AutoOpen", "LogLines", "SaveLog", "Timer"}) {
        (void)ini.ReadString("init", key, "");
        (void)ini.ReadInteger("INIT", key, 7);
        (void)ini.ReadBool("init", key, true);
    }
    const std::string value = ini.ReadString("init", "port", "");
    // A value is trimmed and holds no line break.
    if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) std::abort();
    if (value.find('\n') != std::string::npos) std::abort();
    int v = 0;
    (void)ParseIniInteger(std::string_view(reinterpret_cast<const char*>(data), size), v);
    return 0;
}
