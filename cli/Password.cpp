#include "Password.h"

#include "CodePage.h"
#include "Commands.h"
#include "Host.h"
#include "Secrets.h"
#include "Utf8.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace zivive::cli {

namespace {

// The longest password a command can carry is MaxValueBytes bytes on the
// line; as UTF-8 it takes at most three times as many (1400 euro signs are
// 4200 bytes of UTF-8 and 1400 on the line). Text up to that bound is read
// whole, and its length on the line is checked once it is converted.
constexpr std::size_t kMaxPasswordUtf8 = MaxValueBytes * MaxUtf8BytesPerByte;
// A file holding the longest password, with a line break (CR LF at most).
constexpr std::size_t kMaxPasswordFile = kMaxPasswordUtf8 + 2;

// What the user is told when the prompt starts over after a stop.
constexpr const char* kPromptAgain =
    "zivive-cli: the program was stopped at the password prompt; what was typed before the stop "
    "is discarded: type the whole password again\n";

std::string TooLongWhy(const std::string& what) {
    return what + ": the device takes a password of at most " + std::to_string(MaxValueBytes) +
           " characters";
}

bool EndsWith(const std::string& text, char c) {
    return !text.empty() && text.back() == c;
}

// Puts `line` into `text` when it is UTF-8; `line` is wiped either way.
bool TakeUtf8(std::string& line, std::string& text) {
    const bool valid = utf8::IsValid(line);
    if (valid) {
        text.swap(line); // the same buffer: no copy left behind
    }
    Wipe(line);
    return valid;
}

} // namespace

PasswordText::~PasswordText() {
    Wipe(Utf8);
}

bool StdinIsTerminal() {
    return host::InputIsTerminal();
}

std::variant<PasswordText, std::string> ReadPasswordFile(const std::string& path,
                                                         const std::function<void()>& waiting) {
    const bool fromStdin = path == StdinName;
    const std::string shown = fromStdin ? "standard input" : "the password file " + path;
    std::error_code error;
    if (!fromStdin && std::filesystem::is_directory(host::PathOf(path), error)) {
        return shown + " is a folder";
    }
    std::variant<host::Secret, std::string> read =
        host::ReadSecret(fromStdin ? std::string() : path, kMaxPasswordFile + 1, waiting);
    if (const auto* why = std::get_if<std::string>(&read)) {
        return shown + " cannot be read: " + *why;
    }
    host::Secret& secret = std::get<host::Secret>(read);
    std::string& text = secret.Bytes;
    PasswordText password;
    password.ReadableByOthers = secret.ReadableByOthers;
    if (text.size() > kMaxPasswordFile) {
        return TooLongWhy(shown + " is too large to hold a password");
    }
    if (EndsWith(text, '\n')) {
        text.pop_back();
        if (EndsWith(text, '\r')) {
            text.pop_back();
        }
    }
    if (text.find('\n') != std::string::npos) {
        return shown + " has more than one line; it must hold the password alone";
    }
    if (!TakeUtf8(text, password.Utf8)) {
        return shown + " is not UTF-8 text";
    }
    return password;
}

std::variant<PasswordText, std::string> PromptPassword(const std::string& prompt) {
    host::Prompted typed = host::PromptSecret(prompt, kMaxPasswordUtf8, kPromptAgain);
    switch (typed.End) {
    case host::PromptEnd::NoEcho:
        return "cannot turn off the terminal's echo to ask for the password: " + typed.Why;
    case host::PromptEnd::InputEnds:
        return std::string("no password was typed: the input ended");
    case host::PromptEnd::TooLong:
        return TooLongWhy("the typed password is too long");
    case host::PromptEnd::Line:
        break;
    }
    std::string& line = typed.Text.Bytes;
    if (EndsWith(line, '\r')) {
        line.pop_back();
    }
    PasswordText password;
    if (!TakeUtf8(line, password.Utf8)) {
        return std::string("the typed password is not UTF-8 text");
    }
    return password;
}

} // namespace zivive::cli
