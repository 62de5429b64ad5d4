#pragma once

// The core's byte strings as Qt text, for the front ends.

#include "CodePage.h"
#include "Wipe.h"

#include <QByteArray>
#include <QString>

#include <string_view>

namespace zivive {

// UTF-8 text (the core's captions and messages) as a QString.
inline QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Bytes in the device's code page (setting values, operator captions) as a QString.
inline QString FromCodePage(std::string_view bytes) {
    return FromUtf8(CodePageToUtf8(bytes));
}

// Overwrites all the memory `text` owns, its spare capacity too, then empties
// it: for Qt copies of the password. A buffer shared with another QByteArray
// would be copied by data(): such a copy is the other's to wipe, this one is
// only let go.
inline void Wipe(QByteArray& text) noexcept {
    if (text.isDetached()) {
        WipeBytes(text.data(), static_cast<std::size_t>(text.capacity()));
    }
    text.clear();
}

} // namespace zivive
