/*
 * Replaces each stretch of a text that matches a secret, whatever the case of its letters, with
 * MaskedText. Matches are first marked byte by byte and the shown text is built afterwards, so one
 * match cannot disturb the search for another.
 */
#include "Masking.h"

#include "CodePage.h"

#include <algorithm>
#include <vector>

namespace zivive {

bool TooShortToMask(std::string_view secret) {
    return !secret.empty() && secret.size() < 3;
}

bool SameFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldCase(x) == FoldCase(y);
           });
}

std::string MaskSecret(std::string_view text, std::string_view secret, bool cut) {
    if (secret.empty()) {
        return std::string(text);
    }
    std::vector<bool> hidden(text.size(), false);
    const auto hide = [&hidden](std::size_t from, std::size_t count) {
        std::fill_n(hidden.begin() + std::ptrdiff_t(from), count, true);
    };
    // Every position is tried, overlaps included: the secret "aaa" hides all of "aaaa".
    for (std::size_t at = 0; at + secret.size() <= text.size(); ++at) {
        if (SameFolded(text.substr(at, secret.size()), secret)) {
            hide(at, secret.size());
        }
    }
    if (cut) {
        // A cut text may end inside the secret: with "secret", a final "sec" is hidden. The
        // longest start is tried first, and a whole match was already found above.
        for (std::size_t k = std::min(secret.size() - 1, text.size()); k > 0; --k) {
            if (SameFolded(text.substr(text.size() - k), secret.substr(0, k))) {
                hide(text.size() - k, k);
                break;
            }
        }
    }
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!hidden[i]) {
            // Only the first byte of a hidden stretch adds the mask, so adjoining matches show as
            // one.
            shown += text[i];
        } else if (i == 0 || !hidden[i - 1]) {
            shown += MaskedText;
        }
    }
    return shown;
}

} // namespace zivive
