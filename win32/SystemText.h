#pragma once

// The system's own words for an error code.

#include <windows.h>

#include <string>

namespace zivive::win32 {

// FormatMessage's text for `error` in UTF-8, without its closing full stop
// and line break, followed by " (error N)"; "system error N" when the system
// has no text for it.
std::string SystemText(DWORD error);

} // namespace zivive::win32
