#pragma once

// A pseudo-terminal for the serial adapter's tests: the test holds the master
// end and hands the slave's path to the port under test as its device.

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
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
