#pragma once

// What zivive-cli prints. Results and progress go to standard output,
// messages to standard error with the program's name in front. On a terminal
// the progress of a run is one line rewritten in place; elsewhere (a pipe, a
// file, a log) every step is a line of its own, so that the output of several
// runs side by side still reads line by line. Every text is UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zivive::cli {

class Console {
  public:
    // `quiet`: no progress and no notes; messages on standard error still appear.
    explicit Console(bool quiet = false);

    bool IsTerminal() const { return Terminal_; }
    bool IsQuiet() const { return Quiet_; }

    // The state of a run: `position` of 4 steps done and what happened last.
    void Progress(const std::string& port, int position, const std::string& text);
    // The last state of a run; ends the progress line.
    void Outcome(const std::string& port, int position, const std::string& text);

    // "PORT: TEXT" on a line of its own, unless quiet: what a loop over
    // units waits for.
    void Line(const std::string& port, const std::string& text);
    // `text` on a line of its own, even when quiet: what a command came to.
    void Result(const std::string& text);

    // "zivive-cli: MESSAGE" on standard error.
    void Error(const std::string& message);
    // "zivive-cli: warning: MESSAGE" on standard error, even when quiet.
    void Warning(const std::string& message);
    // "zivive-cli: note: MESSAGE" on standard error, unless quiet.
    void Note(const std::string& message);

    // Text for standard output, as it is (a table, a list).
    static void Out(std::string_view text);

  private:
    // A state of a run; `last` ends the progress line.
    void State(const std::string& port, int position, const std::string& text, bool last);
    void EndLine();
    void Show(const std::string& line, bool final);

    bool Quiet_;
    bool Terminal_;
    // Characters (UTF-16 units) of the progress line now on the terminal; 0 when none is open.
    std::size_t Shown_ = 0;
};

// `text` made printable (see the core's Printable.h) with its line breaks
// kept, so that a name or path given from outside cannot steer the terminal.
std::string Printable(std::string_view text);

// The core's DescribeCharacter: "U+0105 'ą'", or "a tab", "a line break",
// "control character U+0007", "invisible character U+202E".
std::string DescribeCharacter(char32_t c);

// The first character of the UTF-8 `text` that has no byte in the device's
// code page, or nothing when every character has one.
std::optional<char32_t> FirstWithoutByte(std::string_view text);

} // namespace zivive::cli
