// The port listing on Windows, from the system itself: the COM names from the registry's
// serial device map (every port a driver has published, present ones only), and each port's
// name and maker from SetupAPI's "Ports" class, where the adapter's driver put them.
#include "portlist/portlist.h"

// In this order, in blocks of their own so that the formatter keeps it: <windows.h>'s types
// first, then initguid.h, which makes devguid.h define its GUIDs instead of only declaring them.
#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "link/serialport.h"

namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string FromWide(const wchar_t* w) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<std::size_t>(n - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

// "COM3" -> the kind of driver that published it ("\Device\Serial0", "\Device\VCP0", ...).
std::map<std::string, std::string> SerialCommNames() {
    std::map<std::string, std::string> names;
    HKEY key{};
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        wchar_t value[256], data[256];
        DWORD valueLen = 256, dataBytes = sizeof data, type = 0;
        const LONG r = ::RegEnumValueW(key, i, value, &valueLen, nullptr, &type,
                                       reinterpret_cast<BYTE*>(data), &dataBytes);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;
        data[std::min<DWORD>(dataBytes / sizeof(wchar_t), 255)] = L'\0';
        names[Upper(FromWide(data))] = FromWide(value);
    }
    ::RegCloseKey(key);
    return names;
}

std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA& dev, DWORD property) {
    wchar_t text[512];
    DWORD type = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &dev, property, &type,
                                             reinterpret_cast<BYTE*>(text),
                                             sizeof text - sizeof(wchar_t), nullptr) ||
        type != REG_SZ)
        return {};
    text[511] = L'\0';
    return FromWide(text);
}

// "COM3" -> "FTDI USB Serial Port" from the present devices of the Ports class.
std::map<std::string, std::string> AdapterNames() {
    std::map<std::string, std::string> names;
    HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return names;
    SP_DEVINFO_DATA dev{};
    dev.cbSize = sizeof dev;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &dev); ++i) {
        HKEY key = ::SetupDiOpenDevRegKey(set, &dev, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) continue;
        wchar_t port[64];
        DWORD bytes = sizeof port - sizeof(wchar_t), type = 0;
        const bool named =
            ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port),
                               &bytes) == ERROR_SUCCESS &&
            type == REG_SZ;
        ::RegCloseKey(key);
        if (!named) continue;
        port[std::min<DWORD>(bytes / sizeof(wchar_t), 63)] = L'\0';
        // The description without the " (COM3)" the friendly name adds; the maker in front
        // unless the description names it already.
        std::string text = DeviceProperty(set, dev, SPDRP_DEVICEDESC);
        const std::string maker = DeviceProperty(set, dev, SPDRP_MFG);
        if (text.empty()) text = DeviceProperty(set, dev, SPDRP_FRIENDLYNAME);
        if (!maker.empty() && maker[0] != '(' && text.find(maker) == std::string::npos)
            text = maker + " " + text;
        names[Upper(FromWide(port))] = text;
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return names;
}

std::string KindOf(const std::string& driverName) {
    const std::string d = Upper(driverName);
    if (d.find("VCP") != std::string::npos || d.find("USBSER") != std::string::npos ||
        d.find("SILAB") != std::string::npos || d.find("PROLIFIC") != std::string::npos)
        return "USB serial adapter";
    if (d.find("BTHMODEM") != std::string::npos) return "Bluetooth serial link";
    if (d.find("SERIAL") != std::string::npos) return "built-in serial port";
    return "serial port";
}

}  // namespace

std::vector<TPortEntry> ListPorts(const std::string&) {
    const std::map<std::string, std::string> adapters = AdapterNames();
    std::vector<TPortEntry> ports;
    for (const auto& [com, driver] : SerialCommNames()) {
        const auto a = adapters.find(com);
        ports.push_back(
            {com, com, a != adapters.end() && !a->second.empty() ? a->second : KindOf(driver)});
    }
    // COM2 before COM10.
    std::sort(ports.begin(), ports.end(), [](const TPortEntry& a, const TPortEntry& b) {
        const unsigned na = ComPortNumber(a.device), nb = ComPortNumber(b.device);
        return na != nb ? na < nb : a.device < b.device;
    });
    return ports;
}

std::string PortDevice(const std::string& typed) {
    const unsigned n = ComPortNumber(typed);
    return n ? "COM" + std::to_string(n) : typed;
}

std::string DescribeByIdName(const std::string& name) { return name; }
