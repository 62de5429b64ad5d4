#pragma once

// The serial ports present on this PC, as the system's device manager
// (udev) knows them.

#include "PortFacts.h"

#include <vector>

namespace zivive::posix {

// Every serial line with hardware behind it (a PC's own port whose UART
// answers, a USB adapter, a modem), sorted by device path. Pseudo-terminals
// and virtual consoles are left out, and so is the system console (see
// IsSystemConsole). Empty when udev cannot be asked.
std::vector<PresentPort> PresentPorts();

} // namespace zivive::posix
