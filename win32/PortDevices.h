#pragma once

// The devices behind the COM ports, as SetupAPI knows them: for each COM port
// that a device of the Ports class (or a modem) names, that device and the
// devices above it in the tree, for the core's FillFromDevices.

#include "DeviceTree.h"

#include <map>
#include <vector>

namespace zivive::win32 {

// The devices SetupAPI lists that name a COM port: those offering the COM
// port interface, then those of the Ports class, then the modems, each
// device once, with the devices above it (CM_Get_Parent) and, for each, its
// instance ID, hardware IDs, location paths and information, description,
// bus-reported description, maker and friendly name.
class SetupApiDevices final : public zivive::DeviceSource {
  public:
    std::vector<zivive::PortDevice> Devices() override;
};

// COM number -> the port's device first, then its parent, and so on up to
// the tree's root (the core's DevicesByPort of SetupApiDevices). A port
// SetupAPI knows nothing of (Wine, some drivers) is not in it.
std::map<int, std::vector<zivive::DeviceNode>> PortDevices();

// PortDevices(), read again only when the COM ports Windows lists
// (`known`, as KnownPorts gives them) are not those of the last reading, or
// at the next few calls while one of them is not in it (listed a moment
// before its device says its port): a scan at every tick costs a registry
// read while nothing comes or goes.
std::map<int, std::vector<zivive::DeviceNode>> PortDevicesFor(const std::vector<int>& known);

} // namespace zivive::win32
