/*
 * Turns the states and messages of a run into text on standard output and standard error. Progress
 * and outcomes pass through one routine, which either rewrites a single terminal line or writes a
 * full line for each step. The width of the open progress line is the state that links the calls:
 * results and messages first end that line, so they start on a fresh one. Port names, state texts
 * and messages are made printable on the way.
 */
#include "Console.h"

#include "CodePage.h"
#include "Host.h"
#include "Printable.h"
#include "Utf8.h"

#include <algorithm>

namespace zivive::cli {

namespace {

constexpr const char* kProgram = "zivive-cli";

// "[##  ]" for 2 of 4 steps.
std::string Bar(int position) {
    // Without the clamp, a position above 4 would make 4 - position negative, and the cast would
    // turn it into a huge string length.
    position = std::clamp(position, 0, 4);
    return '[' + std::string(static_cast<std::size_t>(position), '#') +
           std::string(static_cast<std::size_t>(4 - position), ' ') + ']';
}

// The first `units` UTF-16 units of `text` (a terminal's columns as the
// line has always been cut), and how many it took.
std::pair<std::string, std::size_t> Left(std::string_view text, std::size_t units) {
    std::string out;
    std::size_t taken = 0;
    while (!text.empty()) {
        std::string_view rest = text;
        const std::optional<char32_t> c = utf8::TakeChar(rest);
        if (!c) {
            // A byte that starts no valid character is skipped alone and comes out as U+FFFD, so
            // the loop always moves on.
            rest.remove_prefix(1);
        }
        const std::size_t size = c.value_or(0) > 0xFFFF ? 2 : 1;
        // A character is taken whole or not at all: with 3 units, two letters and an emoji give
        // only the letters, and 2 is returned.
        if (taken + size > units) {
            break;
        }
        utf8::Append(out, c.value_or(U'\uFFFD'));
        taken += size;
        text = rest;
    }
    return {out, taken};
}

} // namespace

Console::Console(bool quiet) : Quiet_(quiet), Terminal_(host::IsTerminal(host::Stream::Out)) {}

void Console::Progress(const std::string& port, int position, const std::string& text) {
    State(port, position, text, false);
}

void Console::Outcome(const std::string& port, int position, const std::string& text) {
    State(port, position, text, true);
}

void Console::State(const std::string& port, int position, const std::string& text, bool last) {
    if (Quiet_) {
        return;
    }
    if (Terminal_) {
        Show(Printable(port) + ' ' + Bar(position) + ' ' + Printable(text), last);
    } else {
        Show(Printable(port) + ": [" + std::to_string(position) + "/4] " + Printable(text), true);
    }
}

void Console::Line(const std::string& port, const std::string& text) {
    if (!Quiet_) {
        Result(Printable(port) + ": " + Printable(text));
    }
}

// The text is written unescaped, so Line makes its parts printable before calling this.
void Console::Result(const std::string& text) {
    EndLine();
    host::Write(host::Stream::Out, text + '\n');
}

void Console::Show(const std::string& line, bool final) {
    if (!Terminal_) {
        host::Write(host::Stream::Out, line + '\n');
        return;
    }
    // A line longer than the terminal would wrap, and the carriage return
    // would then go back to its last row only.
    auto [shown, length] =
        Left(line, static_cast<std::size_t>(std::max(1, host::TerminalColumns() - 1)));
    // Blanks cover the tail of a longer previous line: 22 units after 30 get 8 spaces.
    if (length < Shown_) {
        shown += std::string(Shown_ - length, ' ');
    }
    host::Write(host::Stream::Out, '\r' + shown + (final ? "\n" : ""));
    Shown_ = final ? 0 : length;
}

void Console::EndLine() {
    // Off a terminal the width stays 0, so no stray line break is written there.
    if (Shown_ > 0) {
        host::Write(host::Stream::Out, "\n");
        Shown_ = 0;
    }
}

void Console::Error(const std::string& message) {
    EndLine();
    host::Write(host::Stream::Err, std::string(kProgram) + ": " + Printable(message) + '\n');
}

void Console::Warning(const std::string& message) {
    Error("warning: " + message);
}

void Console::Note(const std::string& message) {
    if (!Quiet_) {
        Error("note: " + message);
    }
}

void Console::Out(std::string_view text) {
    host::Write(host::Stream::Out, text);
}

std::string Printable(std::string_view text) {
    return zivive::Printable(text, LineBreaks::Keep);
}

std::string DescribeCharacter(char32_t c) {
    // The qualification matters: unqualified, the call would find this function itself and recurse
    // without end.
    return zivive::DescribeCharacter(c);
}

std::optional<char32_t> FirstWithoutByte(std::string_view text) {
    while (!text.empty()) {
        const std::optional<char32_t> c = utf8::TakeChar(text);
        if (!c) {
            text.remove_prefix(1);
        }
        // A malformed byte is looked up as U+FFFD, and that is what is returned if the code page
        // lacks it.
        const char32_t code = c.value_or(U'\uFFFD');
        if (!HasCodePageByte(code)) {
            return code;
        }
    }
    return std::nullopt;
}

} // namespace zivive::cli
