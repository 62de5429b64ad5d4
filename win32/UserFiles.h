#pragma once

// The user's own files on Windows: the folder %APPDATA%\zivive-programmer,
// the operator table and the port map (ports.conf) in it, read and written
// with the system's calls.

#include "NewPorts.h"
#include "OperatorTable.h"
#include "PortFacts.h"
#include "PortMap.h"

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
// PortMap::MaxFileSize bytes.
zivive::PortsConfText ReadPortsText(const std::wstring& file);

// The port map of `file`, with Windows naming (see PortMap): a file that does
// not exist maps nothing and is no error; one that is not read says why.
zivive::PortMap LoadPortMap(const std::wstring& file);

// Writes `text` as the whole of `file`: a new file in the same folder (made
// when missing), flushed to disk and moved over the old one. Empty when
// done, else the system's words for why not.
std::string ReplaceFile(const std::wstring& file, std::string_view text);

// Gives each COM port above 16 among `present` that `map` does not name yet
// the lowest free entry (see the core's GiveNewPorts), in `map` and in its
// file: the file as it is now, with the new lines appended (ReplaceFile).
zivive::GivenPorts GiveNewPorts(zivive::PortMap& map,
                                const std::vector<zivive::PresentPort>& present);

// The ports Windows knows (KnownPorts), as the core's facts: each with what
// SetupAPI says of its device and the devices above it (the USB adapter's
// socket, serial number, vendor and product; see the core's FillFromDevices),
// where it knows the port.
std::vector<zivive::PresentPort> KnownPresentPorts();

} // namespace zivive::win32
