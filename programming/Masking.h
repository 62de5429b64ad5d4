#pragma once

// The APN password in text that a person or a file gets to see. Wherever
// text that came from the device is shown (a refusal it sent, a line that is
// no answer, the trace of the line), the password is hidden in it, in any
// letter case: a device may repeat a value in capitals (see FoldCase).
//
// A password of one or two bytes cannot be hidden that way without giving it
// away: the gaps it leaves in ordinary words tell what it is. Text from the
// device is then not shown at all.

#include <cstddef>
#include <string>
#include <string_view>

namespace zivive {

// What stands in for hidden bytes, once for each stretch hidden; it does not
// tell how many bytes it hides.
inline constexpr std::string_view MaskedText = "***";

// True for a password too short to hide in text: one or two bytes. An empty
// one has nothing to hide.
bool TooShortToMask(std::string_view secret);

// Whether `a` and `b` are the same bytes, letters in any case.
bool SameFolded(std::string_view a, std::string_view b);

// `text` with every stretch where `secret` appears (letters in any case;
// overlapping and adjacent appearances make one stretch) replaced by
// MaskedText. `cut`: the text was cut short, so an appearance at its end may
// be incomplete: a tail of it that begins the secret is hidden too. An empty
// secret hides nothing.
std::string MaskSecret(std::string_view text, std::string_view secret, bool cut = false);

} // namespace zivive
