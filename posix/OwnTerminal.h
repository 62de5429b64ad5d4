#pragma once

// Whether a terminal is the one this program runs in, or the system's
// console: neither line may be taken over as a serial port.

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace zivive::posix {

// `fd` is an open terminal, `st` its fstat: true when it is this process's
// controlling terminal (/dev/tty always is), or that of its standard input,
// output or error.
bool IsOwnTerminal(int fd, const struct stat& st);

// Whether the terminal device `device` (a character device's st_rdev) is the
// system console, where the kernel writes its messages and a login may wait:
// /dev/console itself, a virtual console tty0..tty63, or a terminal that the
// kernel lists among its active consoles (/sys/class/tty/console/active,
// such as "ttyS0 tty0"), found by its name under /sys/dev/char/MAJOR:MINOR.
// `sys` is where the system's /sys is (a test gives a folder of its own).
bool IsSystemConsole(dev_t device, const std::string& sys = "/sys");

} // namespace zivive::posix
