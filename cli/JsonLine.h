#pragma once

// JSON for scripts: one compact object per line, its members in the order
// given. A control character in a string is written as an escape (DEL and
// the C1 controls too), and so is any other character Printable.h hides (a
// change of writing direction, a zero-width character, ...), so that it
// never reaches a terminal as it is. Strings are UTF-8; a byte that is not
// is written as U+FFFD.

#include <nlohmann/json.hpp>

#include <string>

namespace zivive::cli {

using Json = nlohmann::ordered_json;

// `members`, an object: strings, booleans, numbers, null, or objects and
// arrays, each in the order given. A number is written in the shortest form
// that reads back as the same double; one that is not finite, as null.
std::string JsonObject(const Json& members);

// The object on a line of its own.
std::string JsonLine(const Json& members);

} // namespace zivive::cli
