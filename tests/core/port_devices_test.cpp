// The ports present on Windows as the program makes them of what SetupAPI
// lists: a recorded PC's devices (tests/RecordedDevices.h) through the same
// calls the Windows shell makes of its SetupAPI reading, down to the port
// chooser's tooltip.

#include "DeviceTree.h"
#include "NewPorts.h"
#include "RecordedDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using zivive::PresentPort;

// The recorded table as a source of devices, as SetupAPI is one.
class RecordedSource final : public zivive::DeviceSource {
  public:
    std::vector<zivive::PortDevice> Devices() override { return zivive::test::RecordedDevices(); }
};

// Joins the two recorded lists: DevicesByPort turns the devices into a map keyed by COM number,
// and PresentComPorts describes each listed port from it. The list decides which ports are
// present, the devices only how they are described, so COM5, listed without a device, comes out
// with empty fields.
std::vector<PresentPort> RecordedPresent() {
    RecordedSource source;
    return zivive::PresentComPorts(zivive::test::RecordedListedPorts(),
                                   zivive::DevicesByPort(source.Devices()));
}

// Expected is filled by position, in the order of PresentPort's members, so a member added in the
// middle of that struct would shift the values of every case below.
struct PortCase {
    const char* Name;
    PresentPort Expected;
    std::string Tip; // the chooser's tooltip for an entry that opens the port
};

// GoogleTest finds this by argument-dependent lookup. PrintToStringParamName, given to the suite
// below, makes each test's name from what is written here, so a Name must be unique in its suite
// and hold only letters, digits and underscores.
void PrintTo(const PortCase& c, std::ostream* out) {
    *out << c.Name;
}

// The part that the recorded USB sockets have in common. A case adds the way on from there:
// #USB(2) for COM17, two steps, #USB(1)#USB(4), for COM22.
const std::string Root = "PCIROOT(0)#PCI(1400)#USBROOT(0)";

class RecordedPorts : public testing::TestWithParam<PortCase> {};

TEST_P(RecordedPorts, AreNamedAsTheirDevicesSay) {
    const PortCase& c = GetParam();
    const std::vector<PresentPort> present = RecordedPresent();
    const auto port = std::find_if(present.begin(), present.end(), [&](const PresentPort& p) {
        return p.Device == c.Expected.Device;
    });
    // This has to end the test: the checks below read through the iterator, and the end iterator
    // must not be dereferenced.
    ASSERT_NE(port, present.end()) << c.Expected.Device << " is not among the ports present";
    // Empty for every recorded port, so it is compared with a literal; the second value of
    // Expected is not looked at.
    EXPECT_EQ(port->ById, "");
    EXPECT_EQ(port->Description, c.Expected.Description);
    EXPECT_EQ(port->Manufacturer, c.Expected.Manufacturer);
    EXPECT_EQ(port->SerialNumber, c.Expected.SerialNumber);
    EXPECT_EQ(port->Socket, c.Expected.Socket);
    EXPECT_EQ(port->Usb, c.Expected.Usb);
    EXPECT_EQ(port->VendorId, c.Expected.VendorId);
    EXPECT_EQ(port->ProductId, c.Expected.ProductId);
    // The manufacturer follows the description in parentheses, but is left out where it is empty,
    // as for COM1, and where the description already names it, as for COM22. With no description
    // either, COM5 gives just "Opens COM5".
    EXPECT_EQ(zivive::PortToolTip(port->Device, true, &*port), c.Tip);
}

// Vendor and product ids are text of four lower-case hexadecimal digits, so their leading zeros
// count: "0403" would not equal "403". Both are empty for a port that is not USB.
INSTANTIATE_TEST_SUITE_P(
    Windows, RecordedPorts,
    testing::Values(
        PortCase{"FtdiFt232r",
                 {"COM17", "", "FT232R USB UART", "FTDI", "A50285BI", Root + "#USB(2)", true,
                  "0403", "6001"},
                 "Opens COM17: FT232R USB UART (FTDI)"},
        PortCase{"ProlificPl2303WithoutASerialNumber",
                 {"COM18", "", "USB-Serial Controller D", "Prolific", "", Root + "#USB(1)", true,
                  "067b", "2303"},
                 "Opens COM18: USB-Serial Controller D (Prolific)"},
        PortCase{
            "Ch340SayingNothingOnTheBus",
            {"COM19", "", "USB-SERIAL CH340", "wch.cn", "", Root + "#USB(3)", true, "1a86", "7523"},
            "Opens COM19: USB-SERIAL CH340 (wch.cn)"},
        // Both ports of one module: its socket and serial number; the
        // first named by the module, the second by its interface.
        PortCase{"ModulesFirstPort",
                 {"COM20", "", "GSM Module", "Microsoft", "0123456789ABCDEF", Root + "#USB(4)",
                  true, "1e0e", "9001"},
                 "Opens COM20: GSM Module (Microsoft)"},
        PortCase{"ModulesSecondPortNotItsModem",
                 {"COM21", "", "Modem AT Port", "Microsoft", "0123456789ABCDEF", Root + "#USB(4)",
                  true, "1e0e", "9001"},
                 "Opens COM21: Modem AT Port (Microsoft)"},
        PortCase{"ThePcsOwnCom1",
                 {"COM1", "", "Communications Port", "", "", "", false, "", ""},
                 "Opens COM1: Communications Port"},
        PortCase{"NoFriendlyName",
                 {"COM22", "", "Silicon Labs CP210x USB to UART Bridge", "Silicon Labs", "0001",
                  Root + "#USB(1)#USB(4)", true, "10c4", "ea60"},
                 "Opens COM22: Silicon Labs CP210x USB to UART Bridge"},
        PortCase{"OnlyAFriendlyName",
                 {"COM23", "", "Arduino Uno", "", "75735353038351F03121", Root + "#USB(5)", true,
                  "2341", "0043"},
                 "Opens COM23: Arduino Uno"},
        PortCase{"NoDeviceKnown", {"COM5", "", "", "", "", "", false, "", ""}, "Opens COM5"}),
    testing::PrintToStringParamName());

// The order is not that of the numbers: COM5 comes last, after COM23. Comparing the whole list
// also catches a port too many or one listed twice.
TEST(RecordedPortsPresent, AreTheListedOnesInTheListsOrder) {
    std::vector<std::string> devices;
    for (const PresentPort& port : RecordedPresent()) {
        devices.push_back(port.Device);
    }
    // COM30's device is there, its port not listed yet; LPT1 is no COM port.
    EXPECT_EQ(devices, (std::vector<std::string>{"COM1", "COM17", "COM18", "COM19", "COM20",
                                                 "COM21", "COM22", "COM23", "COM5"}));
}

// Keys are the numbers read from the names, so "COM3" and "com3" both come to 3 and the first one
// keeps the place, while "\\.\COM0004" comes to 4. The other four names give no key at all, COM0
// included.
TEST(DevicesByPort, TheFirstDeviceNamingAPortIsItsAndOtherNamesNameNone) {
    const std::vector<zivive::PortDevice> devices = {
        {"COM3", {zivive::DeviceNode{"FIRST", {}, {}, {}, "first", {}, {}, {}}}},
        {"com3", {zivive::DeviceNode{"AGAIN", {}, {}, {}, "again", {}, {}, {}}}},
        {"\\\\.\\COM0004", {zivive::DeviceNode{"FOURTH", {}, {}, {}, {}, {}, {}, {}}}},
        {"LPT1", {zivive::DeviceNode{"PRINTER", {}, {}, {}, {}, {}, {}, {}}}},
        {"COM0", {zivive::DeviceNode{"NONE", {}, {}, {}, {}, {}, {}, {}}}},
        {"", {zivive::DeviceNode{"UNNAMED", {}, {}, {}, {}, {}, {}, {}}}},
        {"COM", {zivive::DeviceNode{"NO NUMBER", {}, {}, {}, {}, {}, {}, {}}}},
    };
    const auto byPort = zivive::DevicesByPort(devices);
    ASSERT_EQ(byPort.size(), 2U);
    // Checked before at(), which throws for a key that is not in the map.
    ASSERT_EQ(byPort.count(3), 1U);
    EXPECT_EQ(byPort.at(3).front().InstanceId, "FIRST");
    ASSERT_EQ(byPort.count(4), 1U);
    EXPECT_EQ(byPort.at(4).front().InstanceId, "FOURTH");
}

struct FriendlyCase {
    const char* Name;
    std::string Friendly;
    std::string Adapter;
};

void PrintTo(const FriendlyCase& c, std::ostream* out) {
    *out << c.Name;
}

class FriendlyName : public testing::TestWithParam<FriendlyCase> {};

// Only a last "(COMn)" goes, in any case of letters, along with the blanks around it: "USB-SERIAL
// CH340 (COM19)  " becomes "USB-SERIAL CH340". Digits alone may follow COM inside the parentheses,
// and one pair is taken at most, so "Bridge (COM2) (COM9)" keeps its "(COM2)".
TEST_P(FriendlyName, LosesThePortsNameItEndsIn) {
    EXPECT_EQ(zivive::WithoutPortName(GetParam().Friendly), GetParam().Adapter);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FriendlyName,
    testing::Values(
        FriendlyCase{"Port", "USB Serial Port (COM17)", "USB Serial Port"},
        FriendlyCase{"AnyCase", "Communications Port (com1)", "Communications Port"},
        FriendlyCase{"SpacesAfter", "USB-SERIAL CH340 (COM19)  ", "USB-SERIAL CH340"},
        FriendlyCase{"NoSpaceBefore", "Gadget(COM3)", "Gadget"},
        FriendlyCase{"OnlyThePortsName", "(COM7)", ""},
        FriendlyCase{"APrinterPortStays", "ECP Printer Port (LPT1)", "ECP Printer Port (LPT1)"},
        FriendlyCase{"NoNumberStays", "Modem (COM)", "Modem (COM)"},
        FriendlyCase{"MoreThanANumberStays", "Modem (COM3 and COM4)", "Modem (COM3 and COM4)"},
        FriendlyCase{"ParenthesesInsideStay", "Modem (GSM) on USB", "Modem (GSM) on USB"},
        FriendlyCase{"OnlyTheLastGoes", "Bridge (COM2) (COM9)", "Bridge (COM2)"},
        FriendlyCase{"NoneAtAll", "Standard Modem", "Standard Modem"},
        FriendlyCase{"Empty", "", ""}),
    testing::PrintToStringParamName());

} // namespace
