/*
 * Converts text between UTF-16, UTF-8 and the device's code page. Widen and Narrow call Windows
 * twice, first for the size and then for the text, while the code page functions go unit by unit
 * through CodePage.h. ToCodePage gives up at the first character without a byte and wipes what it
 * had converted, since the text may be a password.
 */
#include "Text.h"

#include "CodePage.h"
#include "Wipe.h"

#include <climits>
#include <stdexcept>

namespace zivive::win32 {

namespace {

// The Windows calls count in int, where -1 means null-terminated, so a size that does not fit is
// refused instead of wrapping.
int Length(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) {
        throw std::length_error("text too long to convert");
    }
    return static_cast<int>(size);
}

} // namespace

std::wstring Widen(std::string_view utf8) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text never reaches it.
    if (utf8.empty()) {
        return {};
    }
    const int size = Length(utf8.size());
    const int wide = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), wide);
    return text;
}

std::string Narrow(std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    const int size = Length(utf16.size());
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(), bytes, nullptr, nullptr);
    return text;
}

bool HasCodePageUnit(wchar_t unit) {
    const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
    return !surrogate && HasCodePageByte(static_cast<char32_t>(unit));
}

std::optional<std::string> ToCodePage(std::wstring_view text) {
    std::string bytes;
    // Each unit gives at most one byte, so the string does not grow past this and leave an unwiped
    // copy behind.
    bytes.reserve(text.size());
    for (const wchar_t unit : text) {
        const auto byte =
            HasCodePageUnit(unit) ? ToCodePageByte(static_cast<char32_t>(unit)) : std::nullopt;
        if (!byte) {
            zivive::Wipe(bytes);
            return std::nullopt;
        }
        bytes += *byte;
    }
    return bytes;
}

std::wstring FromCodePage(std::string_view bytes) {
    std::wstring text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        // Every character of the code page lies below U+10000: one UTF-16 unit.
        text += static_cast<wchar_t>(FromCodePageByte(byte));
    }
    return text;
}

void Wipe(std::wstring& text) noexcept {
    WipeBytes(reinterpret_cast<char*>(text.data()), text.capacity() * sizeof(wchar_t));
    text.clear();
}

} // namespace zivive::win32
