#pragma once

// The user's own files on Windows: the folder %APPDATA%\zivive-programmer,
// the operator table and the port map (ports.conf) in it, read and written
// with the system's calls.

#include "NewPorts.h"
#include "OperatorTable.h"
#include "PortFacts.h"
#include "PortMap.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zivive::win32 {

// %APPDATA%\zivive-programmer, where APPDATA names the roaming application
// data folder; the system is asked for that folder when the variable is
// unset, empty or relative. Empty when neither tells it.
std::wstring ConfigFolder();

// What lies at `folder`\operators.tsv, for the core's LoadOperatorsFrom.
zivive::UserTableFile ReadUserTable(const std::wstring& folder);

// `folder`\ports.conf; empty when `folder` is.
std::wstring PortsConfFile(const std::wstring& folder);

// Reads `file` as the operator table is read: a regular file of up to
// PortMap::MaxFileSize bytes, opened so that another run may replace it
// meanwhile (shared for reading, writing and deleting).
zivive::PortsConfText ReadPortsText(const std::wstring& file);

// The port map of `file`, with Windows naming (see PortMap): a file that does
// not exist maps nothing and is no error; one that is not read says why.
zivive::PortMap LoadPortMap(const std::wstring& file);

// The lock file of `file`: FILE.lock beside it. Runs of the program that
// give entries lock it (LockFileEx) while they read, decide and write the
// file, which is replaced by a move and so cannot carry the lock itself.
// Made with the user's rights when missing, never removed; its contents do
// not matter.
std::wstring PortsLockFile(const std::wstring& file);

// How long a run waits for another to let go of the lock file.
inline constexpr std::chrono::milliseconds PortsLockWait{3000};

// How long a replace is tried again while another program holds the file
// open in a way that keeps it from being replaced.
inline constexpr std::chrono::milliseconds ReplaceWait{2000};

// How often the file is read and decided on again when it changed, under
// the lock, before it was written (a writer that takes no lock).
inline constexpr int PortsWriteTries = 5;

// Writes `text` as the whole of `file`: a new file in the same folder (made
// when missing), flushed to disk and moved over the old one, the move tried
// again for up to ReplaceWait while another program holds the old one open.
// Empty when done, else the system's words for why not.
std::string ReplaceFile(const std::wstring& file, std::string_view text);

// Gives each COM port above 16 among `present` that `map`'s file does not
// name yet the lowest free entry (see the core's GiveNewPorts), in `map` and
// in its file. When there is one, the file's lock (PortsLockFile) is taken,
// the file read again as it is now, the entries decided on it, and the
// new lines appended and written back as ReplaceFile does, only while the
// file is still what was read (else read and decided again). Without the
// lock within PortsLockWait the entries hold in memory only.
zivive::GivenPorts GiveNewPorts(zivive::PortMap& map,
                                const std::vector<zivive::PresentPort>& present);

// The ports Windows knows (KnownPorts), as the core's facts: each with what
// SetupAPI says of its device and the devices above it (the USB adapter's
// socket, serial number, vendor and product; see the core's FillFromDevices),
// where it knows the port.
std::vector<zivive::PresentPort> KnownPresentPorts();

} // namespace zivive::win32
