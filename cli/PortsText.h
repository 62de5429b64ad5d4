#pragma once

// The words of zivive-cli ports, as far as they are made of the ports
// present alone, the same on Linux and Windows.

#include "PortFacts.h"
#include "PortMap.h"

#include <string>
#include <vector>

namespace zivive::cli {

// The list of `ports` that `ports` prints first: "Serial ports present:",
// then each port's device and, indented below it, what is known of it (the
// entry of `map` that reaches it, its by-id link, description, maker and
// serial number), each line left out where empty; "Serial ports present:
// none found" when there are none. Texts from the system are made printable.
std::string PresentPortsText(const std::vector<PresentPort>& ports, const PortMap& map);

} // namespace zivive::cli
