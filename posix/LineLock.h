#pragma once

// One owner per serial line. A line is known by its device number (st_rdev),
// not by a name: every name and every node made for one device share one
// lock, for root as for anyone. The lock is a flock on a file of its own in
// the system's lock folder, so the kernel lets go of it when the holder ends,
// however it ends. No UUCP lock files, no exclusive mode on the line: nothing
// is left behind that a later user must clear.

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace zivive::posix {

class LineLock {
  public:
    LineLock() = default;
    // Takes the line with device number `line` without waiting. Throws
    // LineOpenError: Busy naming the holder where it can be found, while
    // another descriptor holds it (in this process or any other).
    explicit LineLock(dev_t line);
    ~LineLock() { Release(); }
    LineLock(LineLock&& other) noexcept : File_(other.File_) { other.File_ = -1; }
    LineLock& operator=(LineLock&& other) noexcept;
    LineLock(const LineLock&) = delete;
    LineLock& operator=(const LineLock&) = delete;

    // False when no lock file could be used (no usable lock folder): then
    // the device's own flock (LockDevice) is all that keeps the line.
    bool HoldsFile() const { return File_ >= 0; }
    void Release() noexcept;

    // The lock file of the line with device number `line`, e.g.
    // "/run/lock/zivive-programmer-tty-188-0.lock".
    static std::string FileOf(dev_t line);

  private:
    int File_ = -1;
};

// Locks the open device `fd` itself (flock), so that other programs that
// lock the device see it held. The descriptor's closing lets go. Throws
// LineOpenError: Busy naming the holder where it can be found.
void LockDevice(int fd);

// Who holds a flock on a file, as /proc/locks shows it.
struct LockHolder {
    std::int64_t Pid = 0; // 0: none found
    std::string Program;  // its /proc/<pid>/comm; empty: not known
};

// The holder of a whole-file flock on the file with inode `inode` on the
// file system `fileSystem` (a stat's st_dev and st_ino).
LockHolder HolderOf(dev_t fileSystem, ino_t inode);

} // namespace zivive::posix
