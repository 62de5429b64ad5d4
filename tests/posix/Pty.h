#pragma once

// A pseudo-terminal for the serial line's tests: the test holds the master
// end and plays the device there; the slave's path is the line's device.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

class Pty {
  public:
    Pty() {
        Master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (Master_ >= 0 && ::grantpt(Master_) == 0 && ::unlockpt(Master_) == 0) {
            Path_ = ::ptsname(Master_);
        }
    }
    ~Pty() { CloseMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool IsValid() const { return !Path_.empty(); }
    const std::string& Path() const { return Path_; }
    int Master() const { return Master_; }

    // What the line has sent that waits at the master end, at most `most` bytes.
    std::string Read(std::size_t most = SIZE_MAX) {
        std::string all;
        char chunk[4096];
        for (ssize_t n;
             all.size() < most &&
             (n = ::read(Master_, chunk, std::min(sizeof chunk, most - all.size()))) > 0;) {
            all.append(chunk, static_cast<std::size_t>(n));
        }
        return all;
    }
    // Writes what the master end takes now of `bytes`; returns how much.
    std::size_t Write(std::string_view bytes) {
        const ssize_t n = ::write(Master_, bytes.data(), bytes.size());
        return n > 0 ? static_cast<std::size_t>(n) : 0;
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
    std::string Path_;
};
