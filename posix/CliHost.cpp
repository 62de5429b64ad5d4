// zivive-cli on POSIX systems: the standard streams and the terminal, the
// secrets' files, the run log's lock, the local time, and the run's event
// loop: poll() on the serial line, the stop signals' pipe and a tick timer
// on the monotonic clock.

#include "Host.h"

#include "Config.h"
#include "DeviceNode.h"
#include "LinePort.h"
#include "PortList.h"
#include "PortWords.h"
#include "PortsFile.h"
#include "StopSignals.h"
#include "Wipe.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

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

// Only Out maps to standard output; any other value goes to standard error, the same split as in
// Write.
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

// Flushes after each call, so a prompt without a newline shows at once and text on the two streams
// keeps its order. Write errors are not reported to the caller.
void Write(Stream stream, std::string_view utf8) {
    std::FILE* file = stream == Stream::Out ? stdout : stderr;
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    std::fflush(file);
}

// The width is asked of standard output alone. When that is a pipe or a file the ioctl fails, and
// some terminals report 0 columns; both cases give 80.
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

// Covers every way out of ReadSecret and PromptSecret, early returns included, so bytes already
// read are wiped there too.
Secret::~Secret() {
    Wipe(Bytes);
}

namespace {

// Waits until the FIFO `fd`, opened without blocking, has bytes to read or
// has had a writer that has gone again. Nothing is read before: a FIFO
// without a writer reads as ended, which would be an empty password nobody
// gave. After a second without bytes a read tells a writer that is there
// and slow (it would wait) from none (it ends); `waiting` is called once for
// none. The bytes such a read gets go to `buffer`, their count to `got`.
// Returns 0 or the system's error.
int AwaitWriter(int fd, char* buffer, std::size_t limit, std::size_t& got,
                const std::function<void()>& waiting) {
    bool told = false;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int n = ::poll(&ready, 1, told ? -1 : 1000);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n > 0) {
            return 0; // bytes, or a writer that has closed its end (POLLHUP)
        }
        const ssize_t read = ::read(fd, buffer, limit);
        if (read > 0) {
            got = static_cast<std::size_t>(read);
            return 0;
        }
        if (read < 0 && errno != EAGAIN && errno != EINTR) {
            return errno;
        }
        if (read == 0 && !told) {
            told = true;
            if (waiting) {
                waiting();
            }
        }
    }
}

} // namespace

std::variant<Secret, std::string> ReadSecret(const std::string& path, std::size_t limit,
                                             const std::function<void()>& waiting) {
    const bool fromStdin = path.empty();
    // Not blocking: the open of a FIFO without a writer would wait for one,
    // with no word to the user.
    const int fd =
        fromStdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return SystemText(errno);
    }
    Secret secret;
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (known && S_ISREG(info.st_mode)) {
        secret.ReadableByOthers = (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
    }
    // Read into a buffer of its final size: growing one would leave copies behind.
    secret.Bytes.assign(limit, '\0');
    std::size_t got = 0;
    int error = 0;
    if (!fromStdin) {
        if (known && S_ISFIFO(info.st_mode)) {
            error = AwaitWriter(fd, secret.Bytes.data(), limit, got, waiting);
        }
        // From here on a read waits for its bytes, as it would have without O_NONBLOCK.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) {
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        }
    }
    while (error == 0 && got < limit) {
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

// The terminal's settings before the prompt changed them, for the signal handler.
termios SavedTerminal{};
volatile std::sig_atomic_t TerminalChanged = 0;
// Signals that end the program at the prompt: the handler puts the
// terminal's settings back and lets the signal end it.
constexpr std::array<int, 4> kPromptStops = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// A stop of the job (Ctrl-Z) and the continue after any stop: caught into
// a pipe (SignalPipe); the prompt does the rest.
constexpr std::array<int, 2> kJobSignals = {SIGTSTP, SIGCONT};

// Runs as a signal handler, so it may use only async-signal-safe calls. The signal is blocked
// while its handler runs, so the raised one stays pending until the return; then the default
// action ends the process, and the parent sees it killed by that signal.
extern "C" void RestoreTerminalAndStop(int signal) {
    if (TerminalChanged != 0) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
    }
    // The default action of the signal, now that echo is back.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

int SetTerminal(const termios& settings) {
    while (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &settings) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// The terminal of standard input made quiet for the lifetime of the
// object: no echo, and the keys read one by one, so that no terminal line
// limit cuts a long password and Enter ends the line whether it sends CR or
// LF; the signal keys stay on.
class QuietTerminal {
  public:
    QuietTerminal() {
        if (::tcgetattr(STDIN_FILENO, &SavedTerminal) != 0) {
            Error_ = errno;
            return;
        }
        Jobs_.emplace(kJobSignals);
        if (Jobs_->Fd() < 0) {
            // Without it a stop could not be followed by quiet again.
            Error_ = Jobs_->Error();
            Jobs_.reset();
            return;
        }
        struct sigaction action {};
        action.sa_handler = RestoreTerminalAndStop;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kPromptStops.size(); ++i) {
            ::sigaction(kPromptStops[i], &action, &PreviousStops_[i]);
        }
        Quiet_ = SavedTerminal;
        Quiet_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        Quiet_.c_lflag |= ISIG; // Ctrl-C and Ctrl-Z as ever
        // The bytes as typed: CR not turned into LF or dropped, nor the
        // eighth bit of UTF-8 cut off.
        Quiet_.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP);
        // A read never waits: poll does. A signal key (Ctrl-Z, Ctrl-C) throws
        // away what waits to be read, and may do so after poll said there
        // was something and before the read: a read that waited for a key
        // would then sleep through the stop it has to handle.
        Quiet_.c_cc[VMIN] = 0;
        Quiet_.c_cc[VTIME] = 0;
        Error_ = Quieten();
    }
    ~QuietTerminal() {
        if (!Jobs_) {
            return;
        }
        if (TerminalChanged != 0) {
            SetTerminal(SavedTerminal);
            TerminalChanged = 0;
        }
        for (std::size_t i = 0; i < kPromptStops.size(); ++i) {
            ::sigaction(kPromptStops[i], &PreviousStops_[i], nullptr);
        }
        Jobs_.reset();
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

    int Error() const { return Error_; }
    // The descriptor that is readable once a stop or a continue came.
    int JobFd() const { return Jobs_->Fd(); }
    // Whether a stop or a continue came and is not handled yet.
    bool JobPending() const { return Jobs_->Pending(); }

    // After a stop or a continue: for a stop, the terminal's settings are
    // put back and the program stops as it would have without the prompt;
    // once it goes on, after any stop, the terminal is made quiet again (the
    // shell may have turned echo back on meanwhile) and what waits to be read
    // is dropped. Returns 0 or the system's error.
    int AfterStop() {
        int error = 0;
        do {
            if (Stopped()) {
                Restore();
                // The default action: the program stops here until continued.
                // (In an orphaned process group the system does not stop it.)
                Jobs_->TakeDefault(SIGTSTP);
                Jobs_->Drain(); // the continue that woke it
            }
            error = Quieten();
            // A stop or continue while the settings were made: once more.
        } while (error == 0 && JobPending());
        return error;
    }

  private:
    // Empties the pipe; whether it held a stop (Ctrl-Z).
    bool Stopped() {
        const std::vector<int> came = Jobs_->Drain();
        return std::find(came.begin(), came.end(), SIGTSTP) != came.end();
    }
    int Quieten() {
        TerminalChanged = 1;
        return SetTerminal(Quiet_);
    }
    void Restore() {
        SetTerminal(SavedTerminal);
        TerminalChanged = 0;
    }

    int Error_ = 0;
    std::optional<posix::SignalPipe> Jobs_;
    termios Quiet_{};
    std::array<struct sigaction, kPromptStops.size()> PreviousStops_{};
};

// Whether `c` is the terminal's key `key` (VERASE, VKILL, ...), when it has one.
bool IsKey(unsigned char c, std::size_t key) {
    const cc_t set = SavedTerminal.c_cc[key];
    return set != _POSIX_VDISABLE && c == set;
}

// Takes the last character (all its UTF-8 bytes) off `line`, wiping it.
void EraseCharacter(std::string& line) {
    while (!line.empty()) {
        const auto last = static_cast<unsigned char>(line.back());
        line.back() = '\0';
        line.pop_back();
        if ((last & 0xC0) != 0x80) {
            return;
        }
    }
}

// Takes the last word, and the blanks after it, off `line`, wiping them.
void EraseWord(std::string& line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        EraseCharacter(line);
    }
    while (!line.empty() && line.back() != ' ' && line.back() != '\t') {
        EraseCharacter(line);
    }
}

} // namespace

Prompted PromptSecret(std::string_view prompt, std::size_t limit, std::string_view again) {
    Prompted result;
    // The terminal is quiet before the prompt shows, so that nothing typed
    // after the prompt can be echoed; what was typed before is dropped.
    QuietTerminal terminal;
    if (terminal.Error() != 0) {
        result.End = PromptEnd::NoEcho;
        result.Why = SystemText(terminal.Error());
        return result;
    }
    Write(Stream::Err, prompt);
    // The keys that edit the line, as the terminal does for a line of its
    // own: erase a character, erase the line, erase a word, take the next
    // key as it is, end the input (at the start of the line). Echo being
    // off, nothing is drawn again.
    const bool extended = (SavedTerminal.c_lflag & IEXTEN) != 0;
    std::string& line = result.Text.Bytes;
    line.reserve(limit); // never grown, so never copied
    bool tooLong = false;
    bool literal = false;
    std::optional<PromptEnd> ended;
    while (!ended) {
        std::array<pollfd, 2> fds{{{STDIN_FILENO, POLLIN, 0}, {terminal.JobFd(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno != EINTR) {
                ended = PromptEnd::InputEnds;
            }
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            // Stopped and continued: echo may have been on meanwhile, and
            // what was typed before the stop was dropped by the terminal or
            // is not known to be whole. The line starts over, and the user
            // is told so.
            Wipe(line);
            tooLong = false;
            literal = false;
            if (const int error = terminal.AfterStop(); error != 0) {
                result.Why = SystemText(error);
                ended = PromptEnd::NoEcho;
                continue;
            }
            Write(Stream::Err, std::string(again) + std::string(prompt));
            continue;
        }
        if (fds[0].revents == 0) {
            continue;
        }
        unsigned char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n == 0 && (fds[0].revents & (POLLHUP | POLLERR)) == 0) {
            continue; // what poll saw was thrown away meanwhile
        }
        if (n <= 0) {
            ended = PromptEnd::InputEnds;
        } else if (literal) {
            literal = false;
            if (line.size() >= limit) {
                tooLong = true;
            } else {
                line.push_back(static_cast<char>(c));
            }
        } else if (c == '\r' || c == '\n' || IsKey(c, VEOL) || IsKey(c, VEOL2)) {
            // A stop that came first starts the line over, in the loop.
            if (!terminal.JobPending()) {
                ended = tooLong ? PromptEnd::TooLong : PromptEnd::Line;
            }
        } else if (IsKey(c, VEOF)) {
            // Within a line it ends nothing, as on the terminal.
            if (line.empty() && !tooLong) {
                ended = PromptEnd::InputEnds;
            }
        } else if (IsKey(c, VERASE)) {
            EraseCharacter(line);
        } else if (IsKey(c, VKILL)) {
            Wipe(line);
            tooLong = false;
        } else if (extended && IsKey(c, VWERASE)) {
            EraseWord(line);
        } else if (extended && IsKey(c, VLNEXT)) {
            literal = true;
        } else if (extended && IsKey(c, VREPRINT)) {
            // Nothing is shown to draw again.
        } else if (line.size() >= limit) {
            tooLong = true; // the rest of the line is read and dropped
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    Write(Stream::Err, "\n"); // the Enter key was not echoed either
    if (*ended != PromptEnd::Line) {
        Wipe(line);
    }
    result.End = *ended;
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
        const Result result = WriteWhole(
            line, why,
            [this](std::string_view rest, std::string& refused) -> std::size_t {
                for (;;) {
                    const ssize_t written = ::write(Fd_, rest.data(), rest.size());
                    if (written > 0) {
                        return static_cast<std::size_t>(written);
                    }
                    if (written < 0 && errno == EINTR) {
                        continue;
                    }
                    refused = SystemText(written < 0 ? errno : ENOSPC);
                    return 0;
                }
            },
            [&] { return regular && ::ftruncate(Fd_, file.st_size) == 0; });
        ::flock(Fd_, LOCK_UN);
        return result;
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
    // Only the opening was meant not to block. With the flag cleared, a write to a full pipe waits
    // instead of failing with EAGAIN.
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

#ifdef ZIVIVE_TEST_SEAMS
namespace {

// Test builds only: the ports "present" are the lines of the file that
// ZIVIVE_TEST_PORTS_FILE names, read afresh at each call, so that a test can
// let ports appear and go between ticks with ptys, which udev does not list.
// A line: DEVICE, then optionally, tab-separated: "usb" or "own", the
// socket, the serial number, the by-id link. A file missing: no port.
std::optional<std::vector<PresentPort>> TestPorts() {
    const char* path = std::getenv("ZIVIVE_TEST_PORTS_FILE");
    if (path == nullptr || *path == '\0') {
        return std::nullopt;
    }
    std::vector<PresentPort> ports;
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) {
        return ports;
    }
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab - at));
            if (tab == std::string::npos) {
                break;
            }
            at = tab + 1;
        }
        fields.resize(5);
        PresentPort port;
        port.Device = fields[0];
        port.Usb = fields[1] != "own";
        port.Socket = fields[2];
        port.SerialNumber = fields[3];
        port.ById = fields[4];
        ports.push_back(std::move(port));
    }
    std::fclose(file);
    return ports;
}

} // namespace
#endif

std::vector<PresentPort> PresentPorts() {
#ifdef ZIVIVE_TEST_SEAMS
    if (auto ports = TestPorts()) {
        return std::move(*ports);
    }
#endif
    return posix::PresentPorts();
}

std::string DeviceNode(const std::string& device) {
    return posix::DeviceNode(device);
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

// A slash marks a device path, returned unchanged: "/dev/ttyUSB0" comes back as it is, "Com3"
// gives nothing.
std::optional<std::string> DeviceName(const std::string& given) {
    if (given.find('/') == std::string::npos) {
        return std::nullopt;
    }
    return given;
}

std::string Canonical(const std::string& device) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(device, error);
    return error ? device : real.string();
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
    // Without `trace` the sink is an empty function, which LinePort takes as tracing being off.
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
    void Aim(std::uint16_t number, const std::string& device) override {
        Port_.Aim(number, device);
    }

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

// The time left, never negative: a moment already past gives {0, 0}, and the poll returns at once.
// 1,250,000,000 ns become {1, 250000000}, as tv_nsec must stay below one second.
timespec Until(Clock::time_point now, Clock::time_point due) {
    const auto left =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(due - now, Clock::duration()))
            .count();
    return timespec{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
}

// Each pass waits for the nearest deadline, then serves a stop, the line, the trace's quiet time
// and the tick, in that order.
int PosixRunHost::Exec(RunEvents& events) {
    const Clock::time_point start = Clock::now();
    const auto period = std::chrono::milliseconds(TickMs);
    std::int64_t tick = 1;
    // When the burst of received bytes being traced ends, if the line stays quiet.
    Clock::time_point quietAt{};
    bool quietSet = false;
    Quit_ = false;
    // Tells a hang-up noticed before the loop began. It comes after the flag is cleared, so a Quit
    // from this callback counts.
    CheckLoss(events);
    while (!Quit_) {
        // Built anew each pass, since a callback may have opened or closed the line or begun to
        // catch stops. The line's entry is at 0 or 1, depending on whether the stop pipe is there.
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
        // EINTR goes on to the time checks below; the descriptors' results are looked at only when
        // `ready` is positive.
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0) {
            if (Stops_ && Stops_->Fd() >= 0 && (fds[0].revents & POLLIN) != 0) {
                if (const auto stop = Stops_->Drain()) {
                    events.Stopped(*stop);
                    // The callback may have changed the port, which makes `fds` stale. Poll
                    // reports a state, not an edge, so waiting input shows up again in the next
                    // pass.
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
                // After a reopening inside a callback the events belong to the former opening, so
                // the new one is not checked on their account.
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
            // Starts the quiet time when a burst begins and restarts it with each new input, so
            // Quiet() is called only after a full QuietMs without bytes.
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
        // Read again because the callbacks above may have taken long.
        const Clock::time_point now = Clock::now();
        // Due times are counted from `start`, so delays do not add up. If 3.4 periods have passed,
        // one Tick is sent and `tick` becomes 4, due at 4 periods.
        if (now >= start + tick * period) {
            // The next tick is the next period to come: missed ones are skipped.
            tick = (now - start) / period + 1;
            events.Tick();
            if (!Quit_) {
                // Needed besides the check after poll events: once the line has hung up, Fd()
                // gives -1 and poll reports nothing more about it.
                CheckLoss(events);
            }
        }
    }
    return Status_;
}

} // namespace

namespace {

// The station's loop: ppoll on the stop pipe and every open link, its
// timeout the earliest of the station's tick, every link's tick and the end
// of a traced burst.
class PosixStationHost : public StationHost {
  public:
    PosixStationHost(PortWording wording, bool trace)
        : Wording_(std::move(wording)), Trace_(trace) {}

    LinkId AddLink(const std::string& device) override {
        PortMap ports;
        ports.Map(1, device);
        auto link = std::make_unique<StationLink>(
            std::move(ports), Wording_,
            Trace_ ? posix::LinePort::TraceSink([](const std::string& line) {
                Write(Stream::Err, "zivive.serial: " + line + "\n");
            })
                   : posix::LinePort::TraceSink());
        link->Start = Clock::now();
        const LinkId id = ++LastId_;
        Links_.emplace(id, std::move(link));
        return id;
    }
    SerialLink& Link(LinkId link) override { return Links_.at(link)->Port; }
    void RemoveLink(LinkId link) override {
        // Forgotten at once; destroyed once the event that removed it is over.
        const auto found = Links_.find(link);
        if (found != Links_.end()) {
            found->second->Port.Close();
            Removed_.push_back(std::move(found->second));
            Links_.erase(found);
        }
    }
    std::string AdapterHint(LinkId link, const FailureReason& failure) const override {
        return Links_.at(link)->Port.AdapterHint(1, failure);
    }
    void CatchStops() override {
        if (!Stops_) {
            Stops_ = std::make_unique<posix::StopSignals>();
        }
    }
    int Exec(StationEvents& events) override;
    void Quit(int status) override {
        Quit_ = true;
        Status_ = status;
    }

  private:
    struct StationLink {
        StationLink(PortMap ports, const PortWording& wording, posix::LinePort::TraceSink trace)
            : Port(std::move(ports), wording, std::move(trace)) {}
        posix::LinePort Port;
        Clock::time_point Start;
        std::int64_t Tick = 1;
        Clock::time_point QuietAt{};
        bool QuietSet = false;
    };

    // The link `id` while it is there.
    StationLink* Find(LinkId id) {
        const auto found = Links_.find(id);
        return found != Links_.end() ? found->second.get() : nullptr;
    }
    void CheckLoss(StationEvents& events, LinkId id) {
        if (StationLink* link = Find(id)) {
            if (const auto message = link->Port.TakeLoss()) {
                events.LineLost(id, *message);
            }
        }
    }

    PortWording Wording_;
    bool Trace_;
    LinkId LastId_ = 0;
    std::map<LinkId, std::unique_ptr<StationLink>> Links_;
    std::vector<std::unique_ptr<StationLink>> Removed_;
    std::unique_ptr<posix::StopSignals> Stops_;
    bool Quit_ = false;
    int Status_ = 0;
};

int PosixStationHost::Exec(StationEvents& events) {
    const Clock::time_point start = Clock::now();
    const auto period = std::chrono::milliseconds(TickMs);
    std::int64_t scan = 1;
    bool stopped = false;
    Quit_ = false;
    std::vector<pollfd> fds;
    std::vector<LinkId> polled;
    while (!Quit_) {
        Removed_.clear();
        fds.clear();
        polled.clear();
        if (Stops_ && Stops_->Fd() >= 0 && !stopped) {
            fds.push_back(pollfd{Stops_->Fd(), POLLIN, 0});
        }
        const std::size_t linksAt = fds.size();
        Clock::time_point due = start + scan * period;
        for (const auto& [id, link] : Links_) {
            due = std::min(due, link->Start + link->Tick * period);
            if (link->QuietSet) {
                due = std::min(due, link->QuietAt);
            }
            if (const int fd = link->Port.Fd(); fd >= 0) {
                fds.push_back(pollfd{fd, link->Port.Events(), 0});
                polled.push_back(id);
            }
        }
        const timespec timeout = Until(Clock::now(), due);
        const int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0 && linksAt == 1 && (fds[0].revents & POLLIN) != 0) {
            if (const auto stop = Stops_->Drain()) {
                stopped = true; // the first one counts; the station ends its runs
                events.Stopped(*stop);
                continue;
            }
        }
        for (std::size_t i = 0; ready > 0 && i < polled.size() && !Quit_; ++i) {
            const short revents = fds[linksAt + i].revents;
            StationLink* link = Find(polled[i]);
            if (revents == 0 || link == nullptr || link->Port.Fd() != fds[linksAt + i].fd) {
                continue;
            }
            const LinkId id = polled[i];
            const std::uint64_t opening = link->Port.Openings();
            if ((revents & POLLOUT) != 0) {
                link->Port.Writable();
            }
            if ((revents & POLLIN) != 0 && link->Port.TraceWaiting()) {
                link->QuietAt = Clock::now() + std::chrono::milliseconds(LineTrace::QuietMs);
                link->QuietSet = true;
            }
            if ((revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
                link->Port.Readable(revents, [&](std::size_t n) { events.Received(id, n); });
            }
            if (Quit_) {
                break;
            }
            if (StationLink* still = Find(id);
                still != nullptr && still->Port.Openings() == opening) {
                CheckLoss(events, id);
            }
        }
        if (Quit_) {
            break;
        }
        Clock::time_point now = Clock::now();
        // A burst of received bytes ends once its line has been quiet.
        for (const auto& [id, link] : Links_) {
            if (!link->Port.TraceWaiting()) {
                link->QuietSet = false;
            } else if (!link->QuietSet) {
                link->QuietAt = now + std::chrono::milliseconds(LineTrace::QuietMs);
                link->QuietSet = true;
            } else if (now >= link->QuietAt) {
                link->Port.Quiet();
                link->QuietSet = false;
            }
        }
        std::vector<LinkId> ids;
        for (const auto& [id, link] : Links_) {
            ids.push_back(id);
        }
        for (const LinkId id : ids) {
            if (Quit_) {
                break;
            }
            StationLink* link = Find(id);
            now = Clock::now();
            if (link == nullptr || now < link->Start + link->Tick * period) {
                continue;
            }
            // Each link's next tick is the next period of its own to come.
            link->Tick = (now - link->Start) / period + 1;
            events.Tick(id);
            if (!Quit_) {
                CheckLoss(events, id);
            }
        }
        // The look at the ports present after the links' ticks: what it
        // costs delays no command.
        if (!Quit_ && Clock::now() >= start + scan * period) {
            scan = (Clock::now() - start) / period + 1;
            events.Scan();
        }
    }
    Removed_.clear();
    return Status_;
}

} // namespace

std::unique_ptr<StationHost> MakeStationHost(PortWording wording, bool trace) {
    return std::make_unique<PosixStationHost>(std::move(wording), trace);
}

std::unique_ptr<RunHost> MakeRunHost(PortMap ports, PortWording wording, bool trace) {
    return std::make_unique<PosixRunHost>(std::move(ports), std::move(wording), trace);
}

} // namespace zivive::cli::host
