#include "CodePageValidator.h"

#include "CodePage.h"

#include <algorithm>

QValidator::State CodePageValidator::validate(QString& input, int& pos) const {
    Q_UNUSED(pos);
    const QList<uint> characters = input.toUcs4(); // a lone surrogate becomes U+FFFD: refused
    const bool all = std::all_of(characters.begin(), characters.end(), [](uint c) {
        return zivive::HasCodePageByte(static_cast<char32_t>(c));
    });
    return all ? Acceptable : Invalid;
}
