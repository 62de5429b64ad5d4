#include "SystemFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zivive::posix {

std::optional<std::string> ReadSystemFile(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    constexpr std::size_t Chunk = 4096;
    while (text.size() < limit) {
        const std::size_t had = text.size();
        text.resize(had + std::min(Chunk, limit - had));
        const ssize_t got = ::read(fd, text.data() + had, text.size() - had);
        if (got < 0 && errno == EINTR) {
            text.resize(had);
            continue;
        }
        if (got <= 0) {
            text.resize(had);
            if (got < 0) {
                ::close(fd);
                return std::nullopt;
            }
            break;
        }
        text.resize(had + static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

} // namespace zivive::posix
