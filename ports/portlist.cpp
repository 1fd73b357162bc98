/*
 * Builds the list of serial ports by joining two sources, the ports Qt reports and the by-id links
 * in a directory. Both are resolved to the real device, which is the key of the join: a reported
 * port that has a link is listed under the link, and links left over become entries of their own.
 * The descriptions come from the USB details where there are some, and otherwise from the device
 * or link name.
 */
#include "ports/portlist.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QSerialPortInfo>
#include <algorithm>
#include <cstdio>
#include <map>

#include "link/serialport.h"
#include "shell/helpers.h"

namespace {

std::string S(const QString& q) { return q.toStdString(); }

// The by-id links, by the device each names.
std::map<std::string, std::string> ByIdLinks(const std::string& byIdDir) {
    std::map<std::string, std::string> links;
    DIR* d = ::opendir(byIdDir.c_str());
    // A directory that cannot be opened means no links, and the ports are then listed by device
    // alone.
    if (!d) return links;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string link = byIdDir + "/" + name;
        struct stat st {};
        // stat follows the link, so the test is on the target: one that is gone or is not a
        // character device is skipped.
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
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is used.
    const std::string base = device.substr(device.rfind('/') + 1);
    if (base.starts_with("ttyUSB")) return "USB serial adapter";
    if (base.starts_with("ttyACM")) return "USB modem-class device";
    if (base.starts_with("ttyS")) return "built-in serial port";
    if (base.starts_with("ttyAMA") || base.starts_with("ttyTHS")) return "on-board UART";
    if (base.starts_with("rfcomm")) return "Bluetooth serial link";
    return "serial port";
}

// Joins maker and product without saying the maker twice: "Acme" with "UART" gives "Acme UART",
// and "Acme" with "Acme UART" gives the same. With neither, the kind is told from the device name,
// so the text is not empty.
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
        // The masks hold each id to four hex digits, so the text is 12 characters and its
        // terminator fits in the 16 bytes.
        std::snprintf(ids, sizeof ids, " [%04x:%04x]",
                      static_cast<unsigned>(port.vendorId) & 0xFFFFu,
                      static_cast<unsigned>(port.productId) & 0xFFFFu);
        text += ids;
    }
    return text;
}

}  // namespace

// Turns "usb-Acme_UART_A1-if00-port0" into "Acme UART A1". A first dash beyond index 8 is taken as
// part of the name, not as the end of a bus prefix, and stays.
std::string DescribeByIdName(const std::string& name) {
    std::string s = name;
    // The bus comes first ("usb-", "pci-"); the interface and port number last.
    if (const std::size_t dash = s.find('-'); dash != std::string::npos && dash <= 8)
        s.erase(0, dash + 1);
    if (const std::size_t ifPos = s.rfind("-if"); ifPos != std::string::npos) s.resize(ifPos);
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

std::vector<TSystemPort> SystemPorts() {
    std::vector<TSystemPort> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        TSystemPort p{S(info.systemLocation()), S(info.manufacturer()), S(info.description()),
                      S(info.serialNumber())};
        // The ids are taken as a pair or not at all, since Describe prints them only together.
        if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
            p.vendorId = info.vendorIdentifier();
            p.productId = info.productIdentifier();
        }
        ports.push_back(std::move(p));
    }
    return ports;
}

std::vector<TPortEntry> ListPorts(const std::string& byIdDir) {
    return ListPorts(SystemPorts(), byIdDir);
}

// Takes the reported ports as an argument, so the join and the sorting work on any list, not only
// on this machine's.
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
            // A link that has been used is removed, or the loop below would list the same device a
            // second time.
            links.erase(link);
        }
        ports.push_back(std::move(e));
    }
    // Links to devices the listing did not report still name a serial line.
    for (const auto& [device, link] : links)
        ports.push_back({link, device, DescribeByIdName(link.substr(link.rfind('/') + 1))});

    // Ports with a by-id link come first. Within each group the shorter device name wins before
    // the text is compared, because plain text order would put "/dev/ttyS10" ahead of
    // "/dev/ttyS2".
    std::stable_sort(ports.begin(), ports.end(), [](const TPortEntry& a, const TPortEntry& b) {
        const bool aLink = a.path != a.device, bLink = b.path != b.device;
        if (aLink != bLink) return aLink;
        // ttyS2 before ttyS10.
        if (a.device.size() != b.device.size()) return a.device.size() < b.device.size();
        return a.device < b.device;
    });
    return ports;
}

// The same resolution TPortDialog::Refresh uses, so two spellings of one port can be compared by
// their results.
std::string PortDevice(const std::string& typed) { return RealPath(MapPortName(typed)); }
