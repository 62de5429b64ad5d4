#include "PortDevices.h"

#include "Text.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <devpropdef.h>
#include <setupapi.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace zivive::win32 {

namespace {

// The device classes of serial ports and modems, the interface every COM
// port's device offers, and what a device says it is on its bus.
constexpr GUID PortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID ModemClass = {
    0x4d36e96d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID ComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
constexpr DEVPROPKEY BusReportedDeviceDesc = {
    {0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}}, 4};

// A device's levels above the port, at most: a few hubs deep, and an end
// however the tree is made.
constexpr int MaxDepth = 16;

// Readings again of the same list of ports for a port SetupAPI did not know.
constexpr int MaxRereads = 4;

// Texts of a REG_SZ or REG_MULTI_SZ as the system gives it (UTF-16).
std::vector<std::string> Texts(const std::vector<wchar_t>& data) {
    std::vector<std::string> texts;
    std::wstring text;
    for (const wchar_t c : data) {
        if (c == L'\0') {
            if (!text.empty()) {
                texts.push_back(Narrow(text));
            }
            text.clear();
        } else {
            text += c;
        }
    }
    if (!text.empty()) {
        texts.push_back(Narrow(text));
    }
    return texts;
}

std::vector<std::string> Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD type = 0;
    DWORD needed = 0;
    ::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &needed);
    if (needed == 0 || (type != REG_SZ && type != REG_MULTI_SZ)) {
        return {};
    }
    std::vector<wchar_t> data(needed / sizeof(wchar_t) + 1, L'\0');
    if (!::SetupDiGetDeviceRegistryPropertyW(
            set, &device, property, &type, reinterpret_cast<BYTE*>(data.data()),
            static_cast<DWORD>(data.size() * sizeof(wchar_t)), nullptr)) {
        return {};
    }
    return Texts(data);
}

std::string First(const std::vector<std::string>& texts) {
    return texts.empty() ? std::string() : texts.front();
}

std::string BusDescription(HDEVINFO set, SP_DEVINFO_DATA& device) {
    DEVPROPTYPE type = 0;
    DWORD needed = 0;
    ::SetupDiGetDevicePropertyW(set, &device, &BusReportedDeviceDesc, &type, nullptr, 0, &needed,
                                0);
    if (needed == 0 || type != DEVPROP_TYPE_STRING) {
        return {};
    }
    std::vector<wchar_t> data(needed / sizeof(wchar_t) + 1, L'\0');
    if (!::SetupDiGetDevicePropertyW(
            set, &device, &BusReportedDeviceDesc, &type, reinterpret_cast<BYTE*>(data.data()),
            static_cast<DWORD>(data.size() * sizeof(wchar_t)), nullptr, 0)) {
        return {};
    }
    return First(Texts(data));
}

std::string InstanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
    DWORD needed = 0;
    ::SetupDiGetDeviceInstanceIdW(set, &device, nullptr, 0, &needed);
    if (needed == 0) {
        return {};
    }
    std::vector<wchar_t> id(needed + 1, L'\0');
    if (!::SetupDiGetDeviceInstanceIdW(set, &device, id.data(), static_cast<DWORD>(id.size()),
                                       nullptr)) {
        return {};
    }
    return First(Texts(id));
}

DeviceNode Node(HDEVINFO set, SP_DEVINFO_DATA& device) {
    DeviceNode node;
    node.InstanceId = InstanceId(set, device);
    node.HardwareIds = Property(set, device, SPDRP_HARDWAREID);
    node.LocationPaths = Property(set, device, SPDRP_LOCATION_PATHS);
    node.LocationInformation = First(Property(set, device, SPDRP_LOCATION_INFORMATION));
    node.Description = First(Property(set, device, SPDRP_DEVICEDESC));
    node.BusDescription = BusDescription(set, device);
    node.Manufacturer = First(Property(set, device, SPDRP_MFG));
    node.FriendlyName = First(Property(set, device, SPDRP_FRIENDLYNAME));
    return node;
}

// The COM port a device names in its registry key, as written there: a
// port's PortName, a modem's AttachedTo; empty when it names none.
std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
    const HKEY key =
        ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::string name;
    for (const wchar_t* value : {L"PortName", L"AttachedTo"}) {
        wchar_t data[64] = {};
        DWORD size = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        if (::RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ && data[0] != L'\0') {
            name = Narrow(data);
            break;
        }
    }
    ::RegCloseKey(key);
    return name;
}

// The devices above `device`, its parent first.
std::vector<DeviceNode> Ancestors(DEVINST device) {
    std::vector<DeviceNode> nodes;
    const HDEVINFO set = ::SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        return nodes;
    }
    DEVINST at = device;
    for (int depth = 0; depth < MaxDepth; ++depth) {
        DEVINST parent = 0;
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (::CM_Get_Parent(&parent, at, 0) != CR_SUCCESS ||
            ::CM_Get_Device_IDW(parent, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
            break;
        }
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof data;
        if (!::SetupDiOpenDeviceInfoW(set, id, nullptr, 0, &data)) {
            DeviceNode bare;
            bare.InstanceId = Narrow(id);
            nodes.push_back(std::move(bare));
        } else {
            nodes.push_back(Node(set, data));
        }
        at = parent;
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return nodes;
}

void AddDevicesOf(const GUID& guid, DWORD flags, std::set<std::string>& seen,
                  std::vector<PortDevice>& devices) {
    const HDEVINFO set = ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | flags);
    if (set == INVALID_HANDLE_VALUE) {
        return;
    }
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!::SetupDiEnumDeviceInfo(set, index, &device)) {
            break;
        }
        std::string portName = PortNameOf(set, device);
        if (portName.empty()) {
            continue;
        }
        DeviceNode own = Node(set, device);
        if (!seen.insert(own.InstanceId).second) {
            continue;
        }
        std::vector<DeviceNode> chain = {std::move(own)};
        for (DeviceNode& above : Ancestors(device.DevInst)) {
            chain.push_back(std::move(above));
        }
        devices.push_back(PortDevice{std::move(portName), std::move(chain)});
    }
    ::SetupDiDestroyDeviceInfoList(set);
}

} // namespace

std::vector<PortDevice> SetupApiDevices::Devices() {
    std::vector<PortDevice> devices;
    std::set<std::string> seen;
    AddDevicesOf(ComPortInterface, DIGCF_DEVICEINTERFACE, seen, devices);
    AddDevicesOf(PortsClass, 0, seen, devices);
    AddDevicesOf(ModemClass, 0, seen, devices);
    return devices;
}

std::map<int, std::vector<DeviceNode>> PortDevices() {
    SetupApiDevices source;
    return DevicesByPort(source.Devices());
}

std::map<int, std::vector<DeviceNode>> PortDevicesFor(const std::vector<int>& known) {
    static std::mutex mutex;
    static std::optional<std::vector<int>> readFor;
    static std::map<int, std::vector<DeviceNode>> devices;
    static int rereads = 0;
    const std::lock_guard lock(mutex);
    const bool unknown = std::any_of(known.begin(), known.end(),
                                     [&](int number) { return devices.count(number) == 0; });
    if (!readFor || *readFor != known) {
        devices = PortDevices();
        readFor = known;
        rereads = 0;
    } else if (unknown && rereads < MaxRereads) {
        // A port may be listed a moment before its device says which port
        // it is: asked again at the next few scans, no more (Wine's ports
        // are never known).
        devices = PortDevices();
        ++rereads;
    }
    return devices;
}

} // namespace zivive::win32
