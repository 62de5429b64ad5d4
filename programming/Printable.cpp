#include "Printable.h"

#include "Utf8.h"

#include <cstdio>

namespace zivive {

namespace {

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Takes the character at the front of `text`: U+FFFD for a byte that is not
// valid UTF-8, which is dropped alone.
char32_t TakeAny(std::string_view& text) {
    if (const auto c = utf8::TakeChar(text)) {
        return *c;
    }
    text.remove_prefix(1);
    return U'\uFFFD';
}

} // namespace

bool IsHidden(char32_t c) {
    if (IsControl(c)) {
        return true;
    }
    switch (c) {
    case 0x00AD: // soft hyphen
    case 0x061C: // Arabic letter mark
    case 0x180E: // Mongolian vowel separator
    case 0xFEFF: // zero-width no-break space, byte order mark
        return true;
    default:
        break;
    }
    return (c >= 0x0600 && c <= 0x0605) || c == 0x06DD || c == 0x070F || // number signs
           c == 0x0890 || c == 0x0891 || c == 0x08E2 || c == 0x110BD || c == 0x110CD ||
           (c >= 0x13430 && c <= 0x1343F) || // hieroglyph format controls
           (c >= 0x1BCA0 && c <= 0x1BCA3) || // shorthand format controls
           (c >= 0x1D173 && c <= 0x1D17A) || // musical format controls
           (c >= 0x200B && c <= 0x200F) ||   // zero-width characters, direction marks
           (c >= 0x2028 && c <= 0x202E) ||   // line and paragraph separators, embeddings
           (c >= 0x2060 && c <= 0x206F) ||   // word joiner, invisible operators, isolates
           (c >= 0xFFF9 && c <= 0xFFFB) ||   // interlinear annotation
           (c >= 0xE0000 && c <= 0xE007F);   // tags
}

std::string Printable(std::string_view text, LineBreaks breaks) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const char32_t c = TakeAny(text);
        const bool kept = c == U'\n' && breaks == LineBreaks::Keep;
        utf8::Append(shown, IsHidden(c) && !kept ? U'?' : c);
    }
    return shown;
}

bool IsPrintable(std::string_view text) {
    return utf8::IsValid(text) && !FirstHidden(text);
}

std::optional<char32_t> FirstHidden(std::string_view text) {
    while (!text.empty()) {
        if (const auto c = utf8::TakeChar(text)) {
            if (IsHidden(*c)) {
                return *c;
            }
        } else {
            text.remove_prefix(1);
        }
    }
    return std::nullopt;
}

std::string DescribeCharacter(char32_t c) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    if (c == U'\t') {
        return "a tab";
    }
    if (c == U'\n' || c == U'\r') {
        return "a line break";
    }
    if (IsControl(c)) {
        return std::string("control character ") + code;
    }
    if (IsHidden(c)) {
        return std::string("invisible character ") + code;
    }
    std::string shown = std::string(code) + " '";
    utf8::Append(shown, c);
    return shown + "'";
}

void AppendEscapedByte(std::string& shown, char byte) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto code = static_cast<unsigned char>(byte);
    switch (byte) {
    case '\r':
        shown += "\\r";
        return;
    case '\n':
        shown += "\\n";
        return;
    case '\t':
        shown += "\\t";
        return;
    case '\\':
        shown += "\\\\";
        return;
    default:
        break;
    }
    if (code >= 0x20 && code < 0x7F) {
        shown += byte;
    } else {
        shown += "\\x";
        shown += hex[code >> 4U];
        shown += hex[code & 0x0FU];
    }
}

std::string EscapedBytes(std::string_view bytes) {
    std::string shown;
    for (const char byte : bytes) {
        AppendEscapedByte(shown, byte);
    }
    return shown;
}

} // namespace zivive
