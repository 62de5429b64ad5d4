#pragma once

// Where the APN password comes from when it is not in the operator table: a
// file the user names, or a prompt on the terminal that does not echo what is
// typed. Never the command line, and never printed.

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
// a second line, or larger than any command can carry, is refused; so is text
// that is not UTF-8.
std::variant<PasswordText, std::string> ReadPasswordFile(const std::string& path);

// Shows `prompt` on standard error and reads one line from standard input,
// which must be a terminal, with echo off. The terminal's settings come back
// when the line is read and when the program is stopped meanwhile.
std::variant<PasswordText, std::string> PromptPassword(const std::string& prompt);

// True when standard input is a terminal.
bool StdinIsTerminal();

} // namespace zivive::cli
