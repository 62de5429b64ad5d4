#pragma once

// Strict UTF-8 (RFC 3629) for the code page conversions and the preset table.
// Front ends convert text with CodePage.h; IsValid also serves them to check
// text in place.

#include <optional>
#include <string>
#include <string_view>

namespace zivive::utf8 {

// Decodes the character at the front of `text` and drops its bytes from
// `text`. Nothing, with `text` unchanged, when those bytes are not valid
// UTF-8: a stray or missing continuation byte, an overlong form, a surrogate,
// a value above U+10FFFF, or a sequence cut short by the end of the text.
std::optional<char32_t> TakeChar(std::string_view& text);

// True when all of `text` is valid UTF-8.
bool IsValid(std::string_view text);

// Appends the UTF-8 bytes of `c`, which must be a Unicode scalar value.
void Append(std::string& out, char32_t c);

// The byte order mark that editors may put at the start of a UTF-8 file
// (Notepad's "UTF-8 with BOM", PowerShell 5's -Encoding UTF8). It marks the
// file, it is no character of its first line.
inline constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// The text of a file whose bytes are `file`: all of it but the byte order
// mark it may start with.
std::string_view WithoutByteOrderMark(std::string_view file);

// Whether a file whose bytes are `file` starts with the byte order mark of
// UTF-16, little-endian (FF FE: PowerShell 5's > and Out-File, Notepad's
// "UTF-16 LE") or big-endian (FE FF).
bool IsUtf16(std::string_view file);

// Why such a file is not read, as "FILE: REASON" ends: how to save it as
// UTF-8.
std::string Utf16FileReason();

} // namespace zivive::utf8
