/*
 * Asks Windows for the message of an error code, trims its end and adds the number, so that
 * callers have something to show even for an unknown code.
 */
#include "SystemText.h"

#include "Text.h"

#include <cwctype>

namespace zivive::win32 {

std::string SystemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD size = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // A failed lookup leaves `text` null and `size` 0; the empty literal keeps null out of the
    // constructor.
    std::wstring message(text != nullptr ? text : L"", size);
    ::LocalFree(text);
    while (!message.empty() && (message.back() == L'.' || std::iswspace(message.back()))) {
        message.pop_back();
    }
    if (message.empty()) {
        return "system error " + std::to_string(error);
    }
    return Narrow(message) + " (error " + std::to_string(error) + ")";
}

} // namespace zivive::win32
