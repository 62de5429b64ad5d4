#pragma once

// The APN password in text that a person or a file gets to see. Wherever
// text that came from the device is shown (a refusal it sent, a line that is
// no answer, the trace of the line), the password is hidden in it, in any
// letter case: a device may repeat a value in capitals (see FoldCase). It is
// found through line noise too (NUL, space, tab: LineNoise.h), which a device
// may put between its bytes: the noise in the text and in the password is
// left out when they are compared, so "long\0secret" and "long secret" are
// the password "longsecret" and the other way round.
//
// A password of one or two bytes, noise left out, cannot be hidden that way
// without giving it away: the gaps it leaves in ordinary words tell what it
// is. Text from the device is then not shown at all.

#include <cstddef>
#include <string>
#include <string_view>

namespace zivive {

// What stands in for hidden bytes, once for each stretch hidden; it does not
// tell how many bytes it hides.
inline constexpr std::string_view MaskedText = "***";

// True for a password too short to hide in text: one or two bytes once line
// noise is left out, or noise alone. An empty one has nothing to hide.
bool TooShortToMask(std::string_view secret);

// Whether `a` and `b` are the same bytes, letters in any case.
bool SameFolded(std::string_view a, std::string_view b);

// How `text`, read from its first byte, goes along `secret`: letters in any
// case, line noise in either left out.
struct SecretMatch {
    enum class Kind {
        Differs, // a byte of the text is not the secret's next one
        Starts,  // the text ended with a beginning of the secret (or is noise alone)
        Whole,   // the secret is all there: its last byte is text[Length - 1]
    };
    Kind What = Kind::Differs;
    std::size_t Length = 0; // Whole: the text bytes it takes, noise inside it included
};
// `secret` must hold a byte that is no noise (see TooShortToMask).
SecretMatch MatchSecret(std::string_view text, std::string_view secret);

// `text` with every stretch where `secret` appears (letters in any case,
// line noise inside it; overlapping and adjacent appearances make one
// stretch) replaced by MaskedText. Noise before and after an appearance is
// no part of it. `cut`: the text was cut short, so an appearance at its end
// may be incomplete: a tail of it that begins the secret is hidden too, with
// any noise after it. An empty secret, or one of noise alone, hides nothing.
std::string MaskSecret(std::string_view text, std::string_view secret, bool cut = false);

} // namespace zivive
