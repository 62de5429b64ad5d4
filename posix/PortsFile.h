#pragma once

// Reads the user's ports.conf for the core's port map (PortMap.h): a regular
// file of up to PortMap::MaxFileSize bytes only, never waiting for a writer
// or a device. Writes it back with the lines for adapters seen for the first
// time (NewPorts.h), replacing it whole so that a reader never sees half.

#include "NewPorts.h"
#include "PortFacts.h"
#include "PortMap.h"

#include <string>
#include <vector>

namespace zivive {

// Reads `file` (a UTF-8 path); a file that does not exist maps nothing and is
// no error. Anything but a regular file (a FIFO, a device, a folder, or a
// link to one), or a file larger than MaxFileSize, maps nothing and is
// recorded in Errors() as "FILE: REASON". An empty name maps nothing.
PortMap LoadPortMap(const std::string& file);

// Gives each adapter among `present` that `map` does not know yet an entry
// (see the core's GiveNewPorts): the file is read again as it is now, its
// lines kept byte for byte and the new ones appended, and written back with
// ReplaceFile.
GivenPorts GiveNewPorts(PortMap& map, const std::vector<PresentPort>& present);

// Writes `text` as the whole of `file`: a new file in the same folder (with
// the old one's permissions, else 0644; the folder made when missing),
// flushed to disk and renamed over the old one; a link stays a link. Empty
// when done, else the system's words for why not.
std::string ReplaceFile(const std::string& file, std::string_view text);

} // namespace zivive
