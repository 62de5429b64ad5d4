#include "CodePage.h"

#include "Printable.h"
#include "Utf8.h"
#include "Wipe.h"

#include <array>

namespace zivive {

namespace {

// Bytes 0x80..0x9F. Windows-1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D
// undefined; they read as the C1 control of the same number, which in turn
// has no byte, so such a byte never comes back out of text.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 0x98
};

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

} // namespace

std::optional<char> ToCodePageByte(char32_t c) {
    if (IsControl(c)) {
        return std::nullopt;
    }
    if (c <= 0xFF) {
        return static_cast<char>(c);
    }
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == c) {
            return static_cast<char>(0x80 + i);
        }
    }
    return std::nullopt;
}

bool HasCodePageByte(char32_t c) {
    return ToCodePageByte(c).has_value();
}

char32_t FromCodePageByte(char byte) {
    const auto b = static_cast<unsigned char>(byte);
    if (b >= 0x80 && b <= 0x9F) {
        return kHighControls[b - 0x80];
    }
    return b;
}

char FoldCase(char byte) {
    const auto b = static_cast<unsigned char>(byte);
    if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7)) {
        return static_cast<char>(b - 0x20);
    }
    switch (b) {
    case 0x9A:
    case 0x9C:
    case 0x9E:
        return static_cast<char>(b - 0x10);
    case 0xFF:
        return static_cast<char>(0x9F);
    default:
        return byte;
    }
}

std::string UnsendableCharacter(char32_t c, bool secret) {
    const std::string notInCodePage =
        ", which cannot be sent: it is not in the device's code page, Windows-1252";
    const std::string control = ", which cannot be sent: no value may hold a control character";
    switch (c) {
    case U'\r':
        return "a carriage return (CR), which cannot be sent: it ends the command on the line";
    case U'\n':
        return "a line feed (LF)" + control;
    case U'\0':
        return "a NUL character (U+0000)" + control;
    case U'\uFEFF':
        return "a byte-order mark (U+FEFF)" + notInCodePage;
    default:
        break;
    }
    if (IsControl(c)) {
        return DescribeCharacter(c) + control; // "a tab", "control character U+0007"
    }
    if (IsHidden(c)) {
        return DescribeCharacter(c) + notInCodePage; // "invisible character U+200B"
    }
    if (secret) {
        return "a character that cannot be sent: it is not in the device's code page, "
               "Windows-1252 (which one is not shown, as no part of a password is)";
    }
    return DescribeCharacter(c) + notInCodePage;
}

std::optional<std::string> Utf8ToCodePage(std::string_view utf8) {
    // The text may be a password: what was converted of a text that fails is wiped.
    std::string bytes;
    bytes.reserve(utf8.size());
    while (!utf8.empty()) {
        const std::optional<char32_t> c = utf8::TakeChar(utf8);
        const std::optional<char> b = c ? ToCodePageByte(*c) : std::nullopt;
        if (!b) {
            Wipe(bytes);
            return std::nullopt;
        }
        bytes.push_back(*b);
    }
    return bytes;
}

std::string CodePageToUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char b : bytes) {
        utf8::Append(text, FromCodePageByte(b));
    }
    return text;
}

} // namespace zivive
