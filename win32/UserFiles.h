#pragma once

// The user's own files on Windows: the folder %APPDATA%\zivive-programmer and
// the operator table in it, read with the system's calls.

#include "OperatorTable.h"

#include <string>

namespace zivive::win32 {

// %APPDATA%\zivive-programmer, where APPDATA names the roaming application
// data folder; the system is asked for that folder when the variable is
// unset, empty or relative. Empty when neither tells it.
std::wstring ConfigFolder();

// What lies at `folder`\operators.tsv, for the core's LoadOperatorsFrom.
zivive::UserTableFile ReadUserTable(const std::wstring& folder);

} // namespace zivive::win32
