// The simulator's command line as parsed, for what the end-to-end tests see
// only as an exit code: where each reply lands and why a value is refused.

#include "Options.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace zivive::sim;

// Takes the string by value and moves it into the reply, so the tables can pass plain literals.
Reply Text(std::string text) {
    return {ReplyKind::Text, std::move(text)};
}

// One command line and the rules expected from it. The test compares all three places where a rule
// can land, so each row must also spell out the ones its arguments leave alone. Args holds views,
// not copies, so the text behind them must outlive the case; string literals do.
struct RulesCase {
    // Becomes the last part of the generated test name, so it must be unique within its table and
    // made of letters, digits or underscores.
    const char* Name;
    std::vector<std::string_view> Args;
    // An empty {} here stands for a value-initialized Reply, which must equal what the parser
    // leaves when no --default is given.
    Reply Default;
    // Keyed by the command number just as typed: "7=error" lands under 7.
    std::map<std::uint64_t, Reply> ByNumber;
    // Indexed by step minus one, so "3=garbage" fills slot 2. A slot without a value means that no
    // rule was given for that step.
    std::array<std::optional<Reply>, 3> ByStep;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the type
// it prints.
void PrintTo(const RulesCase& c, std::ostream* os) {
    *os << c.Name;
}

class SimOptionRules : public testing::TestWithParam<RulesCase> {};

TEST_P(SimOptionRules, LandWhereTheySay) {
    const RulesCase& c = GetParam();
    const ParsedCommandLine parsed = ParseCommandLine(c.Args);
    // Stops here on a refused command line, where comparing the options would only bury the
    // parser's message.
    ASSERT_EQ(parsed.Error, "");
    EXPECT_EQ(parsed.Opts.Default, c.Default);
    // Whole containers are compared, so a rule that lands in an extra place fails as well as a
    // missing one.
    EXPECT_EQ(parsed.Opts.ByNumber, c.ByNumber);
    EXPECT_EQ(parsed.Opts.ByStep, c.ByStep);
}

// Raw string literals hand the parser real backslashes to decode, while the expected values hold
// the decoded bytes. The last reply needs its explicit length of 26: built from the bare literal,
// the string would end at the NUL, after 16 bytes. In TextKeptWhole both rules go to slot 0, and
// the two trailing spaces of the later one must survive.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimOptionRules,
    testing::Values(RulesCase{"NamedKinds",
                              {"--default", "silent", "--reply", "7=error", "--step", "3=garbage"},
                              {ReplyKind::Silent, {}},
                              {{7, {ReplyKind::Error, {}}}},
                              {std::nullopt, std::nullopt, Reply{ReplyKind::Garbage, {}}}},
                    RulesCase{"ResultCodes",
                              {"--step", "2=+CME ERROR: 3", "--reply=4=+CMS ERROR: 500"},
                              {},
                              {{4, Text("+CMS ERROR: 500")}},
                              {std::nullopt, Text("+CME ERROR: 3"), std::nullopt}},
                    // Only the first '=' splits a rule; spaces, '=' and 8-bit bytes
                    // belong to the text, and a later rule for the same step wins.
                    RulesCase{"TextKeptWhole",
                              {"--default", "+CME ERROR: SIM PIN required",
                               "--step=1=+CMS ERROR: a=b \xc3\xa9", "--step", "1=+CMS ERROR: 42  "},
                              Text("+CME ERROR: SIM PIN required"),
                              {},
                              {Text("+CMS ERROR: 42  "), std::nullopt, std::nullopt}},
                    // Bytes of any kind, written as the log writes them.
                    RulesCase{"BytesWithEscapes",
                              {"--step", R"(3=bytes:\r\n+CME ERROR: pa\x00ss\tw\\rd\xfF\x7f)",
                               "--reply=2=bytes:OK", "--default", R"(bytes:\n\r)"},
                              {ReplyKind::Bytes, "\n\r"},
                              {{2, {ReplyKind::Bytes, "OK"}}},
                              {std::nullopt, std::nullopt,
                               Reply{ReplyKind::Bytes,
                                     std::string("\r\n+CME ERROR: pa\0ss\tw\\rd\xFF\x7F", 26)}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Both flags are stated in every row, so one that switches the other on as well is caught.
struct FlagsCase {
    const char* Name;
    std::vector<std::string_view> Args;
    bool Help;
    bool Version;
};

void PrintTo(const FlagsCase& c, std::ostream* os) {
    *os << c.Name;
}

class SimOptionFlags : public testing::TestWithParam<FlagsCase> {};

// -h and -V each answer on their own, among other options too.
TEST_P(SimOptionFlags, AreSeen) {
    const FlagsCase& c = GetParam();
    const ParsedCommandLine parsed = ParseCommandLine(c.Args);
    ASSERT_EQ(parsed.Error, "");
    EXPECT_EQ(parsed.Help, c.Help);
    EXPECT_EQ(parsed.Version, c.Version);
}

// In LongVersionAmongOthers, options stand on both sides of --version, and the 5 must still be
// taken as the value of --delay for Error to stay empty.
INSTANTIATE_TEST_SUITE_P(Cases, SimOptionFlags,
                         testing::Values(FlagsCase{"ShortVersion", {"-V"}, false, true},
                                         FlagsCase{"LongVersionAmongOthers",
                                                   {"--echo", "--version", "--delay", "5"},
                                                   false,
                                                   true},
                                         FlagsCase{"ShortHelp", {"-h"}, true, false},
                                         FlagsCase{"Neither", {"--echo"}, false, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Args must not be empty and must begin with the refused option, since the test takes the option's
// name from the first argument.
struct RefusedCase {
    const char* Name;
    std::vector<std::string_view> Args;
    std::string_view Says; // part of the message
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.Name;
}

class SimOptionRefused : public testing::TestWithParam<RefusedCase> {};

// The message names the option and stays one clean line: a control character
// from the value is never echoed back.
TEST_P(SimOptionRefused, WithAClearMessage) {
    const RefusedCase& c = GetParam();
    const ParsedCommandLine parsed = ParseCommandLine(c.Args);
    // This also catches a value that was wrongly accepted: Error would be empty, and no non-empty
    // text is found in it.
    EXPECT_NE(parsed.Error.find(c.Says), std::string::npos) << parsed.Error;
    // Cuts off an inline value: "--default=+CME ERROR:\t3" gives "--default". Without an '=', find
    // returns npos and substr keeps the whole argument, as with "--step".
    const std::string_view option = c.Args.front().substr(0, c.Args.front().find('='));
    EXPECT_NE(parsed.Error.find(option), std::string::npos) << parsed.Error;
    EXPECT_FALSE(HasControlCharacter(parsed.Error)) << parsed.Error;
}

// Fragments of the parser's messages; they tell the two reasons for refusal apart and must follow
// any change of wording there.
constexpr std::string_view Control = "control characters";
constexpr std::string_view Bad = "bad value";

// A tab typed as a real byte is refused even after bytes:, while the two characters \t are
// accepted in the rules table above. The escape rows each break one rule: an unknown letter, one
// hex digit instead of two, a digit that is not hex, and a backslash with nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimOptionRefused,
    testing::Values(RefusedCase{"Cr", {"--step", "2=+CME ERROR: 3\r"}, Control},
                    RefusedCase{"Lf", {"--reply", "1=+CMS ERROR: 5\n00"}, Control},
                    RefusedCase{"Tab", {"--default=+CME ERROR:\t3"}, Control},
                    RefusedCase{"Del", {"--default", "+CME ERROR: 3\x7f"}, Control},
                    RefusedCase{"NoColon", {"--step", "1=+CME ERROR 3"}, Bad},
                    RefusedCase{"NoPlus", {"--reply", "2=CMS ERROR: 3"}, Bad},
                    RefusedCase{"OtherResult", {"--default", "+CME WARNING: 3"}, Bad},
                    RefusedCase{"LeadingSpace", {"--step", "1= +CME ERROR: 3"}, Bad},
                    RefusedCase{"VersionWithValue", {"--version=1"}, "takes no value"},
                    RefusedCase{"BytesWithARawTab", {"--step", "3=bytes:a\tb"}, Control},
                    RefusedCase{"BytesNone", {"--step", "3=bytes:"}, Bad},
                    RefusedCase{"BytesWithAnUnknownEscape", {"--reply", R"(1=bytes:\q)"}, Bad},
                    RefusedCase{"BytesWithAShortHexEscape", {"--default", R"(bytes:\x4)"}, Bad},
                    RefusedCase{"BytesWithANonHexEscape", {"--default", R"(bytes:\xg0)"}, Bad},
                    RefusedCase{"BytesEndingInABackslash", {"--default", R"(bytes:OK\)"}, Bad},
                    RefusedCase{"BytesInCapitals", {"--default", "BYTES:OK"}, Bad}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
