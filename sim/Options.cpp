#include "Options.h"

#include <charconv>

namespace zivive::sim {

namespace {

// A whole decimal number, nothing before or after it.
std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// "N=KIND", with N in [low, high].
std::optional<std::pair<std::uint64_t, ReplyKind>>
ParseRule(std::string_view text, std::uint64_t low, std::uint64_t high) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    const auto number = ParseNumber(text.substr(0, eq));
    const auto kind = ParseReplyKind(text.substr(eq + 1));
    if (!number || !kind || *number < low || *number > high) {
        return std::nullopt;
    }
    return std::pair{*number, *kind};
}

} // namespace

std::optional<ReplyKind> ParseReplyKind(std::string_view text) {
    for (ReplyKind kind :
         {ReplyKind::Ok, ReplyKind::Error, ReplyKind::Silent, ReplyKind::Garbage}) {
        if (text == ReplyKindName(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

std::string_view ReplyKindName(ReplyKind kind) {
    switch (kind) {
    case ReplyKind::Ok:
        return "ok";
    case ReplyKind::Error:
        return "error";
    case ReplyKind::Silent:
        return "silent";
    case ReplyKind::Garbage:
        return "garbage";
    }
    return "?";
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& args) {
    ParsedCommandLine result;
    Options& o = result.Opts;
    auto fail = [&result](std::string message) {
        result.Error = std::move(message);
        return result;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> inlineValue;
        if (const auto eq = name.find('=');
            name.starts_with("--") && eq != std::string_view::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }

        if (name == "--help" || name == "-h") {
            result.Help = true;
            continue;
        }
        if (name == "--echo") {
            if (inlineValue) {
                return fail("--echo takes no value");
            }
            o.Echo = true;
            continue;
        }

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
            value = args[++i];
        } else {
            return fail(std::string(name) + " needs a value");
        }
        const std::string bad = "bad value '" + std::string(value) + "' for " + std::string(name);

        if (name == "--link" || name == "--log" || name == "--capture") {
            if (value.empty()) {
                return fail(std::string(name) + " needs a path");
            }
            (name == "--link" ? o.LinkPath : name == "--log" ? o.LogPath : o.CapturePath) = value;
        } else if (name == "--delay") {
            const auto ms = ParseNumber(value);
            if (!ms || *ms > MaxDelayMs) {
                return fail(bad + " (milliseconds, 0.." + std::to_string(MaxDelayMs) + ")");
            }
            o.Delay = std::chrono::milliseconds(*ms);
        } else if (name == "--default") {
            const auto kind = ParseReplyKind(value);
            if (!kind) {
                return fail(bad + " (ok, error, silent or garbage)");
            }
            o.DefaultKind = *kind;
        } else if (name == "--reply") {
            const auto rule = ParseRule(value, 1, UINT64_MAX);
            if (!rule) {
                return fail(bad + " (N=KIND, N a command number from 1)");
            }
            o.ByNumber[rule->first] = rule->second;
        } else if (name == "--step") {
            const auto rule = ParseRule(value, 1, 3);
            if (!rule) {
                return fail(bad + " (S=KIND, S a step 1..3)");
            }
            o.ByStep[rule->first - 1] = rule->second;
        } else { // --close-after
            const auto n = ParseNumber(value);
            if (!n || *n == 0) {
                return fail(bad + " (a command number from 1)");
            }
            o.CloseAfter = *n;
        }
    }
    return result;
}

std::string Usage(std::string_view program) {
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
  --help            show this text

KIND: ok, error, silent or garbage. --reply wins over --step, which wins
over --default. Exit status: 0 when stopped or closed as asked, 1 on a
system error, 2 on a bad command line.
)";
    return text;
}

} // namespace zivive::sim
