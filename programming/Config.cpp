#include "Config.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace zivive {

namespace {

// An environment variable's value, or nothing when it is unset or empty.
std::optional<std::string> Env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace

// An empty path when neither variable gives a folder: the user then has no
// folder of their own.
std::filesystem::path ConfigDir() {
    // A relative XDG_CONFIG_HOME is invalid by the base directory rules and
    // is ignored like an unset one.
    if (const auto xdg = Env("XDG_CONFIG_HOME")) {
        const std::filesystem::path base = *xdg;
        if (base.is_absolute()) {
            return base / "zivive-programmer";
        }
    }
    if (const auto home = Env("HOME")) {
        return std::filesystem::path(*home) / ".config" / "zivive-programmer";
    }
    return {};
}

} // namespace zivive
