#pragma once

// The delivered operators.tsv, built into the library by EmbedFile.cmake.

#include <string_view>

namespace zivive {

// The bytes of operators.tsv exactly as they were when the library was built.
std::string_view EmbeddedOperatorTable();

} // namespace zivive
