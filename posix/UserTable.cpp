#include "UserTable.h"

#include "PortMap.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zivive::posix {

namespace {

// `base` and `name` with one separator between them.
std::string Joined(std::string base, std::string_view name) {
    if (!base.empty() && base.back() != '/') {
        base += '/';
    }
    base += name;
    return base;
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool NotFound(int error) {
    return error == ENOENT || error == ENOTDIR;
}

} // namespace

std::string ConfigFolder() {
    // A relative XDG_CONFIG_HOME is invalid by the base directory rules and
    // is ignored like an unset one.
    if (const std::string xdg = Env("XDG_CONFIG_HOME"); xdg.starts_with('/')) {
        return Joined(xdg, "zivive-programmer");
    }
    if (const std::string home = Env("HOME"); !home.empty()) {
        return Joined(Joined(home, ".config"), "zivive-programmer");
    }
    return {};
}

std::string PortsConfIn(const std::string& folder) {
    return folder.empty() ? folder : Joined(folder, PortsConfName);
}

UserTableFile ReadUserTable(const std::string& folder) {
    using Found = UserTableFile::Found;
    if (folder.empty()) {
        return {};
    }
    std::string path = Joined(folder, OperatorFileName);
    if (!path.starts_with('/')) {
        char here[4096];
        if (::getcwd(here, sizeof here) != nullptr) {
            path = Joined(here, path);
        }
    }
    UserTableFile found{Found::Nothing, path, {}, {}};
    const auto unreadable = [&](int error) {
        found.What = Found::Unreadable;
        found.Detail = std::generic_category().message(error);
        return found;
    };
    struct stat st {};
    // lstat first, so that a link pointing nowhere is reported, not ignored.
    if (::lstat(path.c_str(), &st) != 0) {
        return NotFound(errno) ? found : unreadable(errno);
    }
    if (::stat(path.c_str(), &st) != 0) {
        return unreadable(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        found.What = Found::Folder;
        return found;
    }
    if (!S_ISREG(st.st_mode)) {
        found.What = Found::NotRegular;
        return found;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > MaxOperatorFileSize) {
        found.What = Found::TooLarge;
        return found;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        found.What = Found::Unopenable;
        return found;
    }
    // Up to one byte past the limit: a file that grew since it was looked at
    // is refused, not cut.
    std::string text;
    bool failed = false;
    for (;;) {
        const std::size_t had = text.size();
        if (had > MaxOperatorFileSize) {
            break;
        }
        text.resize(had + 4096);
        const ssize_t got = ::read(fd, text.data() + had, text.size() - had);
        if (got < 0 && errno == EINTR) {
            text.resize(had);
            continue;
        }
        text.resize(had + static_cast<std::size_t>(got > 0 ? got : 0));
        if (got <= 0) {
            failed = got < 0;
            break;
        }
    }
    ::close(fd);
    if (failed) {
        // As a stream's read tells it: failed, without the system's words.
        found.What = Found::Unreadable;
    } else if (text.size() > MaxOperatorFileSize) {
        found.What = Found::TooLarge;
    } else {
        found.What = Found::Text;
        found.Text = std::move(text);
    }
    return found;
}

} // namespace zivive::posix
