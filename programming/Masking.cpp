/*
 * Hides a secret in text by marking bytes first and building the output afterwards. MaskSecret
 * tries MatchSecret at each byte that is no noise and records the hits in one flag per text byte.
 * The comparison folds case and skips noise on both sides, so positions always refer to the
 * original text.
 */
#include "Masking.h"

#include "CodePage.h"
#include "LineNoise.h"

#include <algorithm>
#include <vector>

namespace zivive {

bool TooShortToMask(std::string_view secret) {
    const auto bytes =
        std::count_if(secret.begin(), secret.end(), [](char byte) { return !IsLineNoise(byte); });
    return !secret.empty() && bytes < 3;
}

bool SameFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldCase(x) == FoldCase(y);
           });
}

SecretMatch MatchSecret(std::string_view text, std::string_view secret) {
    std::size_t t = 0;
    std::size_t s = 0;
    for (;;) {
        while (s < secret.size() && IsLineNoise(secret[s])) {
            ++s;
        }
        // Tested before noise in the text is skipped, so Length stops at the last matching byte:
        // "a b " against "ab" gives 3, leaving the final space visible.
        if (s == secret.size()) {
            return {SecretMatch::Kind::Whole, t};
        }
        while (t < text.size() && IsLineNoise(text[t])) {
            ++t;
        }
        if (t == text.size()) {
            return {SecretMatch::Kind::Starts, 0};
        }
        if (FoldCase(text[t]) != FoldCase(secret[s])) {
            return {SecretMatch::Kind::Differs, 0};
        }
        ++t;
        ++s;
    }
}

std::string MaskSecret(std::string_view text, std::string_view secret, bool cut) {
    if (std::all_of(secret.begin(), secret.end(), IsLineNoise)) {
        return std::string(text);
    }
    std::vector<bool> hidden(text.size(), false);
    // An appearance begins at a byte that is no noise.
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (IsLineNoise(text[at])) {
            continue;
        }
        const SecretMatch match = MatchSecret(text.substr(at), secret);
        if (match.What == SecretMatch::Kind::Whole) {
            // The scan still goes on from the next byte, so overlapping appearances are found:
            // "aba" in "ababa" matches at 0 and 2, and all five bytes become one mask.
            std::fill_n(hidden.begin() + std::ptrdiff_t(at), match.Length, true);
        } else if (match.What == SecretMatch::Kind::Starts && cut) {
            // The longest tail that begins the secret: every later one is inside it.
            std::fill(hidden.begin() + std::ptrdiff_t(at), hidden.end(), true);
            break;
        }
    }
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!hidden[i]) {
            shown += text[i];
        } else if (i == 0 || !hidden[i - 1]) {
            shown += MaskedText;
        }
    }
    return shown;
}

} // namespace zivive
