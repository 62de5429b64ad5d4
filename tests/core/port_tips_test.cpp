// The port chooser's tooltips, one per entry, as both windows show them:
// which port present an entry reaches, named as the system names ports
// (Linux: the node, its by-id link, its by-path socket, in one case only;
// Windows: a COM name in any case, with or without "\\.\", or a socket), and
// what the system says of it.

#include "NewPorts.h"
#include "PortMap.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using zivive::DeviceNaming;
using zivive::PortMap;
using zivive::PresentPort;

const std::string FtdiById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0";
const std::string Socket2 = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
const std::string WindowsSocket = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)";

const PresentPort Ftdi{"/dev/ttyUSB0", FtdiById, "FT232R USB UART", "FTDI", "A1", Socket2, true,
                       "0403",         "6001"};
const PresentPort Uart0{"/dev/ttyS0", "", "", "", "", {}, false, {}, {}};
// COM17 as SetupAPI names it, and as Wine lists it: a name and nothing more.
const PresentPort NamedCom17{"COM17", "",    "USB Serial Port", "FTDI", "A1", WindowsSocket, true,
                             "0403",  "6001"};
const PresentPort BareCom17{"COM17", "", "", "", "", {}, false, {}, {}};
const PresentPort BareCom3{"COM3", "", "", "", "", {}, false, {}, {}};

struct TipCase {
    const char* Name;
    DeviceNaming Naming;
    std::string PortsConf;
    int Entry;
    std::vector<PresentPort> Present;
    std::set<std::string> Exists; // devices there though not listed
    std::string Tip;
};

const TipCase TipCases[] = {
    // Linux.
    {"ById_AdapterPresent",
     DeviceNaming::Posix,
     "Com2=" + FtdiById + "\n",
     2,
     {Uart0, Ftdi},
     {},
     "Opens " + FtdiById + ": FT232R USB UART (FTDI)"},
    {"ById_AdapterPulledOut",
     DeviceNaming::Posix,
     "Com2=" + FtdiById + "\n",
     2,
     {Uart0},
     {},
     "Opens " + FtdiById + " (no device there now)"},
    {"Node_AdapterPresent",
     DeviceNaming::Posix,
     "Com3=/dev/ttyUSB0\n",
     3,
     {Ftdi},
     {},
     "Opens /dev/ttyUSB0: FT232R USB UART (FTDI)"},
    {"ByPathLine_AdapterInThatSocket",
     DeviceNaming::Posix,
     "Com4=" + Socket2 + "\n",
     4,
     {Ftdi},
     {},
     "Opens " + Socket2 + ": FT232R USB UART (FTDI)"},
    {"ByPathLine_NothingPluggedIn",
     DeviceNaming::Posix,
     "Com4=" + Socket2 + "\n",
     4,
     {Uart0},
     {},
     "Opens " + Socket2 + " (no device there now)"},
    {"Default_PcPortPresent", DeviceNaming::Posix, "", 1, {Uart0, Ftdi}, {}, "Opens /dev/ttyS0"},
    {"Default_Missing",
     DeviceNaming::Posix,
     "",
     9,
     {Uart0, Ftdi},
     {},
     "Opens /dev/ttyS8 (no device there now)"},
    // Names on Linux are in one case only.
    {"OtherCaseIsAnotherDevice",
     DeviceNaming::Posix,
     "Com5=/dev/TTYUSB0\n",
     5,
     {Ftdi},
     {},
     "Opens /dev/TTYUSB0 (no device there now)"},
    // A node the system does not list (a pseudo-terminal): there all the same.
    {"UnlistedNodeThatExists",
     DeviceNaming::Posix,
     "Com6=/dev/pts/4\n",
     6,
     {Ftdi},
     {"/dev/pts/4"},
     "Opens /dev/pts/4"},
    // Windows.
    {"Com17_SameCase",
     DeviceNaming::Windows,
     "Com2=COM17\r\n",
     2,
     {BareCom3, NamedCom17},
     {},
     "Opens COM17: USB Serial Port (FTDI)"},
    {"Com17_LineInLowerCase",
     DeviceNaming::Windows,
     "Com2=com17\r\n",
     2,
     {NamedCom17},
     {},
     "Opens com17: USB Serial Port (FTDI)"},
    {"Com17_WithDevicePrefix",
     DeviceNaming::Windows,
     "Com2=\\\\.\\COM17\r\n",
     2,
     {NamedCom17},
     {},
     "Opens \\\\.\\COM17: USB Serial Port (FTDI)"},
    {"Com17_SetupApiKnowsNothing",
     DeviceNaming::Windows,
     "Com2=COM17\r\n",
     2,
     {BareCom17},
     {},
     "Opens COM17"},
    {"Com18_Absent",
     DeviceNaming::Windows,
     "Com2=COM18\r\n",
     2,
     {NamedCom17},
     {},
     "Opens COM18 (no device there now)"},
    {"SocketLine_AdapterInThatSocket",
     DeviceNaming::Windows,
     "Com7=" + WindowsSocket + "\r\n",
     7,
     {BareCom3, NamedCom17},
     {},
     "Opens " + WindowsSocket + ": USB Serial Port (FTDI)"},
    {"Default_PcPort", DeviceNaming::Windows, "", 3, {BareCom3, NamedCom17}, {}, "Opens COM3"},
    {"Default_Missing",
     DeviceNaming::Windows,
     "",
     4,
     {BareCom3},
     {},
     "Opens COM4 (no device there now)"},
};

void PrintTo(const TipCase& c, std::ostream* out) {
    *out << c.Name;
}

class EntryToolTips : public testing::TestWithParam<TipCase> {};

TEST_P(EntryToolTips, NameThePortTheEntryReaches) {
    const TipCase& c = GetParam();
    const PortMap map = PortMap::Parse(c.PortsConf, "ports.conf", c.Naming);
    ASSERT_EQ(map.ErrorText(), "");
    const zivive::DeviceExists exists = [&c](const std::string& device) {
        return c.Exists.contains(device);
    };
    EXPECT_EQ(zivive::EntryToolTip(map, c.Entry, c.Present, exists), c.Tip);
    const std::vector<std::string> tips = zivive::PortToolTips(map, c.Present, exists);
    ASSERT_EQ(tips.size(), 16u);
    EXPECT_EQ(tips[static_cast<std::size_t>(c.Entry - 1)], c.Tip);
}

INSTANTIATE_TEST_SUITE_P(Naming, EntryToolTips, testing::ValuesIn(TipCases), [](const auto& info) {
    return std::string(info.param.Naming == DeviceNaming::Windows ? "Windows_" : "Posix_") +
           info.param.Name;
});

// Without a shell's answer, a device the system does not list is not there;
// a device it does list is never asked about.
TEST(EntryToolTipsExists, AskedOnlyOfDevicesNotListed) {
    PortMap map;
    map.Map(2, "/dev/pts/4");
    EXPECT_EQ(zivive::EntryToolTip(map, 2, {Ftdi}), "Opens /dev/pts/4 (no device there now)");
    std::vector<std::string> asked;
    const std::vector<std::string> tips =
        zivive::PortToolTips(map, {Uart0}, [&asked](const std::string& device) {
            asked.push_back(device);
            return false;
        });
    EXPECT_EQ(tips[0], "Opens /dev/ttyS0");
    EXPECT_EQ(tips[1], "Opens /dev/pts/4 (no device there now)");
    EXPECT_EQ(asked.size(), 15u);
    EXPECT_EQ(asked.front(), "/dev/pts/4");
}

} // namespace
