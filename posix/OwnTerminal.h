#pragma once

// Whether a terminal is the one this program runs in: the line must not be
// taken over as a serial port.

#include <sys/stat.h>

namespace zivive::posix {

// `fd` is an open terminal, `st` its fstat: true when it is this process's
// controlling terminal (/dev/tty always is), or that of its standard input,
// output or error.
bool IsOwnTerminal(int fd, const struct stat& st);

} // namespace zivive::posix
