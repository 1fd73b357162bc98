#pragma once
// The serial ports this machine has, for the operator to choose from; no Qt. On Linux the
// serial lines the kernel lists in sysfs, each with what identifies it (a USB adapter's
// maker, product, serial number and ids), and the stable links in /dev/serial/by-id/ (a USB
// adapter keeps its link whichever ttyUSB number it gets), which are preferred as the path
// to use (portlist_posix.cpp). On Windows the COM ports the registry's serial device map
// holds, named by their adapters' drivers where SetupAPI knows them (portlist_win.cpp). Only
// listing: the port itself is opened by link/, the dialog that shows the list is the window's.
#include <string>
#include <vector>

struct TPortEntry {
    std::string path;         // what goes into the settings: the by-id link where there is one
    std::string device;       // the device node it names (/dev/ttyUSB0)
    std::string description;  // maker and product for a USB adapter, else the kind of port
};

// One port as the system lists it.
struct TSystemPort {
    std::string device;  // /dev/ttyUSB0
    std::string maker, product, serial;
    int vendorId = -1, productId = -1;  // USB identifiers, -1 where there are none
};

constexpr const char* kSerialByIdDir = "/dev/serial/by-id";
constexpr const char* kSysClassTty = "/sys/class/tty";

// The serial lines the kernel lists (Linux): the entries of sysClassTty that have a device
// behind them, but for a UART slot without a UART; USB adapters with their identity.
std::vector<TSystemPort> SystemPortsIn(const std::string& sysClassTty);
std::vector<TSystemPort> SystemPorts();  // this machine's, from kSysClassTty

// USB adapters (those with a by-id link) first, then the others by device name. The
// system's listing and the by-id folder are given, so that a test chooses what there is.
std::vector<TPortEntry> ListPorts(const std::vector<TSystemPort>& system,
                                  const std::string& byIdDir = kSerialByIdDir);
// This machine's ports.
std::vector<TPortEntry> ListPorts(const std::string& byIdDir = kSerialByIdDir);

// The device a port name as typed stands for ("COM1" is /dev/ttyS0 on Linux, "\\.\com1" is
// COM1 on Windows), links resolved: what a listed port's device is compared with.
std::string PortDevice(const std::string& typed);

// "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0" -> "FTDI FT232R USB UART A10K1234".
std::string DescribeByIdName(const std::string& name);
