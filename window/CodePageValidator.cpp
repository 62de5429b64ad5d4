#include "CodePageValidator.h"

#include "CodePage.h"

#include <algorithm>

QValidator::State CodePageValidator::validate(QString& input, int& pos) const {
    Q_UNUSED(pos);
    // Looked at where it is: the text may be a password, and a copy of it in
    // another form would be freed without being wiped. Every character of the
    // code page lies below U+10000, so a surrogate, paired or not, is refused.
    const bool all = std::all_of(input.cbegin(), input.cend(), [](QChar c) {
        return !c.isSurrogate() && zivive::HasCodePageByte(c.unicode());
    });
    return all ? Acceptable : Invalid;
}
