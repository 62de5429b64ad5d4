#include "PortsFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace zivive {

namespace {

std::string SystemText(int error) {
    return std::strerror(error);
}

PortsConfText ReadText(const std::string& file) {
    PortsConfText found;
    // Read is left as it was here; only a missing file and a complete read set it to true.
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
    // Unlike lstat, this follows links, so a dangling link passes the check above and ends here as
    // NoAccess.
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
    // O_NONBLOCK lets the open return at once even if a FIFO has taken the name since stat; this
    // check then turns it away.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return unread(UnreadFile::NotRegular);
    }
    // The one spare byte reveals a file that grew after its size was checked: if it gets filled,
    // size exceeds the limit.
    std::string bytes(PortMap::MaxFileSize + 1, '\0');
    std::size_t size = 0;
    ssize_t got = 0;
    while (size < bytes.size() &&
           ((got = ::read(fd, bytes.data() + size, bytes.size() - size)) > 0 ||
            (got < 0 && errno == EINTR))) {
        // An interrupted read leaves got at -1, which counts as 0 here, and the loop tries again.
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
            // A write of 0 bytes sets no errno, so one is supplied for the caller to report.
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

namespace {

// How a replace came out.
struct Replaced {
    std::string Why;      // the system's words when it failed
    bool Changed = false; // the file was not as it was read: nothing was written
};

// The bytes of `fd` from `offset` to its end.
std::string ReadFrom(int fd, off_t offset) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

// Whether `target` is what was read as `before`, through `old`, the file
// opened at that name (-1 when there was none).
bool Unchanged(const std::filesystem::path& target, int old, const PortsConfText* before) {
    struct stat named {};
    const bool exists = ::lstat(target.c_str(), &named) == 0;
    if (old < 0) {
        return !exists && !before->Exists;
    }
    struct stat opened {};
    return exists && ::fstat(old, &opened) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino &&
           static_cast<std::size_t>(opened.st_size) == before->Text.size() &&
           ReadFrom(old, 0) == before->Text;
}

// What an `echo >>` appends to the old file `old` past `from` after the
// rename is appended to the new file at `target`. Such a writer may have
// opened the old file just before the rename and write to it just after:
// the old file is looked at until it has stayed as it is for QuietLooks
// looks a millisecond apart. False (errno set) when the new file refuses it.
bool CarryOverLateLines(int old, off_t from, const std::filesystem::path& target) {
    constexpr int QuietLooks = 10;
    int now = -1;
    bool kept = true;
    for (int quiet = 0; quiet < QuietLooks && kept;) {
        const std::string late = ReadFrom(old, from);
        if (late.empty()) {
            ++quiet;
            const timespec pause{0, 1000000};
            ::nanosleep(&pause, nullptr);
            continue;
        }
        quiet = 0;
        from += static_cast<off_t>(late.size());
        if (now < 0) {
            now = ::open(target.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
            if (now < 0) {
                return true; // the new file is gone as well: nothing to keep it in
            }
        }
        kept = WriteAll(now, late) && ::fsync(now) == 0;
    }
    if (now >= 0) {
        const int error = errno;
        ::close(now);
        errno = error;
    }
    return kept;
}

// ReplaceFile; with `before`, only while the file is still what was read
// as `before`, else Changed and nothing written. Those who add a line with
// `echo >>` take no lock: what such a writer appends to the old file in the
// moment between the last look and the rename is appended to the new one.
Replaced Replace(const std::string& file, std::string_view text, const PortsConfText* before) {
    // A link stays a link: the file it points to is the one replaced.
    std::filesystem::path target = std::filesystem::path(file);
    std::error_code error;
    if (std::filesystem::is_symlink(target, error)) {
        target = std::filesystem::canonical(target, error);
        if (error) {
            return {error.message()};
        }
    }
    const std::filesystem::path folder = target.parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
        if (error) {
            return {error.message()};
        }
    }
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    }
    // The file as it is, held open so that what is appended to it can still be read.
    const int old = before != nullptr && before->Exists
                        ? ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                        : -1;
    struct Closer {
        int Fd;
        ~Closer() {
            if (Fd >= 0) {
                ::close(Fd);
            }
        }
    } const closeOld{old};
    if (before != nullptr && before->Exists && old < 0) {
        return {{}, true};
    }
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return {SystemText(errno)};
    }
    const bool written = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    const int writeError = errno;
    if (::close(fd) != 0 && written) {
        const int closeError = errno;
        ::unlink(temporary.c_str());
        return {SystemText(closeError)};
    }
    if (written && before != nullptr && !Unchanged(target, old, before)) {
        ::unlink(temporary.c_str());
        return {{}, true};
    }
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        const int failed = written ? errno : writeError;
        ::unlink(temporary.c_str());
        return {SystemText(failed)};
    }
    if (old >= 0 && !CarryOverLateLines(old, static_cast<off_t>(before->Text.size()), target)) {
        return {SystemText(errno)};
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

// The lock that runs of the program giving entries take on `file`'s lock
// file (PortsLockFile) while they read, decide and write: released when
// this ends, or by the system when its holder dies.
class PortsLock {
  public:
    explicit PortsLock(const std::string& file) {
        const std::string name = PortsLockFile(file);
        const std::filesystem::path folder = std::filesystem::path(name).parent_path();
        std::error_code error;
        if (!folder.empty()) {
            std::filesystem::create_directories(folder, error);
        }
        Fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (Fd_ < 0) {
            // A folder no lock file can be made in takes no new file either:
            // the write says why.
            Held_ = true;
            return;
        }
        const auto until = std::chrono::steady_clock::now() + PortsLockWait;
        while (!(Held_ = ::flock(Fd_, LOCK_EX | LOCK_NB) == 0) &&
               (errno == EWOULDBLOCK || errno == EINTR) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~PortsLock() {
        if (Fd_ >= 0) {
            ::close(Fd_); // the lock goes with it
        }
    }
    PortsLock(const PortsLock&) = delete;
    PortsLock& operator=(const PortsLock&) = delete;
    bool Held() const { return Held_; }

  private:
    int Fd_ = -1;
    bool Held_ = false;
};

} // namespace

std::string PortsLockFile(const std::string& file) {
    return file + ".lock";
}

std::string ReplaceFile(const std::string& file, std::string_view text) {
    return Replace(file, text, nullptr).Why;
}

GivenPorts GiveNewPorts(PortMap& map, const std::vector<PresentPort>& present) {
    const std::string file = map.File();
    const auto replace = [&file](std::string_view text) { return ReplaceFile(file, text); };
    PortsConfText now = ReadText(file);
    const std::int64_t when = static_cast<std::int64_t>(std::time(nullptr));
    // Most looks find nothing new: nothing is written, and no lock is needed.
    if (file.empty() || AssignNewPorts(DecisionMap(map, now), now.Text, present).Given.empty()) {
        return GiveNewPorts(map, now, present, replace, {}, when);
    }
    const PortsLock lock(file);
    if (!lock.Held()) {
        return GiveNewPorts(map, now, present, replace,
                            PortsLockedNote(PortsLockFile(file), PortsLockWait.count() / 1000),
                            when);
    }
    // Read and decided again under the lock, as long as a writer that takes
    // none (the user's echo >>) changes the file meanwhile.
    return GiveNewPortsUnderLock(
        map, present, [&file] { return ReadText(file); },
        [&file](std::string_view text, const PortsConfText& before) {
            Replaced done = Replace(file, text, &before);
            return PortsFileReplaced{std::move(done.Why), done.Changed};
        },
        PortsWriteTries, when);
}

} // namespace zivive
