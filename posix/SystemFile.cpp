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

std::vector<std::string_view> Words(std::string_view text) {
    constexpr std::string_view Spaces = " \t\n\v\f\r";
    std::vector<std::string_view> words;
    for (std::size_t at = text.find_first_not_of(Spaces); at != std::string_view::npos;) {
        const std::size_t end = std::min(text.find_first_of(Spaces, at), text.size());
        words.push_back(text.substr(at, end - at));
        at = text.find_first_not_of(Spaces, end);
    }
    return words;
}

} // namespace zivive::posix
