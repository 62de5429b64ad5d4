#include "Config.h"

#include <cstdlib>
#include <optional>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <pwd.h>
#include <unistd.h>

#include <vector>
#endif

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

// $HOME, else the home folder the password database gives the user.
std::filesystem::path HomeDir() {
    if (const auto home = Env("HOME")) {
        return *home;
    }
#if defined(__unix__) || defined(__APPLE__)
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return found->pw_dir;
    }
#endif
    return {};
}

} // namespace

// An empty path when there is no home folder to be found at all: the caller
// then has no folder of the user's own.
std::filesystem::path ConfigDir() {
    // A relative XDG_CONFIG_HOME is invalid by the base directory rules and
    // is ignored like an unset one.
    if (const auto xdg = Env("XDG_CONFIG_HOME")) {
        const std::filesystem::path base = *xdg;
        if (base.is_absolute()) {
            return base / "zivive-programmer";
        }
    }
    const std::filesystem::path home = HomeDir();
    if (home.empty()) {
        return {};
    }
    return home / ".config" / "zivive-programmer";
}

} // namespace zivive
