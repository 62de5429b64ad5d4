#include "NearestName.h"

#include "Utf8.h"

#include <algorithm>
#include <map>
#include <vector>

namespace zivive {

namespace {

// The lower-case form of the letters whose case is a fixed offset or an
// even/odd pair; every other character as it is.
char32_t Folded(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
        return c + 0x20;
    }
    const bool pairedA = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    if (pairedA && c % 2 == 0) {
        return c + 1;
    }
    const bool pairedB = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (pairedB && c % 2 == 1) {
        return c + 1;
    }
    if (c == 0x178) {
        return 0xFF; // Y with diaeresis
    }
    return c;
}

// The characters of `text`, folded; its bytes as they are when it is not
// valid UTF-8.
std::u32string Characters(std::string_view text) {
    std::u32string out;
    if (!utf8::IsValid(text)) {
        for (const char byte : text) {
            out += Folded(static_cast<unsigned char>(byte));
        }
        return out;
    }
    while (!text.empty()) {
        out += Folded(*utf8::TakeChar(text));
    }
    return out;
}

// Damerau-Levenshtein distance with adjacent transpositions anywhere, even
// across edits (Lowrance and Wagner's algorithm).
std::size_t Distance(const std::u32string& a, const std::u32string& b) {
    const std::size_t infinity = a.size() + b.size();
    const std::size_t columns = b.size() + 2;
    // d[(i + 1) * columns + (j + 1)]: distance of a's first i and b's first j
    // characters; row and column 0 hold `infinity`.
    std::vector<std::size_t> d((a.size() + 2) * columns);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& {
        return d[i * columns + j];
    };
    at(0, 0) = infinity;
    for (std::size_t i = 0; i <= a.size(); ++i) {
        at(i + 1, 0) = infinity;
        at(i + 1, 1) = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        at(0, j + 1) = infinity;
        at(1, j + 1) = j;
    }
    std::map<char32_t, std::size_t> lastRow; // the last row of a holding each character
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t lastColumn = 0; // the last column of b matching a[i - 1] in this row
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const auto found = lastRow.find(b[j - 1]);
            const std::size_t k = found == lastRow.end() ? 0 : found->second;
            const std::size_t l = lastColumn;
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            if (cost == 0) {
                lastColumn = j;
            }
            at(i + 1, j + 1) = std::min({at(i, j) + cost, at(i + 1, j) + 1, at(i, j + 1) + 1,
                                         at(k, l) + (i - k - 1) + 1 + (j - l - 1)});
        }
        lastRow[a[i - 1]] = i;
    }
    return at(a.size() + 1, b.size() + 1);
}

} // namespace

std::size_t NameDistance(std::string_view a, std::string_view b) {
    return Distance(Characters(a), Characters(b));
}

std::optional<std::string> NearestName(std::string_view word,
                                       const std::vector<std::string>& names) {
    const std::u32string typed = Characters(word);
    std::optional<std::string> best;
    std::size_t bestDistance = 0;
    bool tied = false;
    for (const std::string& name : names) {
        const std::u32string candidate = Characters(name);
        const std::size_t limit = std::min(typed.size(), candidate.size()) <= 3 ? 1 : 2;
        const std::size_t distance = Distance(typed, candidate);
        if (distance > limit) {
            continue;
        }
        if (!best || distance < bestDistance) {
            best = name;
            bestDistance = distance;
            tied = false;
        } else if (distance == bestDistance && name != *best) {
            tied = true;
        }
    }
    if (tied) {
        return std::nullopt;
    }
    return best;
}

} // namespace zivive
