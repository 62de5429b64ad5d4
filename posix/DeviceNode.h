#pragma once

// The device node a link such as /dev/serial/by-id/... points to now, for
// the short names people read (see PortLabel).

#include <string>

namespace zivive::posix {

// The node `device` leads to when it is a symbolic link that resolves now
// ("/dev/ttyUSB0" for a by-id or by-path link); empty when it is no link,
// or leads nowhere.
std::string DeviceNode(const std::string& device);

} // namespace zivive::posix
