#include "Console.h"

#include "CodePage.h"
#include "Printable.h"

#include <QList>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <sys/ioctl.h>
#include <unistd.h>

namespace zivive::cli {

namespace {

constexpr const char* kProgram = "zivive-cli";

void Write(std::FILE* stream, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Columns of the terminal on standard output; 80 when it does not say.
int TerminalWidth() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

// "[##  ]" for 2 of 4 steps.
QString Bar(int position) {
    position = std::clamp(position, 0, 4);
    return u'[' + QString(position, u'#') + QString(4 - position, u' ') + u']';
}

} // namespace

Console::Console(bool quiet) : Quiet_(quiet), Terminal_(::isatty(STDOUT_FILENO) == 1) {}

void Console::Progress(const QString& port, int position, const QString& text) {
    State(port, position, text, false);
}

void Console::Outcome(const QString& port, int position, const QString& text) {
    State(port, position, text, true);
}

void Console::State(const QString& port, int position, const QString& text, bool last) {
    if (Quiet_) {
        return;
    }
    if (Terminal_) {
        Show(Printable(port) + u' ' + Bar(position) + u' ' + Printable(text), last);
    } else {
        Show(Printable(port) + QStringLiteral(": [%1/4] ").arg(position) + Printable(text), true);
    }
}

void Console::Show(const QString& line, bool final) {
    if (!Terminal_) {
        Write(stdout, (line + u'\n').toUtf8());
        return;
    }
    // A line longer than the terminal would wrap, and the carriage return
    // would then go back to its last row only.
    QString shown = line.left(std::max(1, TerminalWidth() - 1));
    const qsizetype length = shown.size();
    if (length < Shown_) {
        shown += QString(Shown_ - length, u' ');
    }
    Write(stdout, (u'\r' + shown + (final ? QStringLiteral("\n") : QString())).toUtf8());
    Shown_ = final ? 0 : length;
}

void Console::EndLine() {
    if (Shown_ > 0) {
        Write(stdout, "\n");
        Shown_ = 0;
    }
}

void Console::Error(const QString& message) {
    EndLine();
    Write(stderr,
          (QString::fromLatin1(kProgram) + QStringLiteral(": ") + Printable(message) + u'\n')
              .toUtf8());
}

void Console::Warning(const QString& message) {
    Error(QStringLiteral("warning: ") + message);
}

void Console::Note(const QString& message) {
    if (!Quiet_) {
        Error(QStringLiteral("note: ") + message);
    }
}

void Console::Out(const QByteArray& text) {
    Write(stdout, text);
}

QString Printable(const QString& text) {
    return QString::fromStdString(zivive::Printable(text.toStdString(), LineBreaks::Keep));
}

QString DescribeCharacter(char32_t c) {
    return QString::fromStdString(zivive::DescribeCharacter(c));
}

std::optional<char32_t> FirstWithoutByte(const QString& text) {
    for (const uint code : text.toUcs4()) {
        const auto c = static_cast<char32_t>(code);
        if (!HasCodePageByte(c)) {
            return c;
        }
    }
    return std::nullopt;
}

} // namespace zivive::cli
