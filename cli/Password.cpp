#include "Password.h"

#include "ComPort.h"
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
constexpr qint64 kMaxPasswordFile = zivive::ComPort::OutSize + 2;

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

// Clears `text` before its memory goes back.
void Wipe(QByteArray& text) {
    text.fill('\0');
    text.clear();
}

// The text of `line` when it is UTF-8, checked in place so that no other copy
// is left behind; `line` is wiped either way.
std::optional<std::string> TakeUtf8(QByteArray& line) {
    std::optional<std::string> text;
    if (utf8::IsValid(std::string_view(line.constData(), static_cast<std::size_t>(line.size())))) {
        text = line.toStdString();
    }
    Wipe(line);
    return text;
}

} // namespace

bool StdinIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

std::variant<PasswordText, QString> ReadPasswordFile(const QString& path) {
    const QString shown = QStringLiteral("the password file %1").arg(path);
    if (QFileInfo(path).isDir()) {
        return shown + QStringLiteral(" is a folder");
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return shown + QStringLiteral(" cannot be read: ") + file.errorString();
    }
    PasswordText password;
    struct stat info {};
    if (::fstat(file.handle(), &info) == 0 && S_ISREG(info.st_mode)) {
        password.ReadableByOthers = (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
    }
    QByteArray text = file.read(kMaxPasswordFile + 1);
    if (text.size() > kMaxPasswordFile) {
        Wipe(text);
        return shown + QStringLiteral(" is too large to hold a password");
    }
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
    std::optional<std::string> utf8 = TakeUtf8(text);
    if (!utf8) {
        return shown + QStringLiteral(" is not UTF-8 text");
    }
    password.Utf8 = std::move(*utf8);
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
    std::optional<std::string> utf8 = TakeUtf8(line);
    if (!utf8) {
        return QStringLiteral("the typed password is not UTF-8 text");
    }
    PasswordText password;
    password.Utf8 = std::move(*utf8);
    return password;
}

} // namespace zivive::cli
