#include "PortsFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zivive {

namespace {

std::string SystemText(int error) {
    return std::strerror(error);
}

PortsConfText ReadText(const std::string& file) {
    PortsConfText found;
    const auto unread = [&found](UnreadFile why, std::string systemText = {}) {
        found.Why = why;
        found.SystemText = std::move(systemText);
        return found;
    };
    // A link that points nowhere is reported, not taken for a missing file.
    struct stat st {};
    if (file.empty() || ::lstat(file.c_str(), &st) != 0) {
        found.Read = true;
        return found;
    }
    found.Exists = true;
    const char* path = file.c_str();
    if (::stat(path, &st) != 0) {
        return unread(UnreadFile::NoAccess, SystemText(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return unread(UnreadFile::Folder);
    }
    if (!S_ISREG(st.st_mode)) {
        return unread(UnreadFile::NotRegular);
    }
    if (static_cast<std::size_t>(st.st_size) > PortMap::MaxFileSize) {
        return unread(UnreadFile::TooLarge);
    }
    // Checked again on what was opened: the name may have been given to something else.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return unread(UnreadFile::NoOpen, SystemText(errno));
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return unread(UnreadFile::NotRegular);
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
        return unread(UnreadFile::NoAccess, SystemText(error));
    }
    if (size > PortMap::MaxFileSize) {
        return unread(UnreadFile::TooLarge);
    }
    bytes.resize(size);
    found.Text = std::move(bytes);
    found.Read = true;
    return found;
}

// Writes all of `text` to `fd`; false with errno set when it cannot.
bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t done = ::write(fd, text.data(), text.size());
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            if (done == 0) {
                errno = EIO;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

} // namespace

PortMap LoadPortMap(const std::string& file) {
    return PortMap::Found(file, ReadText(file));
}

std::string ReplaceFile(const std::string& file, std::string_view text) {
    // A link stays a link: the file it points to is the one replaced.
    std::filesystem::path target = std::filesystem::path(file);
    std::error_code error;
    if (std::filesystem::is_symlink(target, error)) {
        target = std::filesystem::canonical(target, error);
        if (error) {
            return error.message();
        }
    }
    const std::filesystem::path folder = target.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
        if (error) {
            return error.message();
        }
    }
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    }
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return SystemText(errno);
    }
    const bool written = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    const int writeError = errno;
    if (::close(fd) != 0 && written) {
        const int closeError = errno;
        ::unlink(temporary.c_str());
        return SystemText(closeError);
    }
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        const int failed = written ? errno : writeError;
        ::unlink(temporary.c_str());
        return SystemText(failed);
    }
    // The new name itself reaches the disk with the folder.
    if (const int dir =
            ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

GivenPorts GiveNewPorts(PortMap& map, const std::vector<PresentPort>& present) {
    const std::string file = map.File();
    return GiveNewPorts(
        map, ReadText(file), present,
        [&file](std::string_view text) { return ReplaceFile(file, text); },
        static_cast<std::int64_t>(std::time(nullptr)));
}

} // namespace zivive
