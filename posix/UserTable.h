#pragma once

// The user's operators.tsv, looked at and read with the system's own calls:
// the window reads it at start-up, where std::filesystem's code (about an
// eighth of a MiB of the C++ library's and the program's pages) is not needed.

#include "OperatorTable.h"

#include <string>

namespace zivive::posix {

// The user's own folder as ConfigDir gives it, as text ("" for none).
std::string ConfigFolder();

// ports.conf in `folder`, as PortsConfPath gives it ("" for no folder).
std::string PortsConfIn(const std::string& folder);

// What lies at operators.tsv in `folder`, told as LoadOperators tells it: the
// same kinds, the same file name in messages (made absolute against the
// working folder), the same system words. Nothing for an empty folder.
UserTableFile ReadUserTable(const std::string& folder);

} // namespace zivive::posix
