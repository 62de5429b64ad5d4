/*
 * Overwrites secrets in memory; Wipe and AppendWiping both rest on WipeBytes, which writes through
 * a volatile pointer.
 */
#include "Wipe.h"

namespace zivive {

void WipeBytes(char* bytes, std::size_t size) noexcept {
    volatile char* wiped = bytes;
    for (std::size_t i = 0; i < size; ++i) {
        wiped[i] = '\0';
    }
}

void Wipe(std::string& text) noexcept {
    text.resize(text.capacity()); // within the capacity: no new buffer
    WipeBytes(text.data(), text.size());
    text.clear();
}

void AppendWiping(std::string& text, char byte) {
    if (text.size() == text.capacity()) {
        std::string larger;
        larger.reserve(text.capacity() * 2 + 16);
        larger.assign(text);
        // The copy is made before the old buffer is zeroed; the swap then leaves `larger` to free
        // the zeroed one.
        Wipe(text);
        text.swap(larger);
    }
    text.push_back(byte);
}

} // namespace zivive
