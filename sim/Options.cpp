#include "Options.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace zivive::sim {

namespace {

// A whole decimal number, nothing before or after it.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars takes no sign or leading space for an unsigned value and stops at the first other
    // character, so "12x" fails on ptr and a number past 64 bits fails on ec.
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// "N=KIND", with N in [low, high].
std::optional<std::pair<std::uint64_t, Reply>> ParseRule(std::string_view text, std::uint64_t low,
                                                         std::uint64_t high) {
    // The first '=' divides the rule, so the reply text may hold more of them: "2=+CME ERROR: 3"
    // gives 2 and "+CME ERROR: 3".
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    const auto number = ParseNumber(text.substr(0, eq));
    auto reply = ParseReply(text.substr(eq + 1));
    // The bounds are inclusive, and the optionals are tested before they are read.
    if (!number || !reply || *number < low || *number > high) {
        return std::nullopt;
    }
    return std::pair{*number, std::move(*reply)};
}

constexpr std::string_view KindsHint =
    "ok, error, silent, garbage, text beginning +CME ERROR: or +CMS ERROR:, or bytes: and the "
    "bytes with \\r, \\n, \\t, \\\\ and \\xHH";

std::optional<int> HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

} // namespace

std::optional<Reply> ParseReply(std::string_view text) {
    if (text == "ok") {
        return Reply{ReplyKind::Ok, {}};
    }
    if (text == "error") {
        return Reply{ReplyKind::Error, {}};
    }
    if (text == "silent") {
        return Reply{ReplyKind::Silent, {}};
    }
    if (text == "garbage") {
        return Reply{ReplyKind::Garbage, {}};
    }
    if ((text.starts_with("+CME ERROR:") || text.starts_with("+CMS ERROR:")) &&
        !HasControlCharacter(text)) {
        return Reply{ReplyKind::Text, std::string(text)};
    }
    if (constexpr std::string_view bytes = "bytes:";
        text.starts_with(bytes) && !HasControlCharacter(text)) {
        auto sent = Unescaped(text.substr(bytes.size()));
        if (sent && !sent->empty()) {
            return Reply{ReplyKind::Bytes, std::move(*sent)};
        }
    }
    return std::nullopt;
}

std::optional<std::string> Unescaped(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        i += 1;
        if (next == 'r' || next == 'n' || next == 't' || next == '\\') {
            bytes += next == 'r' ? '\r' : next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
            continue;
        }
        if (next != 'x' || i + 2 >= text.size() || !HexDigit(text[i + 1]) ||
            !HexDigit(text[i + 2])) {
            return std::nullopt;
        }
        bytes += static_cast<char>(*HexDigit(text[i + 1]) * 16 + *HexDigit(text[i + 2]));
        i += 2;
    }
    return bytes;
}

bool HasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; the cast keeps them, and so UTF-8 text, allowed.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& args) {
    ParsedCommandLine result;
    Options& o = result.Opts;
    // Returns a copy of the result with the options read so far still in it, so a caller must look
    // at Error before anything else.
    auto fail = [&result](std::string message) {
        result.Error = std::move(message);
        return result;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> inlineValue;
        // Only names with two dashes carry a value after '='. "--step=2=ok" splits at the first
        // one into "--step" and "2=ok".
        if (const auto eq = name.find('=');
            name.starts_with("--") && eq != std::string_view::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }

        if (name == "--help" || name == "-h") {
            result.Help = true;
            // Parsing goes on after a help or version request, so a later mistake is still
            // reported.
            continue;
        }
        if (name == "--version" || name == "-V") {
            if (inlineValue) {
                return fail(std::string(name) + " takes no value");
            }
            result.Version = true;
            continue;
        }
        if (name == "--echo") {
            if (inlineValue) {
                return fail("--echo takes no value");
            }
            o.Echo = true;
            continue;
        }

        // The name is checked before a value is sought, so an unknown last option is called
        // unknown, not short of a value.
        const bool takesValue = name == "--link" || name == "--log" || name == "--capture" ||
                                name == "--delay" || name == "--default" || name == "--reply" ||
                                name == "--step" || name == "--close-after";
        if (!takesValue) {
            return fail("unknown option '" + std::string(args[i]) + "'");
        }
        std::string_view value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            // Moves the loop past the value as well. The value is taken as it stands, even when it
            // begins with a dash.
            value = args[++i];
        } else {
            return fail(std::string(name) + " needs a value");
        }
        const bool takesReply = name == "--default" || name == "--reply" || name == "--step";
        // ParseReply would refuse such text too, but with the general hint; checking here names
        // the real cause and keeps control characters out of the quoted value below.
        if (takesReply && HasControlCharacter(value)) {
            return fail(std::string(name) +
                        ": a reply cannot hold CR, LF or other control characters");
        }
        const std::string bad = "bad value '" + std::string(value) + "' for " + std::string(name);

        if (name == "--link" || name == "--log" || name == "--capture") {
            // An empty path means "not asked for" in Options, so "--log=" would otherwise be
            // accepted and do nothing.
            if (value.empty()) {
                return fail(std::string(name) + " needs a path");
            }
            (name == "--link" ? o.LinkPath : name == "--log" ? o.LogPath : o.CapturePath) = value;
        } else if (name == "--delay") {
            const auto ms = ParseNumber(value);
            // ParseNumber has already ruled out negative values, so only the upper limit needs a
            // test; 3600000 is still accepted.
            if (!ms || *ms > MaxDelayMs) {
                return fail(bad + " (milliseconds, 0.." + std::to_string(MaxDelayMs) + ")");
            }
            o.Delay = std::chrono::milliseconds(*ms);
        } else if (name == "--default") {
            auto reply = ParseReply(value);
            if (!reply) {
                return fail(bad + " (" + std::string(KindsHint) + ")");
            }
            o.Default = std::move(*reply);
        } else if (name == "--reply") {
            // Zero is refused because the device numbers its commands from 1, and such a rule
            // could never apply.
            auto rule = ParseRule(value, 1, UINT64_MAX);
            if (!rule) {
                return fail(bad + " (N=KIND, N a command number from 1, KIND " +
                            std::string(KindsHint) + ")");
            }
            // Assignment rather than insertion: when a number is given twice, the later rule
            // replaces the earlier one.
            o.ByNumber[rule->first] = std::move(rule->second);
        } else if (name == "--step") {
            auto rule = ParseRule(value, 1, 3);
            if (!rule) {
                return fail(bad + " (S=KIND, S a step 1..3, KIND " + std::string(KindsHint) + ")");
            }
            // ParseRule has held the step to 1..3, which keeps the index within 0..2; step 3 goes
            // to the last slot.
            o.ByStep[rule->first - 1] = std::move(rule->second);
        } else { // --close-after
            const auto n = ParseNumber(value);
            // Zero would never match a command number, so it is an error instead of a way to say
            // "never close".
            if (!n || *n == 0) {
                return fail(bad + " (a command number from 1)");
            }
            o.CloseAfter = *n;
        }
    }
    return result;
}

std::string Usage(std::string_view program) {
    // The raw text begins right after the program name, so its first line completes the usage
    // line. Line breaks and spaces in it are printed as they stand.
    std::string text = "usage: " + std::string(program) + R"( [options]

A simulated GSM device on a pseudo-terminal. Prints the path of its end of
the line as the first line on stdout, then answers each command (bytes up to
a CR) until it is stopped with SIGTERM or SIGINT.

  --link PATH       also make PATH a symlink to the line (removed on exit)
  --log FILE        append one line per command to FILE (default: stderr)
  --capture FILE    write every byte read from the line to FILE, raw
  --echo            send each command back before the reply
  --delay MS        wait MS milliseconds before each reply (default 0)
  --default KIND    reply to commands that no rule below covers (default ok)
  --reply N=KIND    reply to command number N (1, 2, ...; resends count)
  --step S=KIND     reply to the commands of step S: 1 AT%UDL00=,
                    2 AT%UDL01=, 3 AT%UDL02=
  --close-after N   close the line and exit 0 once command N is answered
  -h, --help        show this text
  -V, --version     show the version

KIND: ok, error, silent, garbage, or a result code sent as its own reply
line, beginning +CME ERROR: or +CMS ERROR: (e.g. --step '2=+CME ERROR: 3');
no control characters. Or bytes: and any bytes, sent exactly as given (no
line ends added), written with \r, \n, \t, \\ and \xHH as the log writes
them (e.g. --step '3=bytes:\r\n+CME ERROR: pa\x00ss\r\n').
--reply wins over --step, which wins over --default.
Exit status: 0 when stopped or closed as asked, 1 on a system error, 2 on a
bad command line.
)";
    return text;
}

} // namespace zivive::sim
