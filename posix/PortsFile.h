#pragma once

// Reads the user's ports.conf for the core's port map (PortMap.h): a regular
// file of up to PortMap::MaxFileSize bytes only, never waiting for a writer
// or a device. Writes it back with the lines for adapters seen for the first
// time (NewPorts.h), replacing it whole so that a reader never sees half.

#include "NewPorts.h"
#include "PortFacts.h"
#include "PortMap.h"

#include <chrono>
#include <string>
#include <vector>

namespace zivive {

// Reads `file` (a UTF-8 path); a file that does not exist maps nothing and is
// no error. Anything but a regular file (a FIFO, a device, a folder, or a
// link to one), or a file larger than MaxFileSize, maps nothing and is
// recorded in Errors() as "FILE: REASON". An empty name maps nothing.
PortMap LoadPortMap(const std::string& file);

// The lock file of `file`: FILE.lock beside it. Runs of the program that
// give entries lock it (flock) while they read, decide and write the file,
// which is replaced by a rename and so cannot carry the lock itself. Made
// with the user's rights (0600) when missing, never removed; its contents
// do not matter.
std::string PortsLockFile(const std::string& file);

// How long a run waits for another to let go of the lock file; holders
// keep it for a read, a decision and a write.
inline constexpr std::chrono::milliseconds PortsLockWait{3000};

// How often the file is read and decided on again when it changed, under
// the lock, before it was written (a writer that takes no lock).
inline constexpr int PortsWriteTries = 5;

// Gives each adapter among `present` that `map`'s file does not know yet an
// entry (see the core's GiveNewPorts). When there is one, the file's lock
// (PortsLockFile) is taken, the file read again as it is now, the entries
// decided on it, its lines kept byte for byte and the new ones appended,
// and written back as ReplaceFile does, only while the file is still what
// was read (else read and decided again); a line that a writer without the
// lock appends in the last moment is kept after the new ones. Without the
// lock within PortsLockWait the entries hold in memory only.
GivenPorts GiveNewPorts(PortMap& map, const std::vector<PresentPort>& present);

// Writes `text` as the whole of `file`: a new file in the same folder (with
// the old one's permissions, else 0644; the folder made when missing),
// flushed to disk and renamed over the old one; a link stays a link. Empty
// when done, else the system's words for why not.
std::string ReplaceFile(const std::string& file, std::string_view text);

} // namespace zivive
