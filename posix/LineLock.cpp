#include "LineLock.h"

#include "OpenError.h"
#include "SystemFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace zivive::posix {

namespace {

// /run/lock where the system has it, else /var/lock.
const char* LockFolder() {
    struct stat st {};
    return ::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) ? "/run/lock" : "/var/lock";
}

// Opens the lock file at `path`, creating it when it does not exist yet.
// It is opened for reading only, without following a link and without
// waiting (a FIFO put in its place must not block): an existing file is
// never opened with O_CREAT, which the kernel refuses even to root for a
// file of another user in a sticky folder (fs.protected_regular). A new file
// gets mode 0644 whatever the umask, so that every user can open and lock it
// (flock needs no write access). -1: no usable lock file.
int OpenLockFile(const std::string& path) {
    constexpr int Flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), Flags);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path.c_str(), Flags | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                ::fchmod(fd, 0644);
            } else if (errno == EEXIST) {
                continue; // another process made it first
            }
        }
        if (fd < 0) {
            return -1;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

// A busy line's facts, naming who holds the file `fd` is open on.
OpenFailure BusyFacts(int fd) {
    OpenFailure facts = FailureOf(OpenFailure::Kind::Busy);
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        const LockHolder holder = HolderOf(st.st_dev, st.st_ino);
        facts.HolderPid = holder.Pid;
        facts.HolderProgram = holder.Program;
    }
    return facts;
}

} // namespace

LineLock::LineLock(dev_t line) {
    // Without a usable lock folder (none, read-only, or a stranger's file in
    // the way) the line is kept by the device's own flock alone: that still
    // holds against every program that opens the line by the same node.
    const int fd = OpenLockFile(FileOf(line));
    if (fd < 0) {
        return;
    }
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno == EWOULDBLOCK) {
            OpenFailure facts = BusyFacts(fd);
            ::close(fd);
            throw LineOpenError(std::move(facts));
        }
        ::close(fd); // a file system without flock: as without a lock folder
        return;
    }
    File_ = fd;
}

LineLock& LineLock::operator=(LineLock&& other) noexcept {
    if (this != &other) {
        Release();
        File_ = other.File_;
        other.File_ = -1;
    }
    return *this;
}

void LineLock::Release() noexcept {
    // The file stays: removing a lock file races with a process that has
    // just opened it and would then lock a name no one else sees.
    if (File_ >= 0) {
        ::close(File_);
        File_ = -1;
    }
}

std::string LineLock::FileOf(dev_t line) {
    char name[96];
    std::snprintf(name, sizeof name, "%s/zivive-programmer-tty-%u-%u.lock", LockFolder(),
                  ::major(line), ::minor(line));
    return name;
}

void LockDevice(int fd) {
    int locked = -1;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        return;
    }
    if (errno == EWOULDBLOCK) {
        throw LineOpenError(BusyFacts(fd));
    }
    throw LineOpenError(FailureOf(OpenFailure::Kind::Other, errno));
}

LockHolder HolderOf(dev_t fileSystem, ino_t inode) {
    // "1: FLOCK  ADVISORY  WRITE 4242 00:19:6 0 EOF"; a waiter's line has
    // "->" before FLOCK and is passed over. A system with a great many locks
    // is read as far as its first MiB.
    const std::optional<std::string> locks = ReadSystemFile("/proc/locks", 1U << 20U);
    if (!locks) {
        return {};
    }
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", ::major(fileSystem), ::minor(fileSystem),
                  static_cast<unsigned long long>(inode));
    const std::string_view table = *locks;
    for (std::size_t start = 0; start < table.size();) {
        const std::size_t end = std::min(table.find('\n', start), table.size());
        const std::vector<std::string_view> fields = Words(table.substr(start, end - start));
        start = end + 1;
        // number, kind, mode, access, pid, where
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != file) {
            continue;
        }
        LockHolder holder;
        const std::string_view pid = fields[4];
        if (std::from_chars(pid.data(), pid.data() + pid.size(), holder.Pid).ec != std::errc() ||
            holder.Pid <= 0) {
            return {};
        }
        const std::optional<std::string> comm =
            ReadSystemFile("/proc/" + std::string(pid) + "/comm", 256);
        if (comm) {
            holder.Program = comm->substr(0, comm->find('\n'));
        }
        return holder;
    }
    return {};
}

} // namespace zivive::posix
