// zivive-cli's command line read on its own: what each command line asks
// for, the message of each mistake (with its "did you mean" hint), and the
// sizes of the short and the full usage.

#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zivive::cli;
using Args = std::vector<std::string>;

// A request in one line: the command and every field that differs from its
// default, or "error: MESSAGE".
std::string Describe(const Request& request) {
    // An optional that holds a value is printed even when that value is empty, so "--apn=" reads "
    // apn=" while an option not given adds nothing. That is how EmptyValues, "program port=Com1
    // apn= user=", tells an empty value from a missing one. The blank in front lets the pieces be
    // joined without separators.
    const auto value = [](const char* name, const std::optional<std::string>& v) {
        return v ? std::string(" ") + name + "=" + *v : std::string();
    };
    // An unset flag leaves no trace, so an expected text without the flag's name also checks that
    // the flag is off.
    const auto flag = [](const char* name, bool set) {
        return set ? std::string(" ") + name : std::string();
    };
    // A request holds exactly one alternative and get_if gives null for the others, so the
    // branches may stand in any order as long as presets, which is not tested for, stays last.
    if (const auto* error = std::get_if<UsageError>(&request)) {
        return "error: " + error->Message;
    }
    // The quotes keep an empty command visible: "-h" alone reads help short of "", while "program
    // -h" reads help short of "program". An empty command line gives the same short help, told
    // apart by as-error.
    if (const auto* help = std::get_if<HelpRequest>(&request)) {
        return std::string("help ") + (help->Full ? "full" : "short") + " of \"" + help->Command +
               "\"" + flag("as-error", help->AsError);
    }
    if (std::holds_alternative<VersionRequest>(request)) {
        return "version";
    }
    // Fields are printed in the fixed order below, whatever their order on the command line:
    // "-qpCom3 -o X" reads "port=Com3 operator=X quiet". Expected texts must follow this order.
    // The port is printed without a test for presence, and the count is printed from a number, so
    // "--count=007" reads "count=7".
    if (const auto* p = std::get_if<ProgramRequest>(&request)) {
        return "program port=" + p->Port + value("operator", p->Operator) + value("apn", p->Apn) +
               value("user", p->User) + value("password-file", p->PasswordFile) +
               flag("quiet", p->Quiet) + flag("json", p->Json) + value("log", p->LogFile) +
               flag("trace", p->Trace) + flag("repeat", p->Repeat) +
               (p->Count ? " count=" + std::to_string(*p->Count) : "") +
               flag("stop-on-failure", p->StopOnFailure);
    }
    if (const auto* o = std::get_if<OperatorsRequest>(&request)) {
        return "operators" + flag("json", o->Json);
    }
    if (const auto* ports = std::get_if<PortsRequest>(&request)) {
        return "ports" + flag("json", ports->Json);
    }
    // std::get throws std::bad_variant_access when the request is of a type not handled above, so
    // a new kind of request needs its own branch before this line or its cases fail here.
    const auto& presets = std::get<PresetsRequest>(request);
    // The database is a plain string in which empty stands for not given, unlike the optionals of
    // a program request. It is turned into an empty optional so that value() prints nothing:
    // "presets --country GB" reads "presets country=gb". An empty name on the command line cannot
    // be confused with this, as EmptyDatabaseName expects it to be a mistake.
    return "presets country=" + presets.Country +
           value("database",
                 presets.Database.empty() ? std::nullopt : std::optional(presets.Database));
}

// One command line and the text it must read as. The rows are spread over several suites by theme,
// and all go through the same test.
struct LineCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores, and
    // must be unique within its suite.
    const char* Name;
    // The arguments as the parser gets them, without the program's own name: the first is normally
    // the command.
    Args Given;
    std::string Read; // Describe() of the request
};

// Carries no state of its own. The suites below share it, and the prefix of each one keeps equal
// row names in different suites apart.
class CommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, ReadsAsTheUserMeantOrNamesTheMistake) {
    // The whole text is compared, so a field set by mistake fails a case just as a missing one
    // does, and a changed word in an error message must be changed in its row too.
    EXPECT_EQ(Describe(ParseCommandLine(GetParam().Given)), GetParam().Read);
}

// Names each test after its row. Without it GoogleTest would number the rows, and adding one in
// the middle would rename those after it.
std::string CaseName(const testing::TestParamInfo<LineCase>& info) {
    return info.param.Name;
}

// A command line that is complete as it stands, with a port and an APN, so that a case built on it
// can fail only through what `more` adds. Cases about a missing port or about --operator write out
// their arguments instead.
Args Run(Args more = {}) {
    Args args{"program", "-p", "Com1", "--apn", "internet"};
    // The additions go after the port and the APN, and some cases depend on that: with "--port
    // Com2" added, the port is the one given twice, and with "--" added, only what follows it
    // becomes an argument.
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// What Describe() gives for Run() with nothing added. Since port and APN are printed before the
// other fields Run's cases use, those cases just append to it.
const std::string kRun = "program port=Com1 apn=internet";

// These rows fix how values are taken. An option that needs a value takes the next argument even
// if it begins with a dash, so "--apn --user" makes the APN "--user". In a bundle, the first
// letter that needs a value takes the rest of the argument, or the next argument when nothing is
// left: "-qpCom3" and "-qp Com3" read the same. One "=" after a short option is dropped. The
// largest count, 2147483647, is accepted here; CountTooLarge below refuses the next number.
INSTANTIATE_TEST_SUITE_P(
    Requests, CommandLine,
    testing::Values(
        LineCase{"Operator",
                 {"program", "--port", "Com3", "--operator", "Vodafone"},
                 "program port=Com3 operator=Vodafone"},
        LineCase{"EveryValueAndFlag",
                 Run({"--user", "web", "--password-file", "pw", "-q", "--json", "--log", "runs",
                      "--trace"}),
                 kRun + " user=web password-file=pw quiet json log=runs trace"},
        LineCase{"ShortValueGlued", {"program", "-pCom3", "-oX"}, "program port=Com3 operator=X"},
        LineCase{"ShortValueAfterEquals",
                 {"program", "-p=Com3", "-o", "X"},
                 "program port=Com3 operator=X"},
        LineCase{"FlagsBundledWithAValue",
                 {"program", "-qpCom3", "-o", "X"},
                 "program port=Com3 operator=X quiet"},
        LineCase{"BundleTakesTheNextArgument",
                 {"program", "-qp", "Com3", "-o", "X"},
                 "program port=Com3 operator=X quiet"},
        LineCase{"ValuesBeginningWithADash",
                 {"program", "--port", "-x", "--apn", "--user"},
                 "program port=-x apn=--user"},
        LineCase{"EmptyValues",
                 {"program", "-p", "Com1", "--apn=", "--user", ""},
                 "program port=Com1 apn= user="},
        LineCase{"PasswordFromStandardInput", Run({"--password-file", "-"}),
                 kRun + " password-file=-"},
        LineCase{"Utf8Value",
                 {"program", "-p", "/dev/ttyZo\xc3\xab", "-o", "Caf\xc3\xa9"},
                 "program port=/dev/ttyZo\xc3\xab operator=Caf\xc3\xa9"},
        LineCase{"Repeat", Run({"--repeat"}), kRun + " repeat"},
        LineCase{"RepeatWithCountAndStop", Run({"--repeat", "--count", "3", "--stop-on-failure"}),
                 kRun + " repeat count=3 stop-on-failure"},
        LineCase{"CountWithLeadingZeros", Run({"--count=007", "--repeat"}),
                 kRun + " repeat count=7"},
        LineCase{"LargestCount", Run({"--repeat", "--count", "2147483647"}),
                 kRun + " repeat count=2147483647"},
        LineCase{"Operators", {"operators"}, "operators"},
        LineCase{"OperatorsJson", {"operators", "--json"}, "operators json"},
        LineCase{"PortsJson", {"ports", "--json"}, "ports json"},
        LineCase{"PresetsCountryLowered", {"presets", "--country", "GB"}, "presets country=gb"},
        LineCase{"PresetsDatabase",
                 {"presets", "--country=de", "--database", "-db.xml"},
                 "presets country=de database=-db.xml"}),
    CaseName);

// "-h" asks for the short usage, "--help" and the help command for the full one, and the long form
// wins when both are given. Help goes before mistakes, wherever they stand: "program --bogus -q=1
// -h" is help, and so is "operators -xh", though operators has no -x.
INSTANTIATE_TEST_SUITE_P(
    HelpAndVersion, CommandLine,
    testing::Values(
        LineCase{"NoArgumentsShortUsageAsError", {}, "help short of \"\" as-error"},
        LineCase{"DashH", {"-h"}, "help short of \"\""},
        LineCase{"DashDashHelp", {"--help"}, "help full of \"\""},
        LineCase{"HelpCommand", {"help"}, "help full of \"\""},
        LineCase{"HelpCommandThenDashDash", {"help", "--"}, "help full of \"\""},
        LineCase{"DashHBeforeACommand", {"-h", "program"}, "help short of \"program\""},
        LineCase{"DashHAfterACommand", {"program", "-h"}, "help short of \"program\""},
        LineCase{"HelpAfterACommand", {"ports", "--help"}, "help full of \"ports\""},
        LineCase{"HelpBeforeACommand", {"--help", "presets"}, "help full of \"presets\""},
        LineCase{"HelpOfACommand", {"help", "operators"}, "help full of \"operators\""},
        LineCase{
            "HelpOfACommandAfterDashDash", {"help", "--", "program"}, "help full of \"program\""},
        LineCase{"HelpOfHelpShort", {"help", "-h"}, "help short of \"help\""},
        LineCase{"LongFormWinsOverShort", {"program", "-h", "--help"}, "help full of \"program\""},
        LineCase{"HelpBeforeAnyMistake",
                 {"program", "--bogus", "-q=1", "-h"},
                 "help short of \"program\""},
        LineCase{"DashHBundled", {"operators", "-xh"}, "help short of \"operators\""},
        LineCase{"Version", {"-V"}, "version"}, LineCase{"VersionLong", {"--version"}, "version"},
        LineCase{"VersionAfterACommand", {"program", "--version"}, "version"},
        // "-h" is --apn's value here, so the missing port is the mistake.
        LineCase{"DashHAsAValue",
                 {"program", "--apn", "-h"},
                 "error: program needs --port, such as --port Com3 or --port /dev/ttyUSB0"}),
    CaseName);

// Rows that hold two mistakes fix which one is named: with "--bogus --log" it is the unknown
// option, not the missing value. Hints come from the options of the command given, so "operators
// --trace" gets none although program has --trace. "-json" is read as a bundle and fails at -j,
// yet still gets the hint --json. "--" is the one word that an option before it does not take as
// its value. A repeated option is named by its long form, even when it was given once as -p.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, CommandLine,
    testing::Values(
        LineCase{"UnknownCommand", {"frobnicate"}, "error: no command \"frobnicate\""},
        LineCase{
            "CommandSwapped", {"prgoram"}, "error: no command \"prgoram\"; did you mean program?"},
        LineCase{"CommandInCapitals",
                 {"PORTS", "--json"},
                 "error: no command \"PORTS\"; did you mean ports?"},
        LineCase{"HelpTopicMistyped",
                 {"help", "presest"},
                 "error: no command \"presest\"; did you mean presets?"},
        LineCase{"HelpTopicAfterDashDashHelp",
                 {"--help", "oprators"},
                 "error: no command \"oprators\"; did you mean operators?"},
        LineCase{"HelpTopicFar", {"help", "frobnicate"}, "error: no command \"frobnicate\""},
        LineCase{"NoCommandAfterDashDash",
                 {"--", "program"},
                 "error: no command given; the command comes first, such as zivive-cli "
                 "program"},
        LineCase{"UnknownLongOption", Run({"--bogus"}), "error: program has no option --bogus"},
        LineCase{"LongOptionMistyped", Run({"--prot", "Com2"}),
                 "error: program has no option --prot; did you mean --port?"},
        LineCase{"LongOptionMistypedWithValue", Run({"--stop-on-failur=1"}),
                 "error: program has no option --stop-on-failur; did you mean "
                 "--stop-on-failure?"},
        LineCase{"OtherCommandsOptionNoHint",
                 {"operators", "--trace"},
                 "error: operators has no option --trace"},
        LineCase{"HintAmongThatCommandsOptions",
                 {"operators", "--jsno"},
                 "error: operators has no option --jsno; did you mean --json?"},
        LineCase{"LongOptionWithOneDash",
                 {"operators", "-json"},
                 "error: operators has no option -j; did you mean --json?"},
        LineCase{"UnknownShortOption", {"operators", "-x"}, "error: operators has no option -x"},
        LineCase{"UnknownShortInABundle", Run({"-qx"}), "error: program has no option -x"},
        LineCase{"UnknownBeforeAMissingValue", Run({"--bogus", "--log"}),
                 "error: program has no option --bogus"},
        LineCase{"CommandsOptionBeforeIt",
                 {"--json", "operators"},
                 "error: no option --json before the command; a command's options follow it"},
        LineCase{"ShortOptionBeforeTheCommand",
                 {"-q", "program"},
                 "error: no option -q before the command; a command's options follow it"},
        LineCase{"HelpHasNoVersion", {"help", "-V"}, "error: help has no option -V"},
        LineCase{"LongAndShortFormOfOneOption", Run({"--port", "Com2"}),
                 "error: --port is given twice"},
        LineCase{"FlagTwice", {"ports", "--json", "--json"}, "error: --json is given twice"},
        LineCase{"FirstRepeatedNamed", Run({"--apn", "x", "-p", "Com2"}),
                 "error: --apn is given twice"},
        LineCase{
            "Argument", {"operators", "extra"}, "error: operators takes no argument \"extra\""},
        LineCase{"OptionAfterDashDashIsAnArgument", Run({"--", "--quiet"}),
                 "error: program takes no argument \"--quiet\""},
        LineCase{"DashDashIsNeverAValue",
                 {"program", "-p", "Com1", "--apn", "--", "x"},
                 "error: --apn needs a value"},
        LineCase{"ShortValueMissing", {"program", "--apn", "x", "-qp"}, "error: -p needs a value"},
        LineCase{"FlagWithAValue", {"ports", "--json=yes"}, "error: --json takes no value"},
        LineCase{"ShortFlagWithAValue", Run({"-q=yes"}), "error: -q takes no value"},
        LineCase{"HelpTakesOneArgument",
                 {"help", "program", "ports"},
                 "error: help takes no argument \"ports\""},
        LineCase{"DashHTakesOneArgument",
                 {"-h", "program", "ports"},
                 "error: -h takes no argument \"ports\""},
        LineCase{"DashDashHelpTakesOneArgument",
                 {"--help", "program", "-q"},
                 "error: --help takes no argument \"-q\""},
        LineCase{"NoPort",
                 {"program", "--apn", "x"},
                 "error: program needs --port, such as --port Com3 or --port /dev/ttyUSB0"},
        LineCase{"EmptyPort",
                 {"program", "--port=", "--apn", "x"},
                 "error: program needs --port, such as --port Com3 or --port /dev/ttyUSB0"},
        LineCase{"NeitherOperatorNorApn",
                 {"program", "-p", "Com1"},
                 "error: program needs --operator NAME, or --apn APN with --user and "
                 "--password-file as the APN needs them"},
        LineCase{"OperatorWithApn",
                 {"program", "-p", "Com1", "-o", "X", "--user", "u"},
                 "error: --operator takes all three values from the operator table: give it "
                 "without --apn, --user and --password-file"},
        // The operator table holds the password: a password file is refused
        // with it, wherever it stands, "-" too.
        LineCase{"OperatorWithPasswordFile",
                 {"program", "-p", "Com1", "-o", "X", "--password-file", "pw"},
                 "error: --operator takes all three values from the operator table: give it "
                 "without --apn, --user and --password-file"},
        LineCase{"PasswordFileFromStdinBeforeOperator",
                 {"program", "--password-file=-", "-p", "Com1", "--operator", "X"},
                 "error: --operator takes all three values from the operator table: give it "
                 "without --apn, --user and --password-file"},
        LineCase{"EmptyLogFileName", Run({"--log="}), "error: --log needs a file name"},
        LineCase{"EmptyPasswordFileName", Run({"--password-file", ""}),
                 "error: --password-file needs a file name"},
        LineCase{"NoCountry",
                 {"presets"},
                 "error: presets needs --country CC, a two-letter country code such as gb"},
        LineCase{"CountryOfThreeLetters",
                 {"presets", "--country", "gbr"},
                 "error: --country \"gbr\" is not a two-letter country code such as gb"},
        LineCase{"EmptyDatabaseName",
                 {"presets", "--country", "gb", "--database="},
                 "error: --database needs a file name"},
        LineCase{"CountZero", Run({"--repeat", "--count", "0"}),
                 "error: --count \"0\" is not a whole number of 1 or more"},
        LineCase{"CountNegative", Run({"--repeat", "--count", "-3"}),
                 "error: --count \"-3\" is not a whole number of 1 or more"},
        LineCase{"CountWithSign", Run({"--repeat", "--count=+3"}),
                 "error: --count \"+3\" is not a whole number of 1 or more"},
        LineCase{"CountFraction", Run({"--repeat", "--count", "1.5"}),
                 "error: --count \"1.5\" is not a whole number of 1 or more"},
        LineCase{"CountEmpty", Run({"--repeat", "--count="}),
                 "error: --count \"\" is not a whole number of 1 or more"},
        LineCase{"CountTooLarge", Run({"--repeat", "--count", "2147483648"}),
                 "error: --count \"2147483648\" is more than 2147483647"},
        LineCase{"CountWithoutRepeat", Run({"--count", "3"}), "error: --count needs --repeat"},
        LineCase{"StopWithoutRepeat", Run({"--stop-on-failure"}),
                 "error: --stop-on-failure needs --repeat"}),
    CaseName);

// Shared by every row below, including its "error: " from Describe(). The refusal overrides the
// ordinary rules: "--password=..." is refused even where it would be the value of --user or an
// argument after "--", and "--Password-File=pw" gets this text rather than a hint at the right
// spelling.
const std::string kRefusal = "error: the password is never taken from the command line, where "
                             "other users could see it; put it in a file and give "
                             "--password-file FILE, or leave it out to be asked for it";

// Refused by its name only, wherever it stands: the value is never repeated.
INSTANTIATE_TEST_SUITE_P(
    PasswordOnTheCommandLine, CommandLine,
    testing::Values(LineCase{"WithEquals", Run({"--password=Secret-1"}), kRefusal},
                    LineCase{"ValueApart", Run({"--password", "Secret-1"}), kRefusal},
                    LineCase{"OneDash", Run({"-password=Secret-1"}), kRefusal},
                    LineCase{"Capitals", Run({"--PASSWORD=Secret-1"}), kRefusal},
                    LineCase{"PasswordFileInCapitals", Run({"--Password-File=pw"}), kRefusal},
                    LineCase{"AfterDashDash", Run({"--", "--password=Secret-1"}), kRefusal},
                    LineCase{"AsAValue", Run({"--user", "--password=Secret-1"}), kRefusal},
                    LineCase{"BeforeTheCommand", {"--password=Secret-1", "program"}, kRefusal}),
    CaseName);

// The lines of `text`, which ends with a line break.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // `end` is set by the condition before it is read. Empty lines are kept: "a\n\nb\n" has breaks
    // at 1, 2 and 4, which gives "a", "" and "b" and leaves `start` at 5, the size of the text.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // Text after the last break is not in `lines` and would escape the width and blank checks:
    // "a\nb" gives only "a", with `start` at 2 and a size of 3. The check does not end the test,
    // so the lines found are still returned.
    EXPECT_EQ(start, text.size()) << "no line break at the end:\n" << text;
    return lines;
}

// The width of a line of UTF-8, taking each code point as one column, so it does not allow for
// double-width or combining characters.
std::size_t Columns(const std::string& line) {
    std::size_t columns = 0;
    for (const char c : line) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. For "\xc3\xa9",
        // 0xC3 & 0xC0 is 0xC0 and counts, while 0xA9 & 0xC0 is 0x80 and does not: two bytes, one
        // column.
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return columns;
}

struct UsageCase {
    const char* Name;
    std::string Command;            // empty: every command
    // Looked for as plain substrings, so an option must be spelled with the same forms and
    // placeholder in both usages, such as "-p, --port <PORT>".
    std::vector<std::string> Shown; // in the short and in the full usage
};

// Its tests run as Commands/Usages, apart from the plain Usages suite of the TEST at the end,
// which does not use this class.
class Usages : public testing::TestWithParam<UsageCase> {};

// The short usage fits a screen of 24 lines of 79 columns and points to the
// full one and the manual; the full usage keeps to 79 columns. Both name
// every option, and neither has blanks at the end of a line.
TEST_P(Usages, FitAndNameEveryOption) {
    const std::string brief = ShortUsage(GetParam().Command);
    // For the empty name the full usage is asked for without an argument, while ShortUsage above
    // gets the empty string itself and must take it as every command.
    const std::string full = GetParam().Command.empty() ? Usage() : Usage(GetParam().Command);
    // Equal texts would mean that one of the two calls had fallen back to the other's usage.
    EXPECT_NE(brief, full);
    // Only the short usage has a limit on its lines; 24 pass and 25 fail.
    EXPECT_LE(Lines(brief).size(), 24U) << brief;
    for (const std::string& text : {brief, full}) {
        for (const std::string& line : Lines(text)) {
            EXPECT_LT(Columns(line), 80U) << line;
            // The test for an empty line must come first, because back() on an empty string is
            // undefined. The brackets in the message make a blank at the end visible.
            EXPECT_TRUE(line.empty() || line.back() != ' ') << "[" << line << "]";
        }
        for (const std::string& shown : GetParam().Shown) {
            EXPECT_NE(text.find(shown), std::string::npos) << shown << " missing in:\n" << text;
        }
    }
    EXPECT_NE(brief.find("--help"), std::string::npos) << brief;
    EXPECT_NE(brief.find("man zivive-cli"), std::string::npos) << brief;
}

// The lists are written by hand and not taken from the parser, so a new option is checked only
// once it is added to its command's row. The row with the empty command expects the synopsis of
// each command instead of its options.
INSTANTIATE_TEST_SUITE_P(
    Commands, Usages,
    testing::Values(
        UsageCase{"Program",
                  "program",
                  {"Usage: zivive-cli program", "-p, --port <PORT>", "-o, --operator <NAME>",
                   "--apn <APN>", "--user <USER>", "--password-file <FILE>", "-q, --quiet",
                   "--json", "--log <FILE>", "--trace", "--repeat", "--count <N>",
                   "--stop-on-failure", "-h, --help", "-V, --version"}},
        UsageCase{"Operators",
                  "operators",
                  {"Usage: zivive-cli operators", "--json", "-h, --help", "-V, --version"}},
        UsageCase{"Ports", "ports", {"Usage: zivive-cli ports", "--json", "-h, --help"}},
        UsageCase{
            "Presets",
            "presets",
            {"Usage: zivive-cli presets", "--country <CC>", "--database <FILE>", "-h, --help"}},
        UsageCase{"Help", "help", {"Usage: zivive-cli help [COMMAND]", "-h, --help"}},
        UsageCase{"Every",
                  "",
                  {"zivive-cli program -p PORT", "zivive-cli operators [--json]",
                   "zivive-cli ports [--json]", "zivive-cli presets --country CC",
                   "zivive-cli help [COMMAND]", "zivive-cli -V|--version", "-h, --help",
                   "-V, --version"}}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.Name; });

// Any other name than a command's gets the usage of every command.
TEST(Usages, OfAnUnknownNameAreThoseOfEveryCommand) {
    // The functions fall back quietly, whereas on a command line the same name is a mistake:
    // HelpTopicFar expects "help frobnicate" to be refused.
    EXPECT_EQ(Usage("frobnicate"), Usage());
    EXPECT_EQ(ShortUsage("frobnicate"), ShortUsage());
}

} // namespace
