// A serial port's facts read from what Windows' device tree says of the port
// and the devices above it: the socket, serial number, vendor and product of
// the USB adapter it is on, or none for the PC's own ports.

#include "DeviceTree.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using zivive::DeviceNode;
using zivive::PresentPort;

// The location path of one socket, port 2 of the root hub. Chains and expected results share this
// constant, so a case fails if the path is altered on its way.
const std::string RootPort = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)";

// The USB host controller and the root hub above every adapter.
const DeviceNode RootHub{"USB\\ROOT_HUB30\\4&1B2C3D4E&0&0",
                         {"USB\\ROOT_HUB30"},
                         {"PCIROOT(0)#PCI(1400)#USBROOT(0)"},
                         {},
                         "USB Root Hub (USB 3.0)",
                         {},
                         "(Standard USB HUBs)"};
// Stands at the end of a chain, where it must add nothing: its ID has VEN_ and DEV_ instead of
// VID_ and PID_, and its location path stops before any USB port. The cases that end in it still
// expect the adapter's own values.
const DeviceNode Controller{"PCI\\VEN_8086&DEV_A36D&SUBSYS_85F91043&REV_10\\3&11583659&0&A0",
                            {"PCI\\VEN_8086&DEV_A36D"},
                            {"PCIROOT(0)#PCI(1400)"},
                            "PCI bus 0, device 20, function 0",
                            "USB 3.1 eXtensible Host Controller",
                            {},
                            "Generic USB xHCI Host Controller"};

// The cases fill a DeviceNode in the order instance ID, hardware IDs, location paths, location
// information, the driver's description, the device's own description, manufacturer.
struct TreeCase {
    const char* Name;
    // The devices above it follow, nearest first. The chain may stop early, and an empty one
    // stands for a port of which nothing is known.
    std::vector<DeviceNode> Chain; // the port's device first
    // Filled in the order Device, ById, Description, Manufacturer, SerialNumber, Socket, Usb,
    // VendorId, ProductId. The test compares the first two with literals, so the cases leave them
    // empty.
    PresentPort Expected;          // Device "COM17" in every case
};

// PrintToStringParamName builds the test's name from this output, so a Name must be unique in its
// table and made of letters, digits and underscores.
void PrintTo(const TreeCase& c, std::ostream* out) {
    *out << c.Name;
}

class DeviceTreeFacts : public testing::TestWithParam<TreeCase> {};

TEST_P(DeviceTreeFacts, NameTheAdapterAndItsSocket) {
    const TreeCase& c = GetParam();
    // Only the name is set, so whatever else the port holds afterwards came from the chain.
    PresentPort port{"COM17", {}, {}, {}, {}, {}, false, {}, {}};
    // One port's facts may come from several nodes. In FtdiOnItsOwnDriver the first node has
    // neither a location path nor a description of the device's own, so RootPort and "FT232R USB
    // UART" can only come from the second.
    zivive::FillFromDevices(port, c.Chain);
    EXPECT_EQ(port.Device, "COM17");
    // The chain must not fill ById, not even when it has a serial number and a socket.
    EXPECT_EQ(port.ById, "");
    // The socket is that of the whole device, not of one interface: in
    // ModuleInterfaceOfACompositeDevice the port's own path ends in #USBMI(2), and RootPort
    // without that end is expected.
    EXPECT_EQ(port.Socket, c.Expected.Socket);
    // A vendor and product in a hardware ID are enough for true:
    // VCPBUS\COMPORT&VID_0403&PID_6010&MI_01 makes a USB port although its socket stays empty.
    EXPECT_EQ(port.Usb, c.Expected.Usb);
    // The ids come out in lower case: VID_1E0E gives 1e0e.
    EXPECT_EQ(port.VendorId, c.Expected.VendorId);
    EXPECT_EQ(port.ProductId, c.Expected.ProductId);
    // Taken from the USB device, not from the driver's bus above the port's name: A50285BI,
    // without the A that the FTDIBUS ID adds to it.
    EXPECT_EQ(port.SerialNumber, c.Expected.SerialNumber);
    // A description of the device's own wins over the driver's, and the node nearest the port wins
    // over those above it: "Modem AT Port", not "USB Serial Device" or "GSM Module". Where no node
    // has one, as in BehindAHub, the driver's is used.
    EXPECT_EQ(port.Description, c.Expected.Description);
    // Stays empty for the PC's own port, although its node says "(Standard port types)".
    EXPECT_EQ(port.Manufacturer, c.Expected.Manufacturer);
}

// A location path through USB ports is the first choice for the socket, even when an ACPI path is
// listed ahead of it. Without a path the location information serves, such as
// Port_#0004.Hub_#0002. An ACPI path alone gives no socket, as ThePcsOwnPort shows.
INSTANTIATE_TEST_SUITE_P(
    Windows, DeviceTreeFacts,
    testing::Values(
        // The maker's driver puts a bus of its own between the port and the USB device.
        TreeCase{"FtdiOnItsOwnDriver",
                 {DeviceNode{"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
                             {"FTDIBUS\\COMPORT&VID_0403&PID_6001"},
                             {},
                             {},
                             "USB Serial Port",
                             {},
                             "FTDI"},
                  DeviceNode{"USB\\VID_0403&PID_6001\\A50285BI",
                             {"USB\\VID_0403&PID_6001&REV_0600", "USB\\VID_0403&PID_6001"},
                             {RootPort},
                             "Port_#0002.Hub_#0001",
                             "USB Serial Converter",
                             "FT232R USB UART",
                             "FTDI"},
                  RootHub, Controller},
                 {"", "", "FT232R USB UART", "FTDI", "A50285BI", RootPort, true, "0403", "6001"}},
        // A module's own port: one interface of a composite device on
        // Windows' driver; the device above it has the serial number.
        TreeCase{
            "ModuleInterfaceOfACompositeDevice",
            {DeviceNode{"USB\\VID_1E0E&PID_9001&MI_02\\6&1A2B3C4D&0&0002",
                        {"USB\\VID_1E0E&PID_9001&REV_0318&MI_02", "USB\\VID_1E0E&PID_9001&MI_02"},
                        {RootPort + "#USBMI(2)"},
                        "0000.0014.0000.002.000.000.000.000.000",
                        "USB Serial Device",
                        "Modem AT Port",
                        "Microsoft"},
             DeviceNode{"USB\\VID_1E0E&PID_9001\\0123456789ABCDEF",
                        {"USB\\VID_1E0E&PID_9001&REV_0318"},
                        {RootPort},
                        "Port_#0002.Hub_#0001",
                        "USB Composite Device",
                        "GSM Module",
                        "(Standard USB Host Controller)"},
             RootHub, Controller},
            {"", "", "Modem AT Port", "Microsoft", "0123456789ABCDEF", RootPort, true, "1e0e",
             "9001"}},
        // Windows makes an instance ID's last part up for a device without
        // a serial number: it is no serial number.
        TreeCase{"AdapterWithoutASerialNumber",
                 {DeviceNode{"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&3",
                             {"USB\\VID_1A86&PID_7523&REV_0264"},
                             {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"},
                             "Port_#0003.Hub_#0001",
                             "USB-SERIAL CH340",
                             "USB Serial",
                             "wch.cn"},
                  RootHub},
                 {"", "", "USB Serial", "wch.cn", "", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)",
                  true, "1a86", "7523"}},
        // Behind a hub the path goes on through the hub's port.
        TreeCase{"BehindAHub",
                 {DeviceNode{"USB\\VID_10C4&PID_EA60\\0001",
                             {"USB\\VID_10C4&PID_EA60&REV_0100"},
                             {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(4)"},
                             {},
                             "Silicon Labs CP210x USB to UART Bridge",
                             {},
                             "Silicon Labs"}},
                 {"", "", "Silicon Labs CP210x USB to UART Bridge", "Silicon Labs", "0001",
                  "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(4)", true, "10c4", "ea60"}},
        // Of a firmware path and a bus path, the one through the USB ports.
        TreeCase{"TheLocationPathThroughTheUsbPorts",
                 {DeviceNode{"USB\\VID_067B&PID_2303\\8&3F0A&0&1",
                             {"USB\\VID_067B&PID_2303&REV_0300"},
                             {"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS02)", RootPort},
                             {},
                             "Prolific USB-to-Serial Comm Port",
                             {},
                             "Prolific"}},
                 {"", "", "Prolific USB-to-Serial Comm Port", "Prolific", "", RootPort, true,
                  "067b", "2303"}},
        // A driver that gives no location path: its location information.
        TreeCase{"OnlyLocationInformation",
                 {DeviceNode{"USB\\VID_0403&PID_6015\\DN01ABCD",
                             {"USB\\VID_0403&PID_6015&REV_1000"},
                             {},
                             "Port_#0004.Hub_#0002",
                             "USB Serial Port",
                             {},
                             "FTDI"}},
                 {"", "", "USB Serial Port", "FTDI", "DN01ABCD", "Port_#0004.Hub_#0002", true,
                  "0403", "6015"}},
        // A USB port whose driver hides the USB device: USB, but no socket.
        TreeCase{"VendorAndProductOnlyInTheHardwareId",
                 {DeviceNode{"VCPBUS\\PORT\\0001",
                             {"VCPBUS\\COMPORT&VID_0403&PID_6010&MI_01"},
                             {},
                             {},
                             "USB Serial Port",
                             {},
                             "FTDI"}},
                 {"", "", "USB Serial Port", "FTDI", "", "", true, "0403", "6010"}},
        // The PC's own port: not USB, no socket, whatever its location says.
        TreeCase{"ThePcsOwnPort",
                 {DeviceNode{"ACPI\\PNP0501\\1",
                             {"ACPI\\PNP0501", "*PNP0501"},
                             {"ACPI(_SB_)#ACPI(PCI0)#ACPI(LPCB)#ACPI(UAR1)"},
                             {},
                             "Communications Port",
                             {},
                             "(Standard port types)"},
                  DeviceNode{"ACPI\\PNP0A08\\0", {}, {"ACPI(_SB_)#ACPI(PCI0)"}, {}, {}, {}, {}}},
                 {"", "", "Communications Port", "", "", "", false, "", ""}},
        // A port SetupAPI knows nothing of (Wine, some drivers).
        TreeCase{"NothingKnown", {}, {"", "", "", "", "", "", false, "", ""}}),
    testing::PrintToStringParamName());

struct IdCase {
    const char* Name;
    std::string Id;
    std::string Vendor; // empty: no ids
    std::string Product;
};

void PrintTo(const IdCase& c, std::ostream* out) {
    *out << c.Name;
}

class UsbIdsOfId : public testing::TestWithParam<IdCase> {};

// Vendor and product are found as a pair or not at all: USB\VID_0403 without a PID gives no
// result.
TEST_P(UsbIdsOfId, ReadsFourHexDigitsEach) {
    const IdCase& c = GetParam();
    const auto ids = zivive::UsbIdsOf(c.Id);
    if (c.Vendor.empty()) {
        // The message is evaluated only when the check fails, which is when ids has a value, so an
        // empty result is not dereferenced here.
        EXPECT_FALSE(ids.has_value()) << ids->VendorId << ":" << ids->ProductId;
        return;
    }
    // An ASSERT, because the lines below look into ids and must not run without a value.
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(ids->VendorId, c.Vendor);
    EXPECT_EQ(ids->ProductId, c.Product);
}

// An id has exactly four hex digits: VID_04030 is refused, not cut to 0403, and VID_403 is not
// padded. VID_ must begin a part, so XVID_ does not count. Upper or lower case makes no
// difference, nor does & or + between the parts.
INSTANTIATE_TEST_SUITE_P(
    Ids, UsbIdsOfId,
    testing::Values(IdCase{"HardwareId", "USB\\VID_0403&PID_6001&REV_0600", "0403", "6001"},
                    IdCase{"LowerCase", "usb\\vid_10c4&pid_ea60", "10c4", "ea60"},
                    IdCase{"PlusBetweenParts", "FTDIBUS\\VID_0403+PID_6015+DN01ABCDA\\0000", "0403",
                           "6015"},
                    IdCase{"NotHex", "USB\\VID_04G3&PID_6001", "", ""},
                    IdCase{"ThreeDigits", "USB\\VID_403&PID_6001", "", ""},
                    IdCase{"FiveDigits", "USB\\VID_04030&PID_6001", "", ""},
                    IdCase{"NoProduct", "USB\\VID_0403", "", ""},
                    IdCase{"InsideAWord", "USB\\XVID_0403&PID_6001", "", ""},
                    IdCase{"NoIds", "ACPI\\PNP0501\\1", "", ""}),
    testing::PrintToStringParamName());

struct SerialCase {
    const char* Name;
    std::string InstanceId;
    // Empty where the ID holds no serial number that came from the device.
    std::string Serial;
};

void PrintTo(const SerialCase& c, std::ostream* out) {
    *out << c.Name;
}

class SerialNumberOfInstance : public testing::TestWithParam<SerialCase> {};

// SerialNumberOf gets the instance ID alone, without the chain, so its verdict has to rest on that
// text.
TEST_P(SerialNumberOfInstance, IsTheLastPartTheDeviceGave) {
    EXPECT_EQ(zivive::SerialNumberOf(GetParam().InstanceId), GetParam().Serial);
}

// The part after the second backslash counts only for a USB device as a whole. An & in it marks a
// value made up by Windows, so 5&2A3B4C5D&0&3 gives nothing. MI_02 marks an interface, whose 0000
// is dropped even without an &, and an ID that begins with FTDIBUS is not a USB device's.
INSTANTIATE_TEST_SUITE_P(
    Ids, SerialNumberOfInstance,
    testing::Values(SerialCase{"UsbDevice", "USB\\VID_0403&PID_6001\\A50285BI", "A50285BI"},
                    SerialCase{"MadeUpByWindows", "USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&3", ""},
                    SerialCase{"InterfaceOfACompositeDevice",
                               "USB\\VID_1E0E&PID_9001&MI_02\\6&1A2B3C4D&0&0002", ""},
                    SerialCase{"InterfaceWithAPlainLastPart", "USB\\VID_1E0E&PID_9001&MI_02\\0000",
                               ""},
                    SerialCase{"NotUsb", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", ""},
                    SerialCase{"NoLastPart", "USB\\VID_0403&PID_6001", ""},
                    SerialCase{"Empty", "", ""}),
    testing::PrintToStringParamName());

} // namespace
