#pragma once

// The name a mistyped word was most likely meant to be, for "did you mean"
// hints after an unknown command, option or operator.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivive {

// The one name of `names` nearest to `word`, compared without regard to
// letter case (ASCII, Latin-1 and Latin Extended-A letters), by
// Damerau-Levenshtein distance over characters: an insertion, a deletion, a
// substitution or the swap of two characters counts one. A name is near when
// that distance is at most 2, or at most 1 when the word or the name has 3
// characters or less. Nothing when no name is near, or when two different
// names are nearest alike. Text that is not valid UTF-8 is compared byte by
// byte.
std::optional<std::string> NearestName(std::string_view word,
                                       const std::vector<std::string>& names);

// The distance NearestName measures, in characters, letter case ignored.
std::size_t NameDistance(std::string_view a, std::string_view b);

} // namespace zivive
