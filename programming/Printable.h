#pragma once

// Text from outside (a device's name, a path from a file, a system message,
// what a device answered) made fit to show: one rule for every message, box
// and terminal, so that such text can neither steer a terminal nor turn the
// rest of a line around. Text is UTF-8 in and out.

#include <optional>
#include <string>
#include <string_view>

namespace zivive {

// Whether `c` is not shown as it is: a C0 control character, DEL, a C1
// control (U+0080..U+009F), a change of writing direction (U+061C, U+200E,
// U+200F, U+202A..U+202E, U+2066..U+2069), an invisible format character
// (soft hyphen U+00AD, U+180E, zero-width U+200B..U+200D, U+2060..U+2064,
// U+206A..U+206F, U+FEFF, U+FFF9..U+FFFB, tags U+E0000..U+E007F, and the
// other format characters of Unicode 15, such as the Arabic number signs
// U+0600..U+0605), or a line or paragraph separator (U+2028, U+2029).
bool IsHidden(char32_t c);

// What to do with a line break (LF) in text made printable.
enum class LineBreaks {
    Keep,    // it stays: the text may take several lines
    Replace, // it becomes '?' like any other hidden character
};

// `text` with every hidden character replaced by '?', and every byte that is
// not valid UTF-8 by U+FFFD.
std::string Printable(std::string_view text, LineBreaks breaks = LineBreaks::Replace);

// Whether `text` is valid UTF-8 without any hidden character.
bool IsPrintable(std::string_view text);

// The first hidden character of `text`, or nothing when it holds none. A byte
// that is not valid UTF-8 is skipped.
std::optional<char32_t> FirstHidden(std::string_view text);

// A character for a message: "a tab", "a line break" (LF or CR),
// "control character U+0007" (C0, DEL, C1), "invisible character U+200E"
// (any other hidden character), else "U+0105 'ą'".
std::string DescribeCharacter(char32_t c);

// One byte as it is shown where bytes are shown (the serial trace, the
// simulator's log): printable ASCII as it is, a backslash doubled, CR, LF and
// tab as \r, \n and \t, any other byte as \xHH.
void AppendEscapedByte(std::string& shown, char byte);
// Every byte of `bytes` as AppendEscapedByte shows it.
std::string EscapedBytes(std::string_view bytes);

} // namespace zivive
