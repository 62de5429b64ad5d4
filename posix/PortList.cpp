#include "PortList.h"

#include "OwnTerminal.h"

#include <algorithm>
#include <dirent.h>
#include <libudev.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <utility>

namespace zivive::posix {

namespace {

struct UdevFree {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T> using Udev = std::unique_ptr<T, UdevFree>;

std::string Text(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

// The database's name where udev has one, else the device's own with its
// underscores (udev's stand-in for spaces) shown as spaces.
std::string Name(udev_device* device, const char* fromDatabase, const char* own) {
    if (const char* name = udev_device_get_property_value(device, fromDatabase)) {
        return name;
    }
    std::string name = Text(udev_device_get_property_value(device, own));
    std::replace(name.begin(), name.end(), '_', ' ');
    return name;
}

// The device's link in `folder` ("/dev/serial/by-id/"), the first by name;
// empty: none. udev's by-path links name the USB socket the adapter is
// plugged into (its ID_PATH).
std::string FirstLinkIn(udev_device* device, std::string_view folder) {
    std::string found;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_device_get_devlinks_list_entry(device)) {
        const std::string link = Text(udev_list_entry_get_name(entry));
        if (link.starts_with(folder) && (found.empty() || link < found)) {
            found = link;
        }
    }
    return found;
}

std::string Property(udev_device* device, const char* name) {
    return Text(udev_device_get_property_value(device, name));
}

// A line with hardware behind it: a parent device (pseudo-terminals and
// virtual consoles have none), and for a PC's own 8250-style port a UART
// that answered when the kernel probed it (the kernel lists ttyS0..3
// whether or not there is one, with type 0 where none answered).
bool HasHardware(udev_device* device) {
    if (udev_device_get_parent(device) == nullptr) {
        return false;
    }
    const char* type = udev_device_get_sysattr_value(device, "type");
    return type == nullptr || std::string_view(type) != "0";
}

struct FolderClose {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

} // namespace

std::vector<std::string> PortCandidates(std::string_view sysClassTty) {
    std::vector<std::string> candidates;
    const std::string root(sysClassTty);
    const std::unique_ptr<DIR, FolderClose> folder(::opendir(root.c_str()));
    if (!folder) {
        return candidates;
    }
    // The kernel links a tty's `device` to its parent device, and only a tty
    // with a parent has one: the same test as udev's parent in HasHardware,
    // made with one stat instead of udev reading the tty's uevent, its
    // properties and its database entry. A link leading nowhere, or a
    // `device` that is no folder, is no device.
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.front() == '.') {
            continue;
        }
        struct stat device {};
        const std::string link = std::string(name) + "/device";
        if (::fstatat(::dirfd(folder.get()), link.c_str(), &device, 0) == 0 &&
            S_ISDIR(device.st_mode)) {
            candidates.push_back(root + "/" + std::string(name));
        }
    }
    std::sort(candidates.begin(), candidates.end());
    return candidates;
}

std::vector<PresentPort> PresentPorts() {
    std::vector<PresentPort> ports;
    const std::vector<std::string> candidates = PortCandidates("/sys/class/tty");
    if (candidates.empty()) {
        return ports;
    }
    const Udev<udev> context(udev_new());
    if (!context) {
        return ports;
    }
    for (const std::string& candidate : candidates) {
        const Udev<udev_device> device(
            udev_device_new_from_syspath(context.get(), candidate.c_str()));
        if (!device || !HasHardware(device.get())) {
            continue;
        }
        const char* node = udev_device_get_devnode(device.get());
        // The system console (a serial console such as ttyS0) is no port to program through.
        if (node == nullptr || IsSystemConsole(udev_device_get_devnum(device.get()))) {
            continue;
        }
        PresentPort port{node,
                         FirstLinkIn(device.get(), "/dev/serial/by-id/"),
                         Name(device.get(), "ID_MODEL_FROM_DATABASE", "ID_MODEL"),
                         Name(device.get(), "ID_VENDOR_FROM_DATABASE", "ID_VENDOR"),
                         Text(udev_device_get_property_value(device.get(), "ID_SERIAL_SHORT")),
                         FirstLinkIn(device.get(), "/dev/serial/by-path/"),
                         Property(device.get(), "ID_BUS") == "usb",
                         Property(device.get(), "ID_VENDOR_ID"),
                         Property(device.get(), "ID_MODEL_ID")};
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(),
              [](const PresentPort& a, const PresentPort& b) { return a.Device < b.Device; });
    return ports;
}

} // namespace zivive::posix
