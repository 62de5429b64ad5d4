#include "Wipe.h"

namespace zivive {

void Wipe(std::string& text) noexcept {
    text.resize(text.capacity()); // within the capacity: no new buffer
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[i] = '\0';
    }
    text.clear();
}

void AppendWiping(std::string& text, char byte) {
    if (text.size() == text.capacity()) {
        std::string larger;
        larger.reserve(text.capacity() * 2 + 16);
        larger.assign(text);
        Wipe(text);
        text.swap(larger);
    }
    text.push_back(byte);
}

} // namespace zivive
