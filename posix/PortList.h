#pragma once

// The serial ports present on this PC, as the system's device manager
// (udev) knows them.

#include "PortFacts.h"

#include <string>
#include <string_view>
#include <vector>

namespace zivive::posix {

// The ttys under `sysClassTty` (the system's /sys/class/tty) that may have
// hardware behind them, as paths under it, sorted: those whose `device` link
// leads to the device they belong to. Pseudo-terminals, the virtual consoles
// tty0..tty63, tty, ptmx and console have no such link, so they are passed
// over without udev reading a file of theirs. Empty when the folder cannot
// be read.
std::vector<std::string> PortCandidates(std::string_view sysClassTty);

// Every serial line with hardware behind it (a PC's own port whose UART
// answers, a USB adapter, a modem), sorted by device path. Pseudo-terminals
// and virtual consoles are left out, and so is the system console (see
// IsSystemConsole). Only the PortCandidates of /sys/class/tty are handed to
// udev. Empty when udev cannot be asked.
std::vector<PresentPort> PresentPorts();

} // namespace zivive::posix
