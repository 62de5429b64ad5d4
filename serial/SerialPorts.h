#pragma once

// The serial ports the PC has right now (built-in ones, USB adapters), as the
// core's facts (PortFacts.h), and the port chooser's tooltip; the words about
// them are the core's (PortWords.h).

#include "PortFacts.h"
#include "PortMap.h"
#include "PortWords.h"

#include <QString>

#include <string>
#include <vector>

namespace zivive {

// The serial ports present, by device name.
std::vector<PresentPort> PresentPorts();

// Whether `device` exists now, though the system may not list it (a
// pseudo-terminal): what the tooltips of devices not present ask.
bool DeviceIsThere(const std::string& device);

// The port chooser's tooltip for entry `number` (see zivive::EntryToolTip):
// the device it opens, what it is when it is among `present`, or that there
// is no such device now (whether ports.conf maps the entry or it opens its
// default device).
QString PortToolTip(const PortMap& map, int number, const std::vector<PresentPort>& present = {});

} // namespace zivive
