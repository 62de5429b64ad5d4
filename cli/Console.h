#pragma once

// What zivive-cli prints. Results and progress go to standard output,
// messages to standard error with the program's name in front. On a terminal
// the progress of a run is one line rewritten in place; elsewhere (a pipe, a
// file, a log) every step is a line of its own, so that the output of several
// runs side by side still reads line by line.

#include <QByteArray>
#include <QString>

#include <optional>

namespace zivive::cli {

class Console {
  public:
    // `quiet`: no progress and no notes; messages on standard error still appear.
    explicit Console(bool quiet = false);

    bool IsTerminal() const { return Terminal_; }
    bool IsQuiet() const { return Quiet_; }

    // The state of a run: `position` of 4 steps done and what happened last.
    void Progress(const QString& port, int position, const QString& text);
    // The last state of a run; ends the progress line.
    void Outcome(const QString& port, int position, const QString& text);

    // "zivive-cli: MESSAGE" on standard error.
    void Error(const QString& message);
    // "zivive-cli: warning: MESSAGE" on standard error, even when quiet.
    void Warning(const QString& message);
    // "zivive-cli: note: MESSAGE" on standard error, unless quiet.
    void Note(const QString& message);

    // Text for standard output, as it is (a table, a list).
    static void Out(const QByteArray& text);

  private:
    // A state of a run; `last` ends the progress line.
    void State(const QString& port, int position, const QString& text, bool last);
    void EndLine();
    void Show(const QString& line, bool final);

    bool Quiet_;
    bool Terminal_;
    // Characters of the progress line now on the terminal; 0 when none is open.
    qsizetype Shown_ = 0;
};

// `text` made printable (see the core's Printable.h) with its line breaks
// kept, so that a name or path given from outside cannot steer the terminal.
QString Printable(const QString& text);

// The core's DescribeCharacter: "U+0105 'ą'", or "a tab", "a line break",
// "control character U+0007", "invisible character U+202E".
QString DescribeCharacter(char32_t c);

// The first character of `text` that has no byte in the device's code page,
// or nothing when every character has one.
std::optional<char32_t> FirstWithoutByte(const QString& text);

} // namespace zivive::cli
