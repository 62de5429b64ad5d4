#include "SerialLine.h"

#include "OpenError.h"
#include "OwnTerminal.h"
#include "Wipe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zivive::posix {

namespace {

// Closes a descriptor unless it is kept.
class Descriptor {
  public:
    explicit Descriptor(int fd) : Fd_(fd) {}
    ~Descriptor() {
        if (Fd_ >= 0) {
            ::close(Fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return Fd_; }
    int Keep() {
        const int fd = Fd_;
        Fd_ = -1;
        return fd;
    }

  private:
    int Fd_;
};

[[noreturn]] void Fail(int error) {
    throw LineOpenError(FailureOf(error));
}

[[noreturn]] void Fail(OpenFailure::Kind what, int error = 0) {
    throw LineOpenError(FailureOf(what, error));
}

// /dev/ptmx, and /dev/pts/ptmx of a devpts mount: each opening makes a new
// pseudo-terminal and hands out its master end, behind which is no line.
constexpr unsigned PtyMultiplexerMajor = 5;
constexpr unsigned PtyMultiplexerMinor = 2;

// The facts of a line that another program holds, naming the holder where
// it also locks the device node `node` (a stat of it).
OpenFailure BusyWith(const struct stat& node) {
    OpenFailure facts = FailureOf(OpenFailure::Kind::Busy);
    const LockHolder holder = HolderOf(node.st_dev, node.st_ino);
    facts.HolderPid = holder.Pid;
    facts.HolderProgram = holder.Program;
    return facts;
}

// Whether another program holds the open terminal `fd` in exclusive mode
// (TIOCEXCL). The kernel keeps others out of such a line but lets root
// through, so root must look for itself.
bool HeldExclusive(int fd) {
#ifdef TIOCGEXCL
    int exclusive = 0;
    // A kernel or driver that cannot tell (before Linux 3.8) refuses the question: none.
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
    (void)fd;
    return false;
#endif
}

} // namespace

void SerialLine::Open(const std::string& device) {
    Close();
    struct stat named {};
    if (::stat(device.c_str(), &named) != 0) {
        Fail(errno);
    }
    // Only a character device is opened at all: a FIFO would wait for a writer.
    if (!S_ISCHR(named.st_mode) ||
        named.st_rdev == ::makedev(PtyMultiplexerMajor, PtyMultiplexerMinor)) {
        Fail(OpenFailure::Kind::NotSerial);
    }
    // The line is taken before it is opened: opening a serial port raises
    // its modem lines, which must not happen under another program's run.
    LineLock lock(named.st_rdev);
    Descriptor fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        OpenFailure facts = FailureOf(errno);
        if (facts.What == OpenFailure::Kind::Busy) {
            // Held in exclusive mode; named when its holder also locks the device.
            facts = BusyWith(named);
        }
        throw LineOpenError(std::move(facts));
    }
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0 || !S_ISCHR(opened.st_mode) || !::isatty(fd.Get())) {
        Fail(OpenFailure::Kind::NotSerial);
    }
    if (opened.st_rdev != named.st_rdev) {
        // The name was given to another device between the two looks.
        throw LineOpenError(OpenFailure{
            OpenFailure::Kind::Other, "the device changed while it was being opened", 0, {}});
    }
    if (IsOwnTerminal(fd.Get(), opened)) {
        Fail(OpenFailure::Kind::OwnTerminal);
    }
    if (IsSystemConsole(opened.st_rdev)) {
        Fail(OpenFailure::Kind::SystemConsole);
    }
    // Looked at before anything of the line is changed: its settings, its
    // modem lines and what waits in it are the holder's. This program never
    // puts a line in exclusive mode itself.
    if (HeldExclusive(fd.Get())) {
        throw LineOpenError(BusyWith(named));
    }
    LockDevice(fd.Get());

    termios saved{};
    if (::tcgetattr(fd.Get(), &saved) != 0) {
        Fail(errno);
    }
    termios raw = saved;
    ::cfmakeraw(&raw);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    raw.c_cflag |= CS8 | CREAD | CLOCAL;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // Reads never wait (O_NONBLOCK); with VMIN 1 an empty line answers
    // EAGAIN, so that a read of 0 bytes means the line hung up.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::cfsetispeed(&raw, B9600) != 0 || ::cfsetospeed(&raw, B9600) != 0 ||
        ::tcsetattr(fd.Get(), TCSANOW, &raw) != 0) {
        const int error = errno;
        ::tcsetattr(fd.Get(), TCSANOW, &saved);
        Fail(error);
    }
    // A line without modem-control lines (a pseudo-terminal) refuses this: no fault.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd.Get(), TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
        const int error = errno;
        ::tcsetattr(fd.Get(), TCSANOW, &saved);
        Fail(error);
    }
    ::tcflush(fd.Get(), TCIOFLUSH);

    Saved_ = saved;
    Lock_ = std::move(lock);
    Fd_ = fd.Keep();
    Lost_ = false;
    Told_ = false;
    LostWhy_.clear();
}

void SerialLine::Close() noexcept {
    if (Fd_ >= 0) {
        ::tcsetattr(Fd_, TCSANOW, &Saved_); // fails harmlessly on a line that hung up
        ::close(Fd_);                       // lets go of the device's own lock
        Fd_ = -1;
    }
    Lock_.Release();
    WipeBuffers();
}

void SerialLine::WipeBuffers() noexcept {
    WipeBytes(In_.data(), In_.size());
    WipeBytes(Out_.data(), Out_.size());
    Filled_ = Taken_ = Pending_ = 0;
}

std::size_t SerialLine::Receive() {
    if (Fd_ < 0 || Lost_) {
        return Waiting();
    }
    if (Taken_ > 0) {
        // What is still waiting moves to the front; the bytes taken are wiped.
        std::memmove(In_.data(), In_.data() + Taken_, Filled_ - Taken_);
        WipeBytes(In_.data() + (Filled_ - Taken_), Taken_);
        Filled_ -= Taken_;
        Taken_ = 0;
    }
    while (Filled_ < In_.size()) {
        const ssize_t got = ::read(Fd_, In_.data() + Filled_, In_.size() - Filled_);
        if (got > 0) {
            Filled_ += static_cast<std::size_t>(got);
        } else if (got == 0) {
            NoteHangUp("the line was hung up");
            break;
        } else if (errno != EINTR) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                NoteHangUp(errno);
            }
            break;
        }
    }
    return Waiting();
}

char SerialLine::GetChar() {
    if (Taken_ >= Filled_) {
        throw std::logic_error("SerialLine::GetChar: no byte is waiting");
    }
    const char byte = In_[Taken_++];
    if (Taken_ == Filled_) {
        WipeBytes(In_.data(), Filled_);
        Filled_ = Taken_ = 0;
    }
    return byte;
}

bool SerialLine::Send(std::string_view text) {
    if (Fd_ < 0) {
        throw std::logic_error("SerialLine::Send: the line is not open");
    }
    if (text.size() > OutSize - Pending_) {
        return false;
    }
    // Nothing waits ahead of it: straight to the line, and only the rest waits.
    const std::size_t sent = Pending_ == 0 ? Write(text.data(), text.size()) : 0;
    if (Lost_) {
        return true; // it goes nowhere; the hang-up is told
    }
    std::memcpy(Out_.data() + Pending_, text.data() + sent, text.size() - sent);
    Pending_ += text.size() - sent;
    return true;
}

void SerialLine::Flush() {
    if (Fd_ < 0 || Pending_ == 0) {
        return;
    }
    const std::size_t sent = Write(Out_.data(), Pending_);
    if (Lost_) {
        WipeBytes(Out_.data(), Pending_);
        Pending_ = 0;
        return;
    }
    std::memmove(Out_.data(), Out_.data() + sent, Pending_ - sent);
    WipeBytes(Out_.data() + (Pending_ - sent), sent);
    Pending_ -= sent;
}

std::size_t SerialLine::Write(const char* bytes, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size && !Lost_) {
        const ssize_t put = ::write(Fd_, bytes + sent, size - sent);
        if (put > 0) {
            sent += static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            NoteHangUp(put < 0 ? errno : EIO);
        }
    }
    return sent;
}

bool SerialLine::WaitReady(int timeoutMs) {
    if (Fd_ < 0) {
        return false;
    }
    if (Waiting() > 0 || (Lost_ && !Told_)) {
        return true;
    }
    if (Lost_) {
        return false;
    }
    pollfd line{Fd_, static_cast<short>(POLLIN | (Pending_ > 0 ? POLLOUT : 0)), 0};
    int ready = -1;
    do {
        ready = ::poll(&line, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return false;
    }
    if ((line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        NoteHangUp("the line was hung up");
    }
    return true;
}

std::optional<std::string> SerialLine::TakeHangUp() {
    if (!Lost_ || Told_) {
        return std::nullopt;
    }
    Told_ = true;
    return LostWhy_;
}

void SerialLine::NoteHangUp(std::string why) {
    if (!Lost_) {
        Lost_ = true;
        LostWhy_ = std::move(why);
    }
}

void SerialLine::NoteHangUp(int error) {
    NoteHangUp(std::string(std::strerror(error)));
}

} // namespace zivive::posix
