/*
 * Turns the texts of a port's device chain into the facts of a PresentPort. DevicesByPort keys the
 * chains by COM number, PresentComPorts looks each listed number up there, and FillFromDevices
 * picks the facts from the chain it finds. Those picks rest on matching parts of ID strings, which
 * UsbIdsOf and IsUsbDevice do without regard to case. No state is kept between calls, but the
 * order within a chain matters: the port's own device must come first and its parents after it.
 */
#include "DeviceTree.h"

#include "PortMap.h"

#include <algorithm>
#include <cctype>

namespace zivive {

namespace {

// The cast comes first because toupper is undefined for a negative char, which a byte from 0x80 up
// may be.
char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool IsHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view TrimmedEnd(std::string_view text) {
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Only `text` is raised to capitals, so `start` must be written in capitals: "MI_" matches
// "mi_02", while "mi_" would match nothing.
bool StartsWith(std::string_view text, std::string_view start) {
    if (text.size() < start.size()) {
        return false;
    }
    for (std::size_t i = 0; i < start.size(); ++i) {
        if (Upper(text[i]) != start[i]) {
            return false;
        }
    }
    return true;
}

// The four hex digits after `tag` ("VID_") where it begins a part of `id`.
std::optional<std::string> Field(std::string_view id, std::string_view tag) {
    // The bound leaves room for the tag and four digits, so the substr below is never short. In
    // "VID_0403&PID_6001" the tag "PID_" is found at 9, and 9 + 4 + 4 is just the size, 17.
    for (std::size_t at = 0; at + tag.size() + 4 <= id.size(); ++at) {
        const bool partStart =
            at == 0 || id[at - 1] == '\\' || id[at - 1] == '&' || id[at - 1] == '+';
        if (!partStart || !StartsWith(id.substr(at), tag)) {
            continue;
        }
        const std::string_view digits = id.substr(at + tag.size(), 4);
        const std::size_t end = at + tag.size() + 4;
        // The digits must end their part too: "VID_04031" gives nothing, rather than its first
        // four digits.
        const bool whole = end == id.size() || id[end] == '\\' || id[end] == '&' || id[end] == '+';
        if (whole && std::all_of(digits.begin(), digits.end(), IsHex)) {
            std::string field(digits);
            std::transform(field.begin(), field.end(), field.begin(), Lower);
            return field;
        }
    }
    return std::nullopt;
}

// Looks only at how a part begins, so "MI_" finds "MI_02". Unlike in Field, a '+' does not start a
// part here.
bool HasPart(std::string_view id, std::string_view part) {
    for (std::size_t at = 0; at + part.size() <= id.size(); ++at) {
        if ((at == 0 || id[at - 1] == '&' || id[at - 1] == '\\') &&
            StartsWith(id.substr(at), part)) {
            return true;
        }
    }
    return false;
}

// The ids a device names of itself: its instance ID, then its hardware IDs.
std::optional<UsbIds> IdsOfNode(const DeviceNode& node) {
    if (std::optional<UsbIds> ids = UsbIdsOf(node.InstanceId)) {
        return ids;
    }
    for (const std::string& id : node.HardwareIds) {
        if (std::optional<UsbIds> ids = UsbIdsOf(id)) {
            return ids;
        }
    }
    return std::nullopt;
}

// Windows' "(Standard port types)" and the like name no maker.
std::string Maker(const std::string& manufacturer) {
    return !manufacturer.empty() && manufacturer.front() == '(' ? std::string() : manufacturer;
}

} // namespace

// For "USB Serial Port (COM17)" the bracket is at 16 of 23 characters, so `inside` is the 5
// characters "COM17". A name that does not match is returned as given, trailing spaces included.
std::string WithoutPortName(std::string_view friendlyName) {
    const std::string_view name = TrimmedEnd(friendlyName);
    const std::size_t open = name.rfind('(');
    if (name.empty() || name.back() != ')' || open == std::string_view::npos) {
        return std::string(friendlyName);
    }
    const std::string_view inside = name.substr(open + 1, name.size() - open - 2);
    // More than three characters means at least one digit, so a name ending in "(COM)" is kept
    // whole.
    const bool portName = inside.size() > 3 && StartsWith(inside, "COM") &&
                          std::all_of(inside.begin() + 3, inside.end(), IsDigit);
    return portName ? std::string(TrimmedEnd(name.substr(0, open))) : std::string(friendlyName);
}

std::map<int, std::vector<DeviceNode>> DevicesByPort(const std::vector<PortDevice>& devices) {
    std::map<int, std::vector<DeviceNode>> ports;
    for (const PortDevice& device : devices) {
        // Read as every other COM port's name is read.
        if (const std::optional<int> number = ComNumber(device.PortName); number && *number > 0) {
            // emplace leaves an existing entry alone, which is what makes the first device that
            // names a port win.
            ports.emplace(*number, device.Chain);
        }
    }
    return ports;
}

std::vector<PresentPort> PresentComPorts(const std::vector<int>& listed,
                                         const std::map<int, std::vector<DeviceNode>>& devices) {
    std::vector<PresentPort> ports;
    for (const int number : listed) {
        // The braces fill PresentPort by position, so a change to the order of its members must be
        // matched here.
        PresentPort port{"COM" + std::to_string(number), {}, {}, {}, {}, {}, false, {}, {}};
        // A listed port without a device still gets its entry, with just the name; a device whose
        // number is not listed gets none.
        if (const auto found = devices.find(number); found != devices.end()) {
            FillFromDevices(port, found->second);
        }
        ports.push_back(std::move(port));
    }
    return ports;
}

std::optional<UsbIds> UsbIdsOf(std::string_view id) {
    std::optional<std::string> vendor = Field(id, "VID_");
    std::optional<std::string> product = Field(id, "PID_");
    if (!vendor || !product) {
        return std::nullopt;
    }
    return UsbIds{std::move(*vendor), std::move(*product)};
}

// "USB\VID_0403&PID_6001\A50285BI" has its last backslash at 21, so the 17 characters from 4 on
// are searched for the IDs. The last part stays out of that search, so a serial number cannot pass
// for an ID.
bool IsUsbDevice(std::string_view instanceId) {
    if (!StartsWith(instanceId, "USB\\")) {
        return false;
    }
    const std::size_t last = instanceId.rfind('\\');
    // With a single backslash `last` is 3 and last - 4 would wrap round to a huge length, hence
    // the 0.
    const std::string_view ids = instanceId.substr(4, last == 3 ? 0 : last - 4);
    return last > 4 && UsbIdsOf(ids) && !HasPart(ids, "MI_");
}

std::string SerialNumberOf(std::string_view instanceId) {
    if (!IsUsbDevice(instanceId)) {
        return {};
    }
    const std::string_view serial = instanceId.substr(instanceId.rfind('\\') + 1);
    return serial.find('&') != std::string_view::npos ? std::string() : std::string(serial);
}

std::string SocketOf(const std::vector<std::string>& locationPaths) {
    for (const std::string& path : locationPaths) {
        std::string upper = path;
        std::transform(upper.begin(), upper.end(), upper.begin(), Upper);
        // The bracket belongs to the search text: without it "#USBROOT(0)" would match as well.
        // The search runs on the capitals, but the path is returned as written.
        if (upper.find("#USB(") != std::string::npos) {
            return path;
        }
    }
    return locationPaths.empty() ? std::string() : locationPaths.front();
}

void FillFromDevices(PresentPort& port, const std::vector<DeviceNode>& chain) {
    if (chain.empty()) {
        return;
    }
    const DeviceNode& own = chain.front();
    // The search goes upward from the port, so the nearest USB device wins and a hub further up is
    // not taken for the adapter.
    const auto adapter = std::find_if(chain.begin(), chain.end(), [](const DeviceNode& node) {
        return IsUsbDevice(node.InstanceId);
    });
    std::optional<UsbIds> ids;
    if (adapter != chain.end()) {
        ids = UsbIdsOf(adapter->InstanceId);
    }
    // Runs only when no adapter was found, as an adapter's instance ID always yields a pair. A
    // lone "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000" thus still gives 0403 and 6001, but no
    // serial number or socket.
    for (auto node = chain.begin(); !ids && node != chain.end(); ++node) {
        ids = IdsOfNode(*node);
    }
    port.Usb = adapter != chain.end() || ids.has_value();
    if (ids) {
        port.VendorId = ids->VendorId;
        port.ProductId = ids->ProductId;
    }
    if (adapter != chain.end()) {
        port.SerialNumber = SerialNumberOf(adapter->InstanceId);
        port.Socket = SocketOf(adapter->LocationPaths);
        if (port.Socket.empty()) {
            port.Socket = adapter->LocationInformation;
        }
    }
    // Without an adapter only the port's own device is asked, so that a parent's description is
    // not taken for the port's. The early return on an empty chain keeps begin() + 1 valid.
    const auto last = adapter != chain.end() ? adapter + 1 : chain.begin() + 1;
    for (auto node = chain.begin(); port.Description.empty() && node != last; ++node) {
        port.Description = node->BusDescription;
    }
    if (port.Description.empty()) {
        port.Description = own.Description;
    }
    if (port.Description.empty()) {
        port.Description = WithoutPortName(own.FriendlyName);
    }
    port.Manufacturer = Maker(own.Manufacturer);
}

} // namespace zivive
