#include "OwnTerminal.h"

#include "SystemFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zivive::posix {

namespace {

// A terminal's device number as the kernel gives it out (major in bits 8-19,
// minor in bits 0-7 and 20-31); 0 for none.
unsigned EncodedDevice(dev_t device) {
    const unsigned minorNumber = ::minor(device);
    return (minorNumber & 0xffU) | (::major(device) << 8U) | ((minorNumber & ~0xffU) << 12U);
}

// The terminal behind `fd`: the real one for /dev/tty or /dev/console.
unsigned TerminalOf(int fd, const struct stat& st) {
#ifdef TIOCGDEV
    unsigned int device = 0;
    if (::ioctl(fd, TIOCGDEV, &device) == 0) {
        return device;
    }
#endif
    return EncodedDevice(st.st_rdev);
}

// The process's controlling terminal; 0 for none.
unsigned ControllingTerminal() {
    char stat[1024] = {};
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const ssize_t size = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    // "pid (name) state ppid pgrp session tty_nr ...": the name may hold anything but the last ')'.
    const char* end = size > 0 ? std::strrchr(stat, ')') : nullptr;
    int terminal = 0;
    if (end == nullptr || std::sscanf(end + 1, " %*c %*d %*d %*d %d", &terminal) != 1) {
        return 0;
    }
    return static_cast<unsigned>(terminal);
}

// The kernel's name of the character device `device` ("ttyS0"), from the
// link /sys/dev/char/MAJOR:MINOR; empty when there is none.
std::string DeviceName(dev_t device, const std::string& sys) {
    const std::string link = sys + "/dev/char/" + std::to_string(::major(device)) + ":" +
                             std::to_string(::minor(device));
    char target[4096];
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
    if (size <= 0) {
        return {};
    }
    const std::string path(target, static_cast<std::size_t>(size));
    return path.substr(path.rfind('/') + 1);
}

} // namespace

bool IsSystemConsole(dev_t device, const std::string& sys) {
    constexpr unsigned TtyMajor = 4;     // tty0..tty63 (virtual consoles), ttyS0.. above
    constexpr unsigned ConsoleMajor = 5; // /dev/tty (minor 0), /dev/console (minor 1)
    constexpr unsigned VirtualConsoles = 64;
    if (device == ::makedev(ConsoleMajor, 1) ||
        (::major(device) == TtyMajor && ::minor(device) < VirtualConsoles)) {
        return true;
    }
    const std::string name = DeviceName(device, sys);
    if (name.empty()) {
        return false;
    }
    const std::optional<std::string> active = ReadSystemFile(sys + "/class/tty/console/active");
    if (!active) {
        return false;
    }
    const std::vector<std::string_view> listed = Words(*active);
    return std::find(listed.begin(), listed.end(), name) != listed.end();
}

bool IsOwnTerminal(int fd, const struct stat& st) {
    if (st.st_rdev == ::makedev(5, 0)) {
        return true;
    }
    const unsigned terminal = TerminalOf(fd, st);
    if (terminal != 0 && terminal == ControllingTerminal()) {
        return true;
    }
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat other {};
        if (::isatty(standard) && ::fstat(standard, &other) == 0 &&
            TerminalOf(standard, other) == terminal) {
            return true;
        }
    }
    return false;
}

} // namespace zivive::posix
