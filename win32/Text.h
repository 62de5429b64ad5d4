#pragma once

// Text between the window system (UTF-16), the core's messages (UTF-8) and the
// device's code page (one byte per character, see CodePage.h).

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace zivive::win32 {

// UTF-8 to UTF-16; a byte sequence that is not UTF-8 becomes U+FFFD.
std::wstring Widen(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view utf16);

// True when the UTF-16 unit `unit` is a character the code page has a byte
// for. Surrogates never are: the code page holds nothing beyond U+FFFF.
bool HasCodePageUnit(wchar_t unit);
// The code page bytes of `text`; nothing when a character has no byte.
std::optional<std::string> ToCodePage(std::wstring_view text);
// Code page bytes as UTF-16, to show what the device or a preset holds.
std::wstring FromCodePage(std::string_view bytes);

// Overwrites every character `text` owns, its whole capacity, then empties it.
void Wipe(std::wstring& text) noexcept;

} // namespace zivive::win32
