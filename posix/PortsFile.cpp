#include "PortsFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zivive {

namespace {

std::string SystemText(int error) {
    return std::strerror(error);
}

} // namespace

PortMap LoadPortMap(const std::string& file) {
    // A link that points nowhere is reported, not taken for a missing file.
    struct stat st {};
    if (file.empty() || ::lstat(file.c_str(), &st) != 0) {
        return PortMap::Missing(file);
    }
    const char* path = file.c_str();
    if (::stat(path, &st) != 0) {
        return PortMap::Unread(file, UnreadFile::NoAccess, SystemText(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return PortMap::Unread(file, UnreadFile::Folder);
    }
    if (!S_ISREG(st.st_mode)) {
        return PortMap::Unread(file, UnreadFile::NotRegular);
    }
    if (static_cast<std::size_t>(st.st_size) > PortMap::MaxFileSize) {
        return PortMap::Unread(file, UnreadFile::TooLarge);
    }
    // Checked again on what was opened: the name may have been given to something else.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return PortMap::Unread(file, UnreadFile::NoOpen, SystemText(errno));
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return PortMap::Unread(file, UnreadFile::NotRegular);
    }
    std::string bytes(PortMap::MaxFileSize + 1, '\0');
    std::size_t size = 0;
    ssize_t got = 0;
    while (size < bytes.size() &&
           ((got = ::read(fd, bytes.data() + size, bytes.size() - size)) > 0 ||
            (got < 0 && errno == EINTR))) {
        size += static_cast<std::size_t>(std::max<ssize_t>(got, 0));
    }
    const int error = errno;
    ::close(fd);
    if (got < 0) {
        return PortMap::Unread(file, UnreadFile::NoAccess, SystemText(error));
    }
    if (size > PortMap::MaxFileSize) {
        return PortMap::Unread(file, UnreadFile::TooLarge);
    }
    bytes.resize(size);
    return PortMap::Parse(bytes, file);
}

} // namespace zivive
