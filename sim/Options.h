#pragma once

// The simulator's command line: where it puts its line, its log and its
// capture, and how it answers each command.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivive::sim {

// How the device answers one command.
enum class ReplyKind {
    Ok,      // "\r\nOK\r\n"
    Error,   // "\r\nERROR\r\n"
    Silent,  // nothing at all
    Garbage, // a few dozen random bytes without "OK" in them
    Text,    // "\r\n<Text>\r\n", e.g. "+CME ERROR: 3"
    Bytes,   // Text exactly as it is, no line ends added: any bytes at all
};

struct Reply {
    ReplyKind Kind = ReplyKind::Ok;
    std::string Text; // ReplyKind::Text and ReplyKind::Bytes only

    bool operator==(const Reply&) const = default;
};

// "ok", "error", "silent", "garbage", a result code to send as it is: text
// beginning "+CME ERROR:" or "+CMS ERROR:", without control characters; or
// "bytes:" and the bytes to send, written as the log writes them (\r, \n, \t,
// \\ and \xHH for any byte; a backslash begins nothing else), at least one.
std::optional<Reply> ParseReply(std::string_view text);

// The bytes that `text` writes with the log's escapes (see ParseReply);
// nothing when it holds a backslash that begins none of them.
std::optional<std::string> Unescaped(std::string_view text);

// Whether the text holds a control character (CR, LF, TAB, DEL ...), which
// has no place in a reply line.
bool HasControlCharacter(std::string_view text);

// Longest reply delay accepted, in milliseconds.
constexpr std::uint64_t MaxDelayMs = 3'600'000;

struct Options {
    std::string LinkPath;    // empty: no symlink
    std::string LogPath;     // empty: log to stderr
    std::string CapturePath; // empty: no capture
    bool Echo = false;
    std::chrono::milliseconds Delay{0};
    Reply Default;
    std::map<std::uint64_t, Reply> ByNumber;    // command number (1..) -> reply
    std::array<std::optional<Reply>, 3> ByStep; // index 0 = step 1
    std::optional<std::uint64_t> CloseAfter;    // command number (1..)
};

struct ParsedCommandLine {
    Options Opts;
    bool Help = false;    // --help: print the usage and exit 0
    bool Version = false; // --version: print "zivive-sim VERSION" and exit 0
    std::string Error;    // not empty: the command line is wrong
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& args);

// The usage text, ending with a newline.
std::string Usage(std::string_view program);

} // namespace zivive::sim
