#pragma once

#include <filesystem>

namespace zivive {

// The folder of the user's own files: $XDG_CONFIG_HOME/zivive-programmer, or
// ~/.config/zivive-programmer when XDG_CONFIG_HOME is unset, empty or relative.
// An empty path when HOME is needed and unset or empty.
std::filesystem::path ConfigDir();

} // namespace zivive
