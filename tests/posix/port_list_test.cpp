// The ports present, as udev lists them. No hardware is needed: whatever is
// listed must exist, and a pseudo-terminal is no port. Which ttys are handed
// to udev at all is chosen on a /sys of the test's own.

#include "PortList.h"
#include "Pty.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <libudev.h>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(PortList, ListsOnlyDevicesThatExistAndNoPseudoTerminal) {
    Pty pty;
    ASSERT_TRUE(pty.IsValid());
    const std::vector<zivive::PresentPort> ports = zivive::posix::PresentPorts();
    for (const zivive::PresentPort& port : ports) {
        SCOPED_TRACE(port.Device);
        EXPECT_TRUE(std::filesystem::is_character_file(port.Device));
        EXPECT_NE(port.Device, pty.Path());
        if (!port.ById.empty()) {
            EXPECT_EQ(std::filesystem::canonical(port.ById),
                      std::filesystem::canonical(port.Device));
        }
    }
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(),
                               [](const auto& a, const auto& b) { return a.Device < b.Device; }));
}

// How a tty of the fake /sys is laid out. As in the kernel's, class/tty/NAME
// is a link to the tty's folder under devices/, and a tty with a parent
// device has a `device` link to it.
enum class Layout {
    Virtual,          // devices/virtual/tty/NAME, no `device` link
    OnDevice,         // devices/DEVICE/tty/NAME with `device` -> ../..
    DeviceGone,       // `device` is a link to a folder that is not there
    DeviceIsFile,     // `device` is a plain file
    ClassLinkNowhere, // class/tty/NAME itself leads nowhere
    ClassFolder,      // class/tty/NAME is a folder of its own with a `device` link
};

void Make(const std::string& sys, const std::string& name, Layout layout,
          const std::string& parent) {
    const std::string classLink = sys + "/class/tty/" + name;
    if (layout == Layout::ClassLinkNowhere) {
        fs::create_symlink("../../devices/virtual/tty/" + name, classLink);
        return;
    }
    if (layout == Layout::ClassFolder) {
        fs::create_directories(sys + "/devices/" + parent);
        fs::create_directories(classLink);
        fs::create_directory_symlink("../../../devices/" + parent, classLink + "/device");
        return;
    }
    const std::string home = layout == Layout::Virtual ? "virtual" : parent;
    const std::string folder = sys + "/devices/" + home + "/tty/" + name;
    fs::create_directories(folder);
    std::ofstream(folder + "/uevent") << "MAJOR=4\nMINOR=64\nDEVNAME=" << name << "\n";
    // class/tty/NAME -> ../../devices/HOME/tty/NAME
    fs::create_directory_symlink("../../devices/" + home + "/tty/" + name, classLink);
    switch (layout) {
    case Layout::OnDevice:
        fs::create_directory_symlink("../..", folder + "/device");
        break;
    case Layout::DeviceGone:
        fs::create_directory_symlink("../../gone", folder + "/device");
        break;
    case Layout::DeviceIsFile:
        std::ofstream(folder + "/device") << "";
        break;
    default:
        break;
    }
}

TEST(PortCandidates, OnlyTtysWithADeviceBehindThemAreHandedToUdev) {
    const struct {
        const char* Name;
        Layout How;
        const char* Parent; // the device under devices/, for a tty on one
        bool Kept;
    } rows[] = {
        {"ttyp0", Layout::Virtual, "", false}, // an old-style pseudo-terminal
        {"ptmx", Layout::Virtual, "", false},
        {"console", Layout::Virtual, "", false},
        {"tty", Layout::Virtual, "", false},
        {"tty0", Layout::Virtual, "", false}, // the virtual consoles
        {"tty63", Layout::Virtual, "", false},
        {"ttyS0", Layout::OnDevice, "pnp0/00:05", true}, // a PC's own port
        {"ttyS1", Layout::OnDevice, "platform/serial8250", true},
        {"ttyUSB0", Layout::OnDevice, "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0", true},
        {"ttyACM0", Layout::OnDevice, "pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.1", true},
        {"ttyAMA0", Layout::ClassFolder, "platform/fe201000.serial", true},
        {"ttyUSB1", Layout::DeviceGone, "pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/ttyUSB1",
         false}, // its adapter pulled out while the look runs
        {"ttyS2", Layout::DeviceIsFile, "pnp0/00:06", false},
        {"ttyS3", Layout::ClassLinkNowhere, "", false},
    };
    const TempFolder sys("zivive-sys");
    ASSERT_FALSE(sys.Path().empty());
    fs::create_directories(sys.Path() + "/class/tty");
    std::vector<std::string> expected;
    for (const auto& row : rows) {
        Make(sys.Path(), row.Name, row.How, row.Parent);
        if (row.Kept) {
            expected.push_back(sys.Path() + "/class/tty/" + row.Name);
        }
    }
    std::sort(expected.begin(), expected.end());
    const std::vector<std::string> candidates =
        zivive::posix::PortCandidates(sys.Path() + "/class/tty");
    EXPECT_EQ(candidates, expected);
    for (const auto& row : rows) {
        const std::string path = sys.Path() + "/class/tty/" + row.Name;
        EXPECT_EQ(std::find(candidates.begin(), candidates.end(), path) != candidates.end(),
                  row.Kept)
            << row.Name;
    }
}

TEST(PortCandidates, NoneWhereTheFolderIsMissingOrEmpty) {
    const TempFolder sys("zivive-sys");
    ASSERT_FALSE(sys.Path().empty());
    EXPECT_TRUE(zivive::posix::PortCandidates(sys.Path() + "/class/tty").empty());
    fs::create_directories(sys.Path() + "/class/tty");
    EXPECT_TRUE(zivive::posix::PortCandidates(sys.Path() + "/class/tty").empty());
}

// On this machine's own /sys: the ttys passed over are exactly those to which
// udev gives no parent device, so that no port udev would list is lost.
TEST(PortCandidates, AreTheTtysUdevGivesAParent) {
    struct UdevFree {
        void operator()(udev* u) const { udev_unref(u); }
        void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
        void operator()(udev_device* d) const { udev_device_unref(d); }
    };
    const std::unique_ptr<udev, UdevFree> context(udev_new());
    ASSERT_TRUE(context);
    const std::unique_ptr<udev_enumerate, UdevFree> list(udev_enumerate_new(context.get()));
    ASSERT_TRUE(list);
    ASSERT_GE(udev_enumerate_add_match_subsystem(list.get(), "tty"), 0);
    ASSERT_GE(udev_enumerate_scan_devices(list.get()), 0);
    std::vector<std::string> withParent;
    std::size_t ttys = 0;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list.get())) {
        const std::unique_ptr<udev_device, UdevFree> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device) {
            continue; // gone since the enumeration
        }
        ++ttys;
        if (udev_device_get_parent(device.get()) != nullptr) {
            withParent.push_back(std::string("/sys/class/tty/") +
                                 udev_device_get_sysname(device.get()));
        }
    }
    ASSERT_GT(ttys, 0U); // every Linux system has at least tty and console
    std::sort(withParent.begin(), withParent.end());
    EXPECT_EQ(zivive::posix::PortCandidates("/sys/class/tty"), withParent);
}

} // namespace
