// zivive-cli on POSIX systems: the standard streams and the terminal, the
// secrets' files, the run log's lock, the local time, and the run's event
// loop: poll() on the serial line, the stop signals' pipe and a tick timer
// on the monotonic clock.

#include "Host.h"

#include "Config.h"
#include "LinePort.h"
#include "PortList.h"
#include "PortWords.h"
#include "PortsFile.h"
#include "StopSignals.h"
#include "Wipe.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace zivive::cli::host {

namespace {

std::string SystemText(int error) {
    return std::strerror(error);
}

int FdOf(Stream stream) {
    return stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

} // namespace

void Start() {
    // Output to a pipe whose reader has gone (| head -n 1) is dropped: a run
    // goes on to its end, and the exit status still tells how it ended.
    std::signal(SIGPIPE, SIG_IGN);
    // A run log that reaches the file size limit (ulimit -f) refuses the
    // rest of the line with EFBIG rather than ending the program: the run
    // says that its line was not written, and its status tells it.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool InputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool IsTerminal(Stream stream) {
    return ::isatty(FdOf(stream)) == 1;
}

void Write(Stream stream, std::string_view utf8) {
    std::FILE* file = stream == Stream::Out ? stdout : stderr;
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    std::fflush(file);
}

int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

void KeepOutOfCoreDumps() {
#ifdef __linux__
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

Secret::~Secret() {
    Wipe(Bytes);
}

std::variant<Secret, std::string> ReadSecret(const std::string& path, std::size_t limit) {
    const bool fromStdin = path.empty();
    const int fd = fromStdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return SystemText(errno);
    }
    Secret secret;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        secret.ReadableByOthers = (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
    }
    // Read into a buffer of its final size: growing one would leave copies behind.
    secret.Bytes.assign(limit, '\0');
    std::size_t got = 0;
    int error = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, secret.Bytes.data() + got, limit - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (!fromStdin) {
        ::close(fd);
    }
    if (error != 0) {
        return SystemText(error);
    }
    WipeBytes(secret.Bytes.data() + got, limit - got);
    secret.Bytes.resize(got);
    return secret;
}

namespace {

// The terminal's settings before echo was turned off, for the signal handler.
termios SavedTerminal{};
volatile std::sig_atomic_t TerminalChanged = 0;
// A stop (Ctrl-Z) is left to the shell, which keeps the terminal's settings
// of a stopped job.
constexpr std::array<int, 4> kPromptStops = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreTerminalAndStop(int signal) {
    if (TerminalChanged != 0) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
    }
    // The default action of the signal, now that echo is back.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Echo off on standard input for the lifetime of the object.
class EchoOff {
  public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &SavedTerminal) != 0) {
            Error_ = errno;
            return;
        }
        struct sigaction action {};
        action.sa_handler = RestoreTerminalAndStop;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kPromptStops.size(); ++i) {
            ::sigaction(kPromptStops[i], &action, &Previous_[i]);
        }
        termios quiet = SavedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL; // the Enter key still moves to the next line
        TerminalChanged = 1;
        if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
            Error_ = errno;
        }
    }
    ~EchoOff() {
        if (TerminalChanged != 0) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
            TerminalChanged = 0;
            for (std::size_t i = 0; i < kPromptStops.size(); ++i) {
                ::sigaction(kPromptStops[i], &Previous_[i], nullptr);
            }
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    int Error() const { return Error_; }

  private:
    int Error_ = 0;
    std::array<struct sigaction, kPromptStops.size()> Previous_{};
};

} // namespace

Prompted PromptSecret(std::string_view prompt, std::size_t limit) {
    Prompted result;
    // Echo goes off before the prompt shows, so that nothing typed after
    // the prompt can be echoed or thrown away.
    EchoOff echoOff;
    if (echoOff.Error() != 0) {
        result.End = PromptEnd::NoEcho;
        result.Why = SystemText(echoOff.Error());
        return result;
    }
    Write(Stream::Err, prompt);
    std::string& line = result.Text.Bytes;
    line.reserve(limit + 1); // never grown, so never copied
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            Wipe(line);
            result.End = PromptEnd::InputEnds;
            return result;
        }
        if (c == '\n') {
            break;
        }
        if (line.size() >= limit) {
            Wipe(line);
            result.End = PromptEnd::TooLong;
            return result;
        }
        line.push_back(c);
    }
    return result;
}

namespace {

class LockedFile : public AppendFile {
  public:
    explicit LockedFile(int fd) : Fd_(fd) {}
    ~LockedFile() override { ::close(Fd_); }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    Result Append(std::string_view line, std::string& why) override {
        int locked = -1;
        do {
            locked = ::flock(Fd_, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            why = SystemText(errno);
            return Result::NoLock;
        }
        // Where the line begins, for a regular file: the end, under the lock
        // every run that shares the file takes.
        struct stat file {};
        const bool regular = ::fstat(Fd_, &file) == 0 && S_ISREG(file.st_mode);
        // One write takes the whole line, unless the file is full or at its
        // size limit: then it takes a part, and the next says why it takes no more.
        std::size_t done = 0;
        int error = 0;
        while (done < line.size()) {
            const ssize_t written = ::write(Fd_, line.data() + done, line.size() - done);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                // A file that takes nothing more counts as full.
                error = written < 0 ? errno : ENOSPC;
                break;
            }
            done += static_cast<std::size_t>(written);
        }
        // The part of a line would run into the next run's line: it goes again.
        const bool cut =
            done > 0 && done < line.size() && !(regular && ::ftruncate(Fd_, file.st_size) == 0);
        ::flock(Fd_, LOCK_UN);
        if (done == line.size()) {
            return Result::Written;
        }
        why = SystemText(error);
        return cut ? Result::Partial : Result::NoWrite;
    }

  private:
    int Fd_;
};

} // namespace

std::variant<std::unique_ptr<AppendFile>, std::string> OpenAppend(const std::string& path) {
    // Not blocking: a FIFO without a reader is refused instead of waited for.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        return SystemText(errno);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return std::unique_ptr<AppendFile>(new LockedFile(fd));
}

LocalTime ToLocal(std::chrono::system_clock::time_point time) {
    const auto since = time.time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    long millis = static_cast<long>(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    // The zone read afresh (TZ, or /etc/localtime when it changed):
    // localtime_r alone keeps the one it read first, for the program's life.
    ::tzset();
    std::tm local{};
    ::localtime_r(&seconds, &local);
    LocalTime result;
    result.Year = local.tm_year + 1900;
    result.Month = local.tm_mon + 1;
    result.Day = local.tm_mday;
    result.Hour = local.tm_hour;
    result.Minute = local.tm_min;
    result.Second = local.tm_sec;
    result.Millisecond = static_cast<int>(millis);
    result.OffsetSeconds = static_cast<int>(local.tm_gmtoff);
    return result;
}

std::filesystem::path ConfigFolder() {
    return zivive::ConfigDir();
}

std::vector<PresentPort> PresentPorts() {
    return posix::PresentPorts();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

PortMap EntryMap() {
    return LoadPortMap(PortsConfPath());
}

GivenPorts GiveNewPorts(PortMap& map, const std::vector<PresentPort>& present) {
    return zivive::GiveNewPorts(map, present);
}

DeviceNaming Naming() {
    return DeviceNaming::Posix;
}

std::optional<std::string> DeviceName(const std::string& given) {
    if (given.find('/') == std::string::npos) {
        return std::nullopt;
    }
    return given;
}

std::string StopName(int stop) {
    switch (stop) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    }
    return "a signal";
}

namespace {

using Clock = std::chrono::steady_clock;

class PosixRunHost : public RunHost {
  public:
    PosixRunHost(PortMap ports, PortWording wording, bool trace)
        : Port_(std::move(ports), std::move(wording),
                trace ? posix::LinePort::TraceSink([](const std::string& line) {
                    Write(Stream::Err, "zivive.serial: " + line + "\n");
                })
                      : posix::LinePort::TraceSink()) {}

    SerialLink& Link() override { return Port_; }
    std::string AdapterHint(int number, const FailureReason& failure) const override {
        return Port_.AdapterHint(number, failure);
    }
    void CatchStops() override {
        if (!Stops_) {
            Stops_ = std::make_unique<posix::StopSignals>();
        }
    }
    void Quit(int status) override {
        Quit_ = true;
        Status_ = status;
    }
    int Exec(RunEvents& events) override;

  private:
    // Reports a hang-up the line has seen and not told yet.
    void CheckLoss(RunEvents& events) {
        if (const auto message = Port_.TakeLoss()) {
            events.LineLost(*message);
        }
    }

    posix::LinePort Port_;
    std::unique_ptr<posix::StopSignals> Stops_;
    bool Quit_ = false;
    int Status_ = 0;
};

timespec Until(Clock::time_point now, Clock::time_point due) {
    const auto left =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(due - now, Clock::duration()))
            .count();
    return timespec{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
}

int PosixRunHost::Exec(RunEvents& events) {
    const Clock::time_point start = Clock::now();
    const auto period = std::chrono::milliseconds(TickMs);
    std::int64_t tick = 1;
    // When the burst of received bytes being traced ends, if the line stays quiet.
    Clock::time_point quietAt{};
    bool quietSet = false;
    Quit_ = false;
    CheckLoss(events);
    while (!Quit_) {
        std::array<pollfd, 2> fds{};
        nfds_t count = 0;
        if (Stops_ && Stops_->Fd() >= 0) {
            fds[count++] = pollfd{Stops_->Fd(), POLLIN, 0};
        }
        const int lineFd = Port_.Fd();
        const std::size_t lineAt = count;
        if (lineFd >= 0) {
            fds[count++] = pollfd{lineFd, Port_.Events(), 0};
        }
        Clock::time_point due = start + tick * period;
        if (quietSet && quietAt < due) {
            due = quietAt;
        }
        const timespec timeout = Until(Clock::now(), due);
        const int ready = ::ppoll(fds.data(), count, &timeout, nullptr);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0) {
            if (Stops_ && Stops_->Fd() >= 0 && (fds[0].revents & POLLIN) != 0) {
                if (const auto stop = Stops_->Drain()) {
                    events.Stopped(*stop);
                    continue;
                }
            }
            if (lineFd >= 0 && fds[lineAt].revents != 0) {
                const short revents = fds[lineAt].revents;
                const std::uint64_t opening = Port_.Openings();
                if ((revents & POLLOUT) != 0) {
                    Port_.Writable();
                }
                if ((revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
                    Port_.Readable(revents, [&](std::size_t n) { events.Received(n); });
                }
                if (Quit_) {
                    break;
                }
                if (opening == Port_.Openings()) {
                    CheckLoss(events);
                }
            }
        }
        if (Quit_) {
            break;
        }
        // A burst of received bytes ends once the line has been quiet.
        if (Port_.TraceWaiting()) {
            if (!quietSet || (ready > 0 && lineFd >= 0 && (fds[lineAt].revents & POLLIN) != 0)) {
                quietAt = Clock::now() + std::chrono::milliseconds(LineTrace::QuietMs);
                quietSet = true;
            } else if (Clock::now() >= quietAt) {
                Port_.Quiet();
                quietSet = false;
            }
        } else {
            quietSet = false;
        }
        const Clock::time_point now = Clock::now();
        if (now >= start + tick * period) {
            // The next tick is the next period to come: missed ones are skipped.
            tick = (now - start) / period + 1;
            events.Tick();
            if (!Quit_) {
                CheckLoss(events);
            }
        }
    }
    return Status_;
}

} // namespace

std::unique_ptr<RunHost> MakeRunHost(PortMap ports, PortWording wording, bool trace) {
    return std::make_unique<PosixRunHost>(std::move(ports), std::move(wording), trace);
}

} // namespace zivive::cli::host
