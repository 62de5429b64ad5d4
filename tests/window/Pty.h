#pragma once

// A pseudo-terminal for the serial adapter's tests: the test holds the master
// end and hands the slave's path to the port under test as its device.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class Pty {
  public:
    Pty() {
        Master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (Master_ >= 0 && ::grantpt(Master_) == 0 && ::unlockpt(Master_) == 0) {
            Path_ = QString::fromLocal8Bit(::ptsname(Master_));
        }
    }
    ~Pty() { CloseMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool IsValid() const { return !Path_.isEmpty(); }
    // The slave's device path, as a port map entry.
    const QString& Path() const { return Path_; }

    // Everything the port has sent that is waiting at the master end.
    QByteArray Read() {
        QByteArray all;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(Master_, chunk, sizeof chunk);
            if (n <= 0) {
                return all;
            }
            all.append(chunk, n);
        }
    }
    // Sends `bytes` to the port.
    bool Write(const QByteArray& bytes) {
        return ::write(Master_, bytes.constData(), static_cast<size_t>(bytes.size())) ==
               bytes.size();
    }
    // The master end, for a test that waits on it.
    int Master() const { return Master_; }
    // The far end goes away, as when a device is unplugged.
    void CloseMaster() {
        if (Master_ >= 0) {
            ::close(Master_);
            Master_ = -1;
        }
    }

  private:
    int Master_ = -1;
    QString Path_;
};

// Descriptors of this process open on `device` (any name of it).
inline int DescriptorsOn(const QString& device) {
    struct stat line {};
    if (::stat(QFile::encodeName(device).constData(), &line) != 0) {
        return -1;
    }
    int count = 0;
    const QDir fds("/proc/self/fd");
    for (const QString& fd :
         fds.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        struct stat st {};
        if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &st) == 0 &&
            S_ISCHR(st.st_mode) && st.st_rdev == line.st_rdev) {
            ++count;
        }
    }
    return count;
}
