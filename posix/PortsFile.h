#pragma once

// Reads the user's ports.conf for the core's port map (PortMap.h): a regular
// file of up to PortMap::MaxFileSize bytes only, never waiting for a writer
// or a device.

#include "PortMap.h"

#include <string>

namespace zivive {

// Reads `file` (a UTF-8 path); a file that does not exist maps nothing and is
// no error. Anything but a regular file (a FIFO, a device, a folder, or a
// link to one), or a file larger than MaxFileSize, maps nothing and is
// recorded in Errors() as "FILE: REASON". An empty name maps nothing.
PortMap LoadPortMap(const std::string& file);

} // namespace zivive
