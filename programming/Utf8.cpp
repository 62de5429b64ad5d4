/*
 * Decodes, checks and encodes UTF-8 one character at a time, and looks at the first bytes of a
 * file for a byte order mark. Checking is done by decoding: IsValid calls TakeChar until its view
 * is empty, so both accept the same sequences. Append does the reverse of TakeChar, but leaves the
 * range of its argument to the caller. No state is kept between calls.
 */
#include "Utf8.h"

namespace zivive::utf8 {

namespace {

bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

} // namespace

std::optional<char32_t> TakeChar(std::string_view& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t c = 0;
    // The smallest value each length may carry: anything below is overlong.
    char32_t least = 0;
    if (lead < 0x80) {
        text.remove_prefix(1);
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        least = 0x10000;
    } else {
        // A continuation byte without a lead, the always-overlong 0xC0 and
        // 0xC1, and 0xF5..0xFF, which could only start values past U+10FFFF.
        return std::nullopt;
    }
    // Comes before the loop, which indexes up to length - 1 without a check of its own.
    if (text.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (!IsContinuation(b)) {
            return std::nullopt;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // E0 80 80 decodes to 0, below its least of 0x800; ED A0 80 gives the surrogate 0xD800; F4 90
    // 80 80 gives 0x110000.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return std::nullopt;
    }
    // The view moves only after the last check, which is what leaves it unchanged on failure.
    text.remove_prefix(length);
    return c;
}

bool IsValid(std::string_view text) {
    while (!text.empty()) {
        if (!TakeChar(text)) {
            return false;
        }
    }
    return true;
}

void Append(std::string& out, char32_t c) {
    const auto byte = [&out](char32_t b) { out.push_back(static_cast<char>(b)); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xC0 | (c >> 6));
        byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC: the top 4 bits are 2, the middle 6 are 0x02 and the low 6 are
        // 0x2C.
        byte(0xE0 | (c >> 12));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    } else {
        byte(0xF0 | (c >> 18));
        byte(0x80 | ((c >> 12) & 0x3F));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    }
}

std::string_view WithoutByteOrderMark(std::string_view file) {
    if (file.starts_with(ByteOrderMark)) {
        file.remove_prefix(ByteOrderMark.size());
    }
    return file;
}

bool IsUtf16(std::string_view file) {
    return file.starts_with("\xFF\xFE") || file.starts_with("\xFE\xFF");
}

std::string Utf16FileReason() {
    // The editors that write UTF-16 unasked are Windows ones: their ways of saving UTF-8.
    return "is UTF-16 text; save it as UTF-8 (Notepad: Save as, Encoding UTF-8; PowerShell: "
           "Set-Content -Encoding UTF8 instead of > or Out-File)";
}

} // namespace zivive::utf8
