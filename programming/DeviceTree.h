#pragma once

// What Windows' device tree says of a serial port, read into the port's facts.
// The Windows shell walks from the port's device up through its parents with
// SetupAPI and hands each device's words over as they are; the rules that
// make an adapter's socket, serial number, vendor and product of them are
// here, in standard C++, so that they are tested without Windows.

#include "PortFacts.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivive {

// One device of the tree, as SetupAPI gives it; any of the texts may be empty.
struct DeviceNode {
    // Its device instance ID: "USB\VID_0403&PID_6001\A50285BI",
    // "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000", "ACPI\PNP0501\1".
    std::string InstanceId;
    // Its hardware IDs: "USB\VID_0403&PID_6001&REV_0600", "FTDIBUS\COMPORT&VID_0403&PID_6001".
    std::vector<std::string> HardwareIds;
    // Its location paths: "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)".
    std::vector<std::string> LocationPaths;
    // Its location information, where it has no location path: "Port_#0002.Hub_#0001".
    std::string LocationInformation;
    // Its description from the driver ("USB Serial Port"), what the device
    // itself says it is ("FT232R USB UART"), and the driver's maker ("FTDI").
    std::string Description;
    std::string BusDescription;
    std::string Manufacturer;
    // The name Device Manager lists it by, which for a port ends in the
    // port's name: "USB Serial Port (COM17)".
    std::string FriendlyName{};
};

// A device that names a COM port in its device key, as the system lists it:
// the name there (a port's PortName, a modem's AttachedTo: "COM17", as
// written), the device itself first in `Chain`, then its parent, and so on
// up the tree.
struct PortDevice {
    std::string PortName;
    std::vector<DeviceNode> Chain;
};

// Where the devices behind the COM ports come from: SetupAPI on Windows
// (the devices of the Ports class, the modems and those offering the COM
// port interface), a recorded table in the tests.
class DeviceSource {
  public:
    virtual ~DeviceSource() = default;
    // Every such device present, in the order the system lists them.
    virtual std::vector<PortDevice> Devices() = 0;
};

// The devices of `devices` by their COM port's number: the first that names
// a port is its device; a name that is no COM port ("LPT1", "COM0", empty)
// names none.
std::map<int, std::vector<DeviceNode>> DevicesByPort(const std::vector<PortDevice>& devices);

// The ports present: a PresentPort "COMn" for each COM port the system lists
// (`listed`, in that order), its facts filled from the device that names it
// in `devices` (FillFromDevices), where one does.
std::vector<PresentPort> PresentComPorts(const std::vector<int>& listed,
                                         const std::map<int, std::vector<DeviceNode>>& devices);

// A device's friendly name without the port's name it ends in: "USB Serial
// Port" of "USB Serial Port (COM17)"; as it is when it ends in none.
std::string WithoutPortName(std::string_view friendlyName);

// The USB vendor and product an ID names ("VID_0403&PID_6001", with '&',
// '+' or '\' between its parts, any case), as four lower-case hex digits
// each; nothing when it names no such pair.
struct UsbIds {
    std::string VendorId;
    std::string ProductId;
};
std::optional<UsbIds> UsbIdsOf(std::string_view id);

// Whether an instance ID is that of a USB device itself ("USB\VID_..&PID_..\.."),
// not of one interface of a composite device ("..&MI_02\..").
bool IsUsbDevice(std::string_view instanceId);

// The serial number in a USB device's instance ID: its last part, when the
// device gave one. Windows makes the part up for a device that has none,
// and that one holds a '&' ("5&2A3B4C5D&0&3"): empty then, and for an ID
// that is no USB device's.
std::string SerialNumberOf(std::string_view instanceId);

// The socket among a USB device's location paths: the first that goes
// through USB ports ("...#USBROOT(0)#USB(2)"), else the first; empty when
// there is none.
std::string SocketOf(const std::vector<std::string>& locationPaths);

// Fills `port`'s facts from `chain`: the port's own device first, then its
// parent, and so on up the tree; an empty chain (a port SetupAPI knows
// nothing of, as under Wine) leaves them empty. The adapter is the first USB
// device of the chain: its location path (else its location information) is
// the socket, its instance ID gives the serial number, vendor and product.
// A port with no USB device or USB ID in its chain is the PC's own: no
// socket. The description is the first the devices up to the adapter say
// themselves, else the port's driver's, else the port's friendly name
// without its "(COM17)"; the maker the port's driver's, where it names one
// ("(Standard port types)" names none).
void FillFromDevices(PresentPort& port, const std::vector<DeviceNode>& chain);

} // namespace zivive
