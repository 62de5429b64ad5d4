// zivive-sim: a simulated GSM device on a pseudo-terminal, for the tests and
// the demo. See Usage() in Options.cpp for the command line.

#include "Device.h"
#include "Options.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace zivive::sim;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// After the last reply before closing, how long to wait at least, and at most,
// for the client to take the bytes off the line: a hang-up throws away
// whatever is still waiting there.
constexpr auto SettleTime = 50ms;
constexpr auto DrainLimit = 2s;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

class Fd {
  public:
    explicit Fd(int fd = -1) : Value(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    int Get() const { return Value; }
    void Reset(int fd) {
        Close();
        Value = fd;
    }
    void Close() {
        if (Value >= 0) {
            ::close(Value);
            Value = -1;
        }
    }

  private:
    int Value;
};

void WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail("write");
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        Fail("fcntl");
    }
}

// Raw 8N1 at 9600 bit/s: no translation of CR or NL, no echo, no signals,
// no flow control, every byte passed on as it comes.
void MakeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) < 0) {
        Fail("tcgetattr");
    }
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, B9600) < 0 || ::cfsetospeed(&t, B9600) < 0 ||
        ::tcsetattr(fd, TCSANOW, &t) < 0) {
        Fail("tcsetattr");
    }
}

// The pseudo-terminal. The client opens the slave end by its path; the
// simulator reads and writes the master end and keeps a slave descriptor of
// its own, so that the client may close and reopen the line without the
// master seeing a hang-up.
class Line {
  public:
    Line() : Master(::posix_openpt(O_RDWR | O_NOCTTY)) {
        if (Master.Get() < 0) {
            Fail("posix_openpt");
        }
        ::fcntl(Master.Get(), F_SETFD, FD_CLOEXEC);
        if (::grantpt(Master.Get()) < 0 || ::unlockpt(Master.Get()) < 0) {
            Fail("grantpt/unlockpt");
        }
        const char* name = ::ptsname(Master.Get());
        if (name == nullptr) {
            Fail("ptsname");
        }
        Path = name;
        Slave.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (Slave.Get() < 0) {
            Fail("open " + Path);
        }
        MakeRaw(Slave.Get());
        SetNonBlocking(Master.Get());
    }

    int MasterFd() const { return Master.Get(); }
    const std::string& SlavePath() const { return Path; }

    // Bytes written to the master that the client has not read yet.
    int Waiting() const {
        int n = 0;
        return ::ioctl(Slave.Get(), FIONREAD, &n) < 0 ? 0 : n;
    }

    // Both ends: the client's reads see a hang-up.
    void Close() {
        Master.Close();
        Slave.Close();
    }

  private:
    Fd Master;
    Fd Slave;
    std::string Path;
};

// A symlink to the line, removed again on exit unless someone has pointed it
// elsewhere meanwhile.
class SymLink {
  public:
    SymLink(std::string path, std::string target)
        : Path(std::move(path)), Target(std::move(target)) {
        struct stat st {};
        if (::lstat(Path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            errno = EEXIST;
            Fail("refusing to replace " + Path + ", which is not a symbolic link");
        }
        const std::string temporary = Path + ".zivive-sim." + std::to_string(::getpid());
        ::unlink(temporary.c_str());
        if (::symlink(Target.c_str(), temporary.c_str()) < 0) {
            Fail("symlink " + temporary);
        }
        if (::rename(temporary.c_str(), Path.c_str()) < 0) {
            const int saved = errno;
            ::unlink(temporary.c_str());
            errno = saved;
            Fail("rename to " + Path);
        }
    }
    SymLink(const SymLink&) = delete;
    SymLink& operator=(const SymLink&) = delete;

    ~SymLink() {
        std::vector<char> buffer(Target.size() + 2);
        const ssize_t n = ::readlink(Path.c_str(), buffer.data(), buffer.size());
        if (n >= 0 && std::string_view(buffer.data(), static_cast<std::size_t>(n)) == Target) {
            ::unlink(Path.c_str());
        }
    }

  private:
    std::string Path;
    std::string Target;
};

// SIGTERM, SIGINT and SIGHUP end the main loop through this pipe.
int SignalPipe[2] = {-1, -1};

extern "C" void OnSignal(int) {
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(SignalPipe[1], &byte, 1);
    errno = saved;
}

void CatchSignals() {
    if (::pipe(SignalPipe) < 0) {
        Fail("pipe");
    }
    for (int fd : SignalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        SetNonBlocking(fd);
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

int OpenOutput(const std::string& path, int mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0644);
    if (fd < 0) {
        Fail("open " + path);
    }
    return fd;
}

struct DueReply {
    Clock::time_point When;
    std::uint64_t Number;
    Reply Answer;
};

int Run(const Options& o) {
    const auto start = Clock::now();
    CatchSignals();

    Line line;
    std::optional<SymLink> link;
    if (!o.LinkPath.empty()) {
        link.emplace(o.LinkPath, line.SlavePath());
    }
    Fd logFile(o.LogPath.empty() ? -1 : OpenOutput(o.LogPath, O_APPEND));
    Fd captureFile(o.CapturePath.empty() ? -1 : OpenOutput(o.CapturePath, O_TRUNC));
    const int logFd = logFile.Get() >= 0 ? logFile.Get() : STDERR_FILENO;

    // Everything is in place: tell the client where the line is.
    std::printf("%s\n", line.SlavePath().c_str());
    std::fflush(stdout);

    Device device(o, std::random_device{}());
    std::deque<DueReply> replies;
    std::string out; // bytes for the line that the master has not taken yet
    Clock::time_point lastSent = start;
    std::optional<Clock::time_point> closeBy; // set once the last reply is queued

    for (;;) {
        auto now = Clock::now();

        // Replies fall due in the order of their commands.
        while (!closeBy && !replies.empty() && replies.front().When <= now) {
            const DueReply due = std::move(replies.front());
            replies.pop_front();
            out += device.BytesOf(due.Answer);
            if (o.CloseAfter && due.Number == *o.CloseAfter) {
                closeBy = now + DrainLimit;
            }
        }

        if (!out.empty()) {
            const ssize_t n = ::write(line.MasterFd(), out.data(), out.size());
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                Fail("write to the line");
            }
            if (n > 0) {
                out.erase(0, static_cast<std::size_t>(n));
                lastSent = now;
            }
        }

        int timeout = -1;
        if (closeBy) {
            const bool taken = out.empty() && now - lastSent >= SettleTime && line.Waiting() == 0;
            if (taken || now >= *closeBy) {
                line.Close();
                return 0;
            }
            timeout = 10;
        } else if (!replies.empty()) {
            const auto wait =
                std::chrono::ceil<std::chrono::milliseconds>(replies.front().When - now);
            timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, INT_MAX));
        }

        std::array<pollfd, 2> fds{{
            {SignalPipe[0], POLLIN, 0},
            {line.MasterFd(), static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0},
        }};
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail("poll");
        }
        if (fds[0].revents != 0) {
            return 0;
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }

        std::array<char, 4096> buffer{};
        const ssize_t n = ::read(line.MasterFd(), buffer.data(), buffer.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            errno = n == 0 ? EIO : errno;
            Fail("read from the line");
        }
        now = Clock::now();
        const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
        if (captureFile.Get() >= 0) {
            WriteAll(captureFile.Get(), bytes);
        }
        const double seconds = std::chrono::duration<double>(now - start).count();
        for (const Command& command : device.Take(bytes)) {
            WriteAll(logFd, LogLine(seconds, command.Number, command.Bytes));
            if (o.Echo) {
                out += command.Bytes;
            }
            if (!o.CloseAfter || command.Number <= *o.CloseAfter) {
                replies.push_back({now + o.Delay, command.Number, command.Answer});
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParsedCommandLine parsed = ParseCommandLine(args);
    if (!parsed.Error.empty()) {
        std::fprintf(stderr, "zivive-sim: %s\n%s", parsed.Error.c_str(),
                     Usage("zivive-sim").c_str());
        return 2;
    }
    if (parsed.Help) {
        std::fputs(Usage("zivive-sim").c_str(), stdout);
        return 0;
    }
    if (parsed.Version) {
        std::fputs("zivive-sim " ZIVIVE_VERSION "\n", stdout);
        return 0;
    }
    try {
        return Run(parsed.Opts);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zivive-sim: %s\n", e.what());
        return 1;
    }
}
