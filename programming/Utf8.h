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

} // namespace zivive::utf8
