#include "Password.h"

#include "Commands.h"
#include "Secrets.h"
#include "Utf8.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string_view>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace zivive::cli {

namespace {

// The longest password any command can carry, plus its line break.
constexpr qint64 kMaxPasswordFile = static_cast<qint64>(MaxCommandBytes) + 2;

// The terminal's settings before echo was turned off, for the signal handler.
termios SavedTerminal{};
volatile std::sig_atomic_t TerminalChanged = 0;
// A stop (Ctrl-Z) is left to the shell, which keeps the terminal's settings
// of a stopped job.
constexpr std::array<int, 4> kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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
            return;
        }
        struct sigaction action {};
        action.sa_handler = RestoreTerminalAndStop;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
            ::sigaction(kStopSignals[i], &action, &Previous_[i]);
        }
        termios quiet = SavedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL; // the Enter key still moves to the next line
        TerminalChanged = 1;
        Ok_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (TerminalChanged != 0) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &SavedTerminal);
            TerminalChanged = 0;
            for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
                ::sigaction(kStopSignals[i], &Previous_[i], nullptr);
            }
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    bool Ok() const { return Ok_; }

  private:
    bool Ok_ = false;
    std::array<struct sigaction, kStopSignals.size()> Previous_{};
};

// Puts `line` into `text` when it is UTF-8, checked in place so that no
// other copy is left behind; `line` is wiped either way.
bool TakeUtf8(QByteArray& line, std::string& text) {
    const bool valid =
        utf8::IsValid(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    if (valid) {
        text.assign(line.constData(), static_cast<std::size_t>(line.size()));
    }
    Wipe(line);
    return valid;
}

} // namespace

PasswordText::~PasswordText() {
    Wipe(Utf8);
}

bool StdinIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

std::variant<PasswordText, QString> ReadPasswordFile(const QString& path) {
    const bool fromStdin = path == StdinName;
    const QString shown = fromStdin ? QStringLiteral("standard input")
                                    : QStringLiteral("the password file %1").arg(path);
    if (!fromStdin && QFileInfo(path).isDir()) {
        return shown + QStringLiteral(" is a folder");
    }
    // Unbuffered: no copy of the password is left in a buffer of QFile's own.
    QFile file;
    const bool opened =
        fromStdin
            ? file.open(STDIN_FILENO, QIODevice::ReadOnly | QIODevice::Unbuffered,
                        QFileDevice::DontCloseHandle)
            : (file.setFileName(path), file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    if (!opened) {
        return shown + QStringLiteral(" cannot be read: ") + file.errorString();
    }
    PasswordText password;
    struct stat info {};
    if (::fstat(file.handle(), &info) == 0 && S_ISREG(info.st_mode)) {
        password.ReadableByOthers = (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
    }
    // Read into a buffer of its final size: growing one would leave copies behind.
    QByteArray text(kMaxPasswordFile + 1, '\0');
    qint64 got = 0;
    while (got < text.size()) {
        const qint64 n = file.read(text.data() + got, text.size() - got);
        if (n < 0) {
            Wipe(text);
            return shown + QStringLiteral(" cannot be read: ") + file.errorString();
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    if (got > kMaxPasswordFile) {
        Wipe(text);
        return shown + QStringLiteral(" is too large to hold a password");
    }
    text.truncate(got);
    if (text.endsWith('\n')) {
        text.chop(1);
        if (text.endsWith('\r')) {
            text.chop(1);
        }
    }
    if (text.contains('\n')) {
        Wipe(text);
        return shown + QStringLiteral(" has more than one line; it must hold the password alone");
    }
    if (!TakeUtf8(text, password.Utf8)) {
        return shown + QStringLiteral(" is not UTF-8 text");
    }
    return password;
}

std::variant<PasswordText, QString> PromptPassword(const QString& prompt) {
    // Echo goes off before the prompt shows, so that nothing typed after
    // the prompt can be echoed or thrown away.
    EchoOff echoOff;
    if (!echoOff.Ok()) {
        return QStringLiteral("cannot turn off the terminal's echo to ask for the password: ") +
               QString::fromLocal8Bit(std::strerror(errno));
    }
    const QByteArray shown = prompt.toUtf8();
    std::fwrite(shown.constData(), 1, static_cast<std::size_t>(shown.size()), stderr);
    std::fflush(stderr);
    QByteArray line;
    line.reserve(kMaxPasswordFile); // never grown, so never copied
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            Wipe(line);
            return QStringLiteral("no password was typed: the input ended");
        }
        if (c == '\n') {
            break;
        }
        if (line.size() >= kMaxPasswordFile) {
            Wipe(line);
            return QStringLiteral("the typed password is too long for the device");
        }
        line.append(c);
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    PasswordText password;
    if (!TakeUtf8(line, password.Utf8)) {
        return QStringLiteral("the typed password is not UTF-8 text");
    }
    return password;
}

} // namespace zivive::cli
