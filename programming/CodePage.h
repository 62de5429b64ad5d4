#pragma once

// The device's 8-bit code page: Windows-1252, one byte per character.
// Every conversion between Unicode text and setting-value bytes goes through
// here, so the window, the preset table and any other front end agree on
// which characters a value can carry.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zivive {

// The byte for a Unicode character, or nothing when the code page lacks it or
// it is a control character (below U+0020, and U+007F).
std::optional<char> ToCodePageByte(char32_t c);
// True when `c` has a byte (ToCodePageByte gives one).
bool HasCodePageByte(char32_t c);
// The Unicode character of a byte. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to U+0081 etc.
char32_t FromCodePageByte(char byte);
// The capital of a letter byte, any other byte as it is: a..z, the accented
// small letters 0xE0..0xFE (not 0xF7, the division sign), and 0x9A, 0x9C,
// 0x9E, 0xFF (s, oe, z with caron, y with diaeresis). A device that changes
// the case of what it repeats changes it this way.
char FoldCase(char byte);

// The most UTF-8 bytes one character with a byte takes (U+20AC, the euro
// sign, takes three): a value of n bytes is at most 3 n bytes of UTF-8.
inline constexpr std::size_t MaxUtf8BytesPerByte = 3;

// Why the character `c`, which has no byte (HasCodePageByte is false),
// cannot be sent in a value, for a message "the APN server holds ...": the
// character named and the reason, such as "a carriage return (CR), which
// cannot be sent: it ends the command on the line". With `secret` a visible
// character is not named, so that no part of a password is shown; a control
// or invisible character (a line end, a NUL, a byte-order mark an editor
// left) is, since nobody means it as part of one.
std::string UnsendableCharacter(char32_t c, bool secret = false);

// UTF-8 text to code-page bytes; nothing when the text is not valid UTF-8 or
// holds a character without a byte.
std::optional<std::string> Utf8ToCodePage(std::string_view utf8);
// Code-page bytes to UTF-8 text.
std::string CodePageToUtf8(std::string_view bytes);

} // namespace zivive
