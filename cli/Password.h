#pragma once

// Where the APN password comes from when it is not in the operator table: a
// file the user names, or a prompt on the terminal that does not echo what is
// typed. Never the command line, and never printed.

#include <functional>
#include <string>
#include <variant>

namespace zivive::cli {

// Wipes its text when it goes, and so does what is left of one moved from.
struct PasswordText {
    PasswordText() = default;
    ~PasswordText();
    PasswordText(PasswordText&&) = default;
    PasswordText& operator=(PasswordText&&) = default;
    PasswordText(const PasswordText&) = delete;
    PasswordText& operator=(const PasswordText&) = delete;

    std::string Utf8;
    // Set when the file can be read by users other than its owner.
    bool ReadableByOthers = false;
};

// The name that makes ReadPasswordFile read standard input.
inline const std::string StdinName = "-";

// The password in `path`, or on standard input when `path` is StdinName: one
// line, its line break left off; empty text is an empty password. A file with
// a second line, or larger than the longest password takes in UTF-8 (three
// bytes for each of MaxValueBytes characters, and a line break), is refused;
// so is text that is not UTF-8. Whether the password fits the command is
// counted on its bytes on the line, once converted. `waiting` is called when
// `path` is a FIFO that nothing has opened for writing after about a second.
std::variant<PasswordText, std::string> ReadPasswordFile(const std::string& path,
                                                         const std::function<void()>& waiting);

// Shows `prompt` on standard error and reads one line from standard input,
// which must be a terminal, with echo off; the line ends at Enter, whether
// the terminal sends CR or LF for it. The terminal's settings come back when
// the line is read and when the program is stopped meanwhile; after a stop
// (Ctrl-Z) and a continue, what was typed is discarded, the user is told so
// and the prompt is shown again.
std::variant<PasswordText, std::string> PromptPassword(const std::string& prompt);

// True when standard input is a terminal.
bool StdinIsTerminal();

} // namespace zivive::cli
