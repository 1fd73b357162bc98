#include "portlist/portlist.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "link/serialport.h"
#include "shell/helpers.h"

namespace {

// The first line of a sysfs attribute, "" when there is none.
std::string Attribute(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int HexAttribute(const std::string& path) {
    const std::string text = Attribute(path);
    if (text.empty() || text.size() > 4) return -1;
    int v = 0;
    for (const char c : text) {
        const int d = (c >= '0' && c <= '9')   ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The USB device a serial line hangs off: the nearest folder above the line's device that
// has a vendor id (the interface's parent), "" for a line that is not on USB.
std::string UsbDeviceOf(const std::string& deviceDir) {
    std::string dir = RealPath(deviceDir);
    for (int up = 0; up < 6 && dir.size() > 1; ++up) {
        if (Exists(dir + "/idVendor")) return dir;
        dir = dir.substr(0, dir.rfind('/'));
    }
    return {};
}

// The by-id links, by the device each names.
std::map<std::string, std::string> ByIdLinks(const std::string& byIdDir) {
    std::map<std::string, std::string> links;
    DIR* d = ::opendir(byIdDir.c_str());
    if (!d) return links;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string link = byIdDir + "/" + name;
        struct stat st {};
        if (::stat(link.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;  // dangling
        const std::string device = RealPath(link);
        // Two links to one device (rare): the first by name, so the list does not jump.
        auto it = links.find(device);
        if (it == links.end() || link < it->second) links[device] = link;
    }
    ::closedir(d);
    return links;
}

std::string KindOf(const std::string& device) {
    const std::string base = device.substr(device.rfind('/') + 1);
    if (base.starts_with("ttyUSB")) return "USB serial adapter";
    if (base.starts_with("ttyACM")) return "USB modem-class device";
    if (base.starts_with("ttyS")) return "built-in serial port";
    if (base.starts_with("ttyAMA") || base.starts_with("ttyTHS")) return "on-board UART";
    if (base.starts_with("rfcomm")) return "Bluetooth serial link";
    return "serial port";
}

std::string Describe(const TSystemPort& port) {
    const std::string& maker = port.maker;
    const std::string& product = port.product;
    std::string text;
    if (maker.empty())
        text = product;
    else if (product.empty())
        text = maker;
    else if (product.find(maker) != std::string::npos)  // many repeat the maker
        text = product;
    else
        text = maker + " " + product;
    if (text.empty()) text = KindOf(port.device);
    if (!port.serial.empty()) text += ", serial " + port.serial;
    if (port.vendorId >= 0 && port.productId >= 0) {
        char ids[16];
        std::snprintf(ids, sizeof ids, " [%04x:%04x]",
                      static_cast<unsigned>(port.vendorId) & 0xFFFFu,
                      static_cast<unsigned>(port.productId) & 0xFFFFu);
        text += ids;
    }
    return text;
}

}  // namespace

std::string DescribeByIdName(const std::string& name) {
    std::string s = name;
    // The bus comes first ("usb-", "pci-"); the interface and port number last.
    if (const std::size_t dash = s.find('-'); dash != std::string::npos && dash <= 8)
        s.erase(0, dash + 1);
    if (const std::size_t ifPos = s.rfind("-if"); ifPos != std::string::npos) s.resize(ifPos);
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

std::vector<TSystemPort> SystemPortsIn(const std::string& sysClassTty) {
    std::vector<TSystemPort> ports;
    DIR* d = ::opendir(sysClassTty.c_str());
    if (!d) return ports;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string dir = sysClassTty + "/" + name;
        // Virtual terminals, the console and pseudo-terminals have no device behind them.
        if (!Exists(dir + "/device")) continue;
        // A UART driver publishes a slot for every port it could have; type 0 is a slot with
        // no UART in it (most of a PC's ttyS0..ttyS31).
        if (Exists(dir + "/type") && Attribute(dir + "/type") == "0") continue;
        TSystemPort p;
        p.device = "/dev/" + name;
        if (const std::string usb = UsbDeviceOf(dir + "/device"); !usb.empty()) {
            p.maker = Attribute(usb + "/manufacturer");
            p.product = Attribute(usb + "/product");
            p.serial = Attribute(usb + "/serial");
            p.vendorId = HexAttribute(usb + "/idVendor");
            p.productId = HexAttribute(usb + "/idProduct");
        }
        ports.push_back(std::move(p));
    }
    return ports;
}

std::vector<TSystemPort> SystemPorts() { return SystemPortsIn(kSysClassTty); }

std::vector<TPortEntry> ListPorts(const std::string& byIdDir) {
    return ListPorts(SystemPorts(), byIdDir);
}

std::vector<TPortEntry> ListPorts(const std::vector<TSystemPort>& system,
                                  const std::string& byIdDir) {
    std::map<std::string, std::string> links = ByIdLinks(byIdDir);
    std::vector<TPortEntry> ports;
    for (const TSystemPort& port : system) {
        if (port.device.empty()) continue;
        TPortEntry e{port.device, port.device, Describe(port)};
        const auto link = links.find(RealPath(port.device));
        if (link != links.end()) {
            e.path = link->second;
            links.erase(link);
        }
        ports.push_back(std::move(e));
    }
    // Links to devices the listing did not report still name a serial line.
    for (const auto& [device, link] : links)
        ports.push_back({link, device, DescribeByIdName(link.substr(link.rfind('/') + 1))});

    std::stable_sort(ports.begin(), ports.end(), [](const TPortEntry& a, const TPortEntry& b) {
        const bool aLink = a.path != a.device, bLink = b.path != b.device;
        if (aLink != bLink) return aLink;
        // ttyS2 before ttyS10.
        if (a.device.size() != b.device.size()) return a.device.size() < b.device.size();
        return a.device < b.device;
    });
    return ports;
}

std::string PortDevice(const std::string& typed) { return RealPath(MapPortName(typed)); }
