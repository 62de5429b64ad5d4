/*
 * Turns the program's arguments into one Request, or into a UsageError that words the mistake, and
 * builds the help texts. One static table of commands feeds both sides: parsing makes its option
 * set from a command's rows, and the usage functions lay out the same rows. ParseCommandLine first
 * refuses passwords, then goes to the global options or to a command's parser. The parsers share
 * ReadOptions, which has to succeed before option values may be looked up. Help text is broken
 * into lines by Wrap and loses its trailing blanks in Trimmed.
 */
#include "CommandLine.h"

#include "NearestName.h"
#include "SystemWords.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <climits>
#include <map>
#include <memory>
#include <set>

namespace zivive::cli {

namespace {

const std::string kProgram = "zivive-cli";

// Help text lines are at most this many columns wide.
constexpr std::size_t kWidth = 79;

// One option of a command: its names, the name of its value (none for a
// flag), what the full usage says of it and the one line the short usage
// gives it.
struct OptionRow {
    std::string Short; // one letter, or empty
    // Written without its dashes: Options adds them for CLI11, and uses the bare name as the key
    // under which the value is stored and looked up.
    std::string Long;
    // Being empty is what makes the row a flag: Options then registers it with no value, and
    // OptionNames prints no <...> after it.
    std::string ValueName;
    std::string Description;
    std::string Brief;
};

// The full description depends on where the option stands, while its names and brief are shared.
// -h and --help are one option here; ReadOptions tells them apart by the form in which it was
// given.
OptionRow HelpOption(std::string description) {
    return {"h", "help", "", std::move(description),
            "Shows this short usage; --help the full one."};
}

// ZIVIVE_VERSION is joined to its neighbours as adjacent literals, so it has to be defined as a
// string literal.
OptionRow VersionOption() {
    return {"V", "version", "", "Shows the version: zivive-cli " ZIVIVE_VERSION ".",
            "Shows the version."};
}

// Commands() fills this by position, so the order of the fields has to match the order of the
// values there. The same holds for the rows of OptionRow.
struct Command {
    std::string Name;
    std::string Synopsis;    // what follows "zivive-cli NAME" on its usage line
    std::string Summary;     // what it does, for the usage of every command
    std::string Description; // what it does, for its own usage; '\n' starts a paragraph
    std::vector<OptionRow> Options;
};

// The table is built at the first call and then stays unchanged until the program ends, so
// pointers into it, such as those from FindCommand, remain valid. A command added here also needs
// its own branch in ParseCommandLine, which hands whatever is left at its end to ParseHelp.
const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = [] {
        const OptionRow help = HelpOption("Shows this help; -h a short usage instead.");
        const host::SystemWords& words = host::Words();
        // Where presets reads the database unless told another; none on Windows.
        const std::string installed = ZIVIVE_PROVIDER_DATABASE;
        std::vector<Command> list;
        // ParseProgram looks these options up by their long names as plain strings, so a name
        // changed here has to change there too. The texts that differ between platforms come from
        // host::Words().
        list.push_back(Command{
            "program",
            "-p PORT (-o NAME | --apn APN [--user USER] [--password-file FILE]) [-q] [--json] "
            "[--log FILE] [--trace] [--repeat [--count N] [--stop-on-failure]]",
            "Stores the APN server, APN user name and APN password in the device on PORT: " +
                words.PortSummary +
                ". -o takes the three values from the operator table; otherwise "
                "--apn and --user give them, and the password is read from a file, from "
                "standard input, or typed at a prompt. The password is never taken from the "
                "command line, nor printed. --repeat programs one unit after another.",
            "Stores the APN server, APN user name and APN password in the device on PORT, "
            "over its serial line. --operator takes the three values from the operator "
            "table; otherwise --apn and --user give them, and the password is read from "
            "--password-file FILE, or, when standard input is a terminal, typed at a prompt "
            "that does not echo it. Without --password-file and without a terminal nothing "
            "is done. The password is never taken from the command line, where every user "
            "of the computer could read it, nor printed.\n"
            "Every step is shown as it happens. " +
                words.Stops +
                " stops a run: the port is closed and the values the device accepted are named.\n"
                "With --repeat the same values go to one unit after another on PORT: each unit "
                "is waited for, programmed and reported, and then waited for to go, until "
                "stopped or until --count units are done; a summary ends the loop. A unit that "
                "fails ends the loop only with --stop-on-failure. A unit is there when the "
                "port opens and answers AT; it has gone when the port disappears or hangs up "
                "or leaves two AT in a row unanswered. Units that bring their own USB adapter "
                "are followed in the USB socket of PORT's adapter. --port any programs every "
                "unit that appears on any serial port, several at once (the PC's own ports "
                "excepted). A unit whose line cannot be written to "
                "the --log file ends the loop. Exit status: 0 when no unit failed, 1 when one "
                "did, 4 when none did but a line could not be written, a stopped run's status "
                "when a stop ended a unit's run.\n" +
                words.Files,
            {
                {"p", "port", "PORT", words.PortOption, words.PortOptionShort},
                {"o", "operator", "NAME",
                 "Takes the APN server, user name and password from the row NAME of the "
                 "operator table (zivive-cli operators lists them).",
                 "Takes all three values from the operator table."},
                {"", "apn", "APN", "The APN server to store.", "The APN server to store."},
                {"", "user", "USER", "The APN user name to store; none when left out.",
                 "The APN user name to store."},
                {"", "password-file", "FILE",
                 "Reads the APN password from FILE: the password alone, on one line; an "
                 "empty file for none. With - it is read from standard input.",
                 "Reads the APN password from FILE (- for stdin)."},
                {"q", "quiet", "", "Prints only errors and warnings, no progress.",
                 "Prints only errors and warnings."},
                {"", "json", "",
                 "Writes every step and the outcome as JSON, one object a line, on standard "
                 "output; messages stay on standard error. Never the password.",
                 "Writes steps and outcome as JSON lines."},
                {"", "log", "FILE", "Appends one line about the run to FILE.",
                 "Appends one line per run to FILE."},
                {"", "trace", "", "Shows every byte sent and received on standard error.",
                 "Shows the bytes on the line on standard error."},
                {"", "repeat", "",
                 "Programs one unit after another on PORT until stopped (Ctrl-C) or until "
                 "--count units are done, with a summary at the end; --log gets one line and "
                 "--json one outcome per unit.",
                 "Programs one unit after another until stopped."},
                {"", "count", "N",
                 "With --repeat: stops after N units, a whole number of 1 or more.",
                 "With --repeat: stops after N units."},
                {"", "stop-on-failure", "",
                 "With --repeat: stops the loop at the first unit that fails.",
                 "With --repeat: stops at the first failed unit."},
                help,
                VersionOption(),
            },
        });
        list.push_back(Command{
            "operators",
            "[--json]",
            "Lists the captions of the operator table, one a line: the user's operators.tsv "
            "when there is one, else the built-in table.",
            "Lists the captions of the operator table, one a line: the user's operators.tsv "
            "in " +
                words.UserFolder + " when there is one, else the built-in table.",
            {
                {"", "json", "",
                 "Writes one JSON object a row instead, with its caption, apn_server, apn_user "
                 "and apn_password_set; never the password.",
                 "Writes one JSON object a row instead."},
                help,
                VersionOption(),
            },
        });
        list.push_back(Command{
            "ports",
            "[--json]",
            "Lists the serial ports present, and the device each entry Com1 to Com16 opens.",
            words.PortsDescription,
            {
                {"", "json", "",
                 "Writes one JSON object a line instead: one of kind \"device\" for each port "
                 "present, then one of kind \"entry\" for each entry.",
                 "Writes one JSON object a line instead."},
                help,
                VersionOption(),
            },
        });
        // An empty ZIVIVE_PROVIDER_DATABASE changes two texts of this entry: the description asks
        // for --database, and the option is described as the database itself rather than as a
        // replacement. Parsing does not depend on it: ParsePresets leaves Database empty when the
        // option is absent. UserFolder is joined directly to the file name, so it has to end with
        // its own separator.
        list.push_back(Command{
            "presets",
            "--country CC [--database FILE] > operators.tsv",
            "Writes an operator table for country CC (such as gb) made from the mobile "
            "broadband provider database to standard output.",
            "Writes an operator table for country CC made from the mobile broadband provider "
            "database (" +
                words.DatabaseOrigin + ") to standard output. Put in " + words.UserFolder +
                "operators.tsv, it is the table the programs offer.\n" +
                (installed.empty() ? "The database is given with --database."
                                   : "The installed database: " + installed),
            {
                {"", "country", "CC", "The two-letter country code, such as gb.",
                 "The two-letter country code, such as gb."},
                installed.empty()
                    ? OptionRow{"", "database", "FILE", "The provider database to read.",
                                "The provider database to read."}
                    : OptionRow{"", "database", "FILE",
                                "The provider database to read instead of the installed one.",
                                "The provider database to read instead."},
                help,
                VersionOption(),
            },
        });
        // This command has no version option, so "help -V" is answered as an unknown option, and
        // ParseHelp has no version case to handle.
        list.push_back(Command{
            "help",
            "[COMMAND]",
            "Shows the usage of every command, or of COMMAND with its options.",
            "Shows the usage of every command, or of COMMAND (program, operators, ports, "
            "presets or help) with all its options.",
            {help},
        });
        return list;
    }();
    return commands;
}

// The match is exact, including case. Null means no such command, which is also the result for an
// empty name; the usage functions rely on that to show the general usage for "".
const Command* FindCommand(const std::string& name) {
    const std::vector<Command>& commands = Commands();
    const auto found = std::find_if(commands.begin(), commands.end(),
                                    [&](const Command& c) { return c.Name == name; });
    return found == commands.end() ? nullptr : &*found;
}

// The options before any command.
const std::vector<OptionRow>& GlobalOptions() {
    static const std::vector<OptionRow> options{
        HelpOption("Shows this help, -h a short usage; as help COMMAND, or after a command, "
                   "that command's usage with all its options."),
        VersionOption()};
    return options;
}

// "; did you mean X?" when one of `names` is near `word`, else nothing.
std::string Hint(const std::string& word, const std::vector<std::string>& names,
                 const std::string& prefix = {}) {
    // The names are kept without dashes, so the caller gives the dashes as `prefix`: with "--" and
    // port as the nearest name this returns "; did you mean --port?". The text starts with its own
    // separator and can be appended to a message as it is.
    const auto nearest = NearestName(word, names);
    return nearest ? "; did you mean " + prefix + *nearest + "?" : std::string();
}

// Used for the first argument and for the argument of help alike, so both give the same message
// and hint.
std::string NoCommand(const std::string& name) {
    std::vector<std::string> names;
    for (const Command& command : Commands()) {
        names.push_back(command.Name);
    }
    return "no command \"" + name + "\"" + Hint(name, names);
}

// The part of an argument that names an option: "--apn" of "--apn=internet".
std::string OptionName(const std::string& arg) {
    // Without an equals sign find returns npos, and substr then gives the whole argument.
    return arg.substr(0, arg.find('='));
}

bool StartsWith(const std::string& text, const std::string& start) {
    // A text shorter than `start` compares unequal, so no length check is needed first.
    return text.compare(0, start.size(), start) == 0;
}

// The password is never taken from the command line, where every user of the
// computer could read it in the process list. Any argument that looks like a
// password option is refused, wherever it stands, and only ever by its name:
// what follows is not repeated.
std::optional<UsageError> PasswordOnCommandLine(const std::vector<std::string>& args) {
    // This looks at the raw arguments, before anything is known of options and values. So it also
    // covers what follows "--" and what would be another option's value: "--apn --password1" is
    // refused as well.
    for (const std::string& arg : args) {
        std::string lower;
        // Ten bytes are enough for the longer of the two prefixes, "--password". Just the letters
        // A to Z are folded, so "--PASSWORD=x" becomes "--password" here and is refused.
        for (const char c : arg.substr(0, std::min<std::size_t>(arg.size(), 10))) {
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        const bool looksLike = StartsWith(lower, "--password") || StartsWith(lower, "-password");
        // The exception is tested on the argument as typed, up to its equals sign:
        // "--password-file=key.txt" passes, while "--Password-File" and "--password-files" do not.
        if (looksLike && OptionName(arg) != "--password-file") {
            return UsageError{"the password is never taken from the command line, where other "
                              "users could see it; put it in a file and give --password-file "
                              "FILE, or leave it out to be asked for it"};
        }
    }
    return std::nullopt;
}

// The bytes of the UTF-8 character that begins at `text[at]`: a short option
// is one character, whatever its length.
std::size_t CharacterSize(const std::string& text, std::size_t at) {
    // The first byte tells the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4, and a stray
    // continuation byte such as 0x80 counts as 1. The minimum cuts a character broken off at the
    // end of the text. `at` must lie inside the text; the result is then at least 1, which keeps
    // the loop over short options moving forward.
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return std::min(size, text.size() - at);
}

// The options of one command (or of zivive-cli itself before a command) as
// CLI11 holds them: their names, which take a value, and where the values
// land. CLI11's own reading is not used on the arguments as given: a value
// may begin with a dash or be empty, "--" is never a value, a flag takes no
// value after an equals sign, and each mistake has a message of this
// program's. The arguments are read here, against CLI11's table, and only a
// command line already found right is handed to CLI11, one "--name VALUE"
// at a time.
class Options {
  public:
    // Registers the rows with CLI11. Its built-in help flag is removed first, because the rows
    // bring their own -h and --help and the names would clash.
    explicit Options(const std::vector<OptionRow>& rows) {
        app_.set_help_flag();
        for (const OptionRow& row : rows) {
            // A row with the short name p and the long name port gives "-p,--port", the form in
            // which CLI11 takes several names for one option; without a short name it gives just
            // "--apn".
            const std::string names =
                (row.Short.empty() ? "" : "-" + row.Short + ",") + "--" + row.Long;
            if (row.ValueName.empty()) {
                app_.add_flag(names, flags_[row.Long], row.Description);
            } else {
                app_.add_option(names, values_[row.Long], row.Description)
                    ->type_name(row.ValueName);
            }
            longNames_.push_back(row.Long);
        }
    }

    // The option named `dashed` ("--port" or "-p"), or null.
    const CLI::Option* Find(const std::string& dashed) const {
        return app_.get_option_no_throw(dashed);
    }

    static bool TakesValue(const CLI::Option& option) {
        // A flag expects no items, so its maximum is 0. ReadOptions uses this to decide whether
        // the next argument belongs to the option.
        return option.get_items_expected_max() > 0;
    }

    static std::string LongName(const CLI::Option& option) {
        // Gives one name for either form, so -p and --port are both "--port" in comparisons and
        // messages. It needs a long name, which the rows supply.
        return "--" + option.get_lnames().front();
    }

    // Hands the options read to CLI11, in order; false when it refused them.
    bool
    Store(const std::vector<std::pair<const CLI::Option*, std::optional<std::string>>>& found) {
        // Flattens the pairs into one list: port with "Com3" followed by quiet becomes "--port",
        // "Com3", "--quiet". No value at all marks a flag, whereas an empty string is a value that
        // was given and still gets its own place in the list.
        std::vector<std::string> args;
        for (const auto& [option, value] : found) {
            args.push_back(LongName(*option));
            if (value) {
                args.push_back(*value);
            }
        }
        std::reverse(args.begin(), args.end()); // CLI11 takes them from the back
        try {
            app_.parse(std::move(args));
        } catch (const CLI::Error&) {
            return false;
        }
        return true;
    }

    // Meaningful once Store has run. The name has to be one of the rows' long names, as CLI11
    // throws for an option it does not know.
    bool IsSet(const std::string& name) const { return app_.count("--" + name) > 0; }

    std::optional<std::string> Value(const std::string& name) const {
        // Keeps "not given" apart from "given but empty": without --log the result is nullopt,
        // with "--log=" it is an empty string, which ParseProgram refuses. It is for options that
        // take a value; flags are asked for through IsSet.
        return IsSet(name) ? std::optional<std::string>(values_.at(name)) : std::nullopt;
    }

    const std::vector<std::string>& LongNames() const { return longNames_; }

  private:
    CLI::App app_;
    // CLI11 keeps references to the elements of these two maps and writes the parsed values
    // through them. Adding to a std::map leaves existing elements where they are; a container that
    // moves its elements would break those references.
    std::map<std::string, bool> flags_;
    std::map<std::string, std::string> values_;
    std::vector<std::string> longNames_;
};

// The options of one command as given, and the arguments that are no option.
struct Read {
    bool Help = false;
    bool FullHelp = false; // --help rather than -h
    bool Version = false;
    // In the order given, with whatever followed "--" at the end.
    std::vector<std::string> Arguments;
};

// Reads `args` as the options of `who` ("program", or "zivive-cli" itself):
// each at most once. Everything after "--" is an argument; so is everything
// after the first argument when `optionsEnd` is set. Help and the version are
// answered before any mistake is named; of the mistakes, an unknown option
// comes first, then the last value missing or given to a flag, then an
// option given twice.
std::variant<Read, UsageError> ReadOptions(const std::string& who, Options& options,
                                           const std::vector<std::string>& args,
                                           bool optionsEnd = false, bool hints = true) {
    // "--" always ends the options, even where a value is due: "--apn --"
    // lacks its value rather than taking "--" for one.
    const auto end = std::find(args.begin(), args.end(), "--");
    const std::vector<std::string> before(args.begin(), end);

    Read read;
    // Holds the options in the order given, repeats included, with no value for a flag. The
    // pointers belong to `options`.
    std::vector<std::pair<const CLI::Option*, std::optional<std::string>>> found;
    std::optional<std::string> unknown; // the first, as "--name" or "-x"
    std::string unknownHint;
    std::optional<std::string> valueError; // the last
    const auto foundOption = [&](const CLI::Option* option, bool longForm) {
        // Works on the long name, so -h sets Help as --help does; `longForm` alone decides whether
        // the full text is wanted.
        const std::string name = Options::LongName(*option);
        read.Help = read.Help || name == "--help";
        read.FullHelp = read.FullHelp || (name == "--help" && longForm);
        read.Version = read.Version || name == "--version";
    };
    const auto unknownOption = [&](const std::string& name, const std::string& hint) {
        // Later unknown options are dropped, so the message names the one that stands first on the
        // command line.
        if (!unknown) {
            unknown = name;
            unknownHint = hints ? hint : std::string();
        }
    };
    bool positional = false;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::string& arg = before[i];
        // An empty argument and a lone "-" are arguments, not options. With `optionsEnd` the first
        // argument switches the rest over: "-h program -p" gives the arguments "program" and "-p".
        // Without it, options may still follow an argument.
        if (positional || arg.size() < 2 || arg[0] != '-') {
            read.Arguments.push_back(arg);
            positional = optionsEnd;
        } else if (StartsWith(arg, "--")) {
            const std::string name = OptionName(arg);
            const CLI::Option* option = options.Find(name);
            // The length test catches "--=x", whose name is nothing but the two dashes. The value
            // of an unknown option is not skipped: in "--foo bar", "bar" ends up among the
            // arguments, but the unknown option is the mistake that gets reported.
            if (option == nullptr || name.size() < 3) {
                unknownOption(name, Hint(name.substr(2), options.LongNames(), "--"));
                continue;
            }
            // Has to come before the value is checked: "--help=x" records a value error too, yet
            // Help is set and wins at the end.
            foundOption(option, true);
            const bool equals = name.size() < arg.size();
            if (Options::TakesValue(*option)) {
                if (equals) {
                    // The name ended at the first equals sign, so "--apn=a=b" gives the value
                    // "a=b", and "--apn=" gives an empty one.
                    found.emplace_back(option, arg.substr(name.size() + 1));
                } else if (i + 1 < before.size()) {
                    // The next argument is taken whatever it looks like: in "--user -x" the value
                    // is "-x". Moving `i` on keeps it from being read again as an option.
                    found.emplace_back(option, before[++i]);
                } else {
                    valueError = name + " needs a value";
                }
            } else if (equals) {
                valueError = name + " takes no value";
            } else {
                found.emplace_back(option, std::nullopt);
            }
        } else {
            // Short options, one character each, as many as the argument
            // holds until one takes the rest as its value: -qp Com3, -pCom3,
            // -p=Com3. A flag followed by '=' is given a value it does not take.
            const std::string hint = Hint(arg.substr(1), options.LongNames(), "--");
            for (std::size_t at = 1; at < arg.size();) {
                const std::size_t size = CharacterSize(arg, at);
                const std::string name = "-" + arg.substr(at, size);
                // Moved on before the lookup, so that `at` already points at the rest of the
                // argument, where a glued value begins, and the loop advances past an unknown
                // letter as well. In "-qpCom3", q is a flag, then p finds `at` on the C and takes
                // "Com3".
                at += size;
                const CLI::Option* option = options.Find(name);
                if (option == nullptr) {
                    unknownOption(name, hint);
                    // The rest of the group is still read, so "-xh" shows help rather than
                    // complaining about -x.
                    continue;
                }
                foundOption(option, false);
                if (Options::TakesValue(*option)) {
                    if (at < arg.size()) {
                        // One equals sign is left out: "-p=Com3" and "-pCom3" both give "Com3",
                        // and "-p=" gives an empty value.
                        found.emplace_back(option, arg.substr(arg[at] == '=' ? at + 1 : at));
                    } else if (i + 1 < before.size()) {
                        found.emplace_back(option, before[++i]);
                    } else {
                        valueError = name + " needs a value";
                    }
                    break;
                }
                if (at < arg.size() && arg[at] == '=') {
                    valueError = name + " takes no value";
                    break;
                }
                found.emplace_back(option, std::nullopt);
            }
        }
    }
    if (end != args.end()) {
        // The "--" itself is left out; a second one after it is kept as an argument.
        read.Arguments.insert(read.Arguments.end(), end + 1, args.end());
    }
    // Nothing has been handed to CLI11 at this point, so after such a result the caller must not
    // ask `options` for values.
    if (read.Help || read.Version) {
        return read;
    }
    if (unknown) {
        return UsageError{who + " has no option " + *unknown + unknownHint};
    }
    if (valueError) {
        return UsageError{*valueError};
    }
    // Compares the options themselves rather than their spelling, so "-p Com3 --port Com4" counts
    // as --port given twice.
    std::set<const CLI::Option*> seen;
    for (const auto& [option, value] : found) {
        if (!seen.insert(option).second) {
            return UsageError{Options::LongName(*option) + " is given twice"};
        }
    }
    if (!options.Store(found)) {
        return UsageError{who + ": the options cannot be read"};
    }
    return read;
}

// Reads the options of `command`, which takes no arguments. What needs no
// more reading comes back as the request: an error, help or the version.
std::optional<Request> ReadCommand(const Command& command, const std::vector<std::string>& args,
                                   Options& options) {
    // An empty result means that the caller may go on: the options are stored and there were no
    // stray arguments. Help is tested before the version, and both before the arguments, so
    // "program x --help" shows help.
    const auto read = ReadOptions(command.Name, options, args);
    if (const auto* error = std::get_if<UsageError>(&read)) {
        return *error;
    }
    const Read& given = std::get<Read>(read);
    if (given.Help) {
        return HelpRequest{command.Name, given.FullHelp};
    }
    if (given.Version) {
        return VersionRequest{};
    }
    if (!given.Arguments.empty()) {
        return UsageError{command.Name + " takes no argument \"" + given.Arguments[0] + "\""};
    }
    return std::nullopt;
}

// --count's value: a whole number of units, 1 or more.
std::variant<int, UsageError> Count(const std::string& text) {
    // The digits are checked separately because from_chars stops quietly at the first other
    // character, reading "3x" as 3, and accepts a minus sign. So "12" gives 12, while "", "3x" and
    // "-1" are not whole numbers. "0" passes the digit test but fails the lower bound, and
    // 3000000000 is too large for an int and gets the message naming the limit.
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    int count = 0;
    const std::errc error = std::from_chars(text.data(), text.data() + text.size(), count).ec;
    if (digits && error == std::errc::result_out_of_range) {
        return UsageError{"--count \"" + text + "\" is more than " + std::to_string(INT_MAX)};
    }
    if (!digits || error != std::errc() || count < 1) {
        return UsageError{"--count \"" + text + "\" is not a whole number of 1 or more"};
    }
    return count;
}

// Checks run in a fixed order, and the first mistake is the one reported: the port, where the
// three values come from, the file names, the count, and last the options that need --repeat. The
// values are copied into the request before most of these checks, but a failing check returns the
// error instead of the request.
Request ParseProgram(const Command& command, const std::vector<std::string>& args) {
    Options options(command.Options);
    if (auto answered = ReadCommand(command, args, options)) {
        return *answered;
    }
    ProgramRequest request;
    const auto port = options.Value("port");
    // An empty name, as in "--port=", is treated like a missing option.
    if (!port || port->empty()) {
        return UsageError{"program needs --port, such as --port Com3 or --port " +
                          host::Words().DeviceExample};
    }
    request.Port = *port;
    request.Operator = options.Value("operator");
    request.Apn = options.Value("apn");
    request.User = options.Value("user");
    request.PasswordFile = options.Value("password-file");
    request.Quiet = options.IsSet("quiet");
    request.Json = options.IsSet("json");
    request.LogFile = options.Value("log");
    request.Trace = options.IsSet("trace");
    request.Repeat = options.IsSet("repeat");
    request.StopOnFailure = options.IsSet("stop-on-failure");

    // The two sources of the values exclude each other. Without --operator, --apn is the one that
    // must be there; --user and --password-file may be left out, and their fields then stay unset
    // in the request.
    if (request.Operator) {
        if (request.Apn || request.User || request.PasswordFile) {
            return UsageError{"--operator takes all three values from the operator table: "
                              "give it without --apn, --user and --password-file"};
        }
    } else if (!request.Apn) {
        return UsageError{"program needs --operator NAME, or --apn APN with --user and "
                          "--password-file as the APN needs them"};
    }
    if (request.PasswordFile && request.PasswordFile->empty()) {
        return UsageError{"--password-file needs a file name"};
    }
    if (request.LogFile && request.LogFile->empty()) {
        return UsageError{"--log needs a file name"};
    }
    if (const auto count = options.Value("count")) {
        // Runs before the check for --repeat, so "--count x" without --repeat is reported as a bad
        // number.
        const auto read = Count(*count);
        if (const auto* error = std::get_if<UsageError>(&read)) {
            return *error;
        }
        request.Count = std::get<int>(read);
    }
    if (!request.Repeat) {
        for (const char* name : {"count", "stop-on-failure"}) {
            if (options.IsSet(name)) {
                return UsageError{"--" + std::string(name) + " needs --repeat"};
            }
        }
    }
    return request;
}

Request ParsePresets(const Command& command, const std::vector<std::string>& args) {
    Options options(command.Options);
    if (auto answered = ReadCommand(command, args, options)) {
        return *answered;
    }
    const auto country = options.Value("country");
    if (!country) {
        return UsageError{"presets needs --country CC, a two-letter country code such as gb"};
    }
    // Spelled out for ASCII, so the result does not depend on the locale. The size is in bytes,
    // and a single accented letter of two bytes passes the length test; this check is what turns
    // it down.
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (country->size() != 2 || !std::all_of(country->begin(), country->end(), letter)) {
        return UsageError{"--country \"" + *country +
                          "\" is not a two-letter country code such as gb"};
    }
    PresetsRequest request;
    for (const char c : *country) {
        // The code is passed on in lower case: "GB" and "Gb" both become "gb".
        request.Country += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    const auto database = options.Value("database");
    // A missing option becomes an empty string. Since a given but empty name is refused just
    // below, an empty Database in the request means that --database was not given.
    request.Database = database.value_or(std::string());
    if (database && database->empty()) {
        return UsageError{"--database needs a file name"};
    }
    return request;
}

// "operators" and "ports": --json and nothing else.
template <typename ListRequest>
Request ParseList(const Command& command, const std::vector<std::string>& args) {
    // Works for a request type that has a Json member and converts to Request; ParseCommandLine
    // uses it with OperatorsRequest and PortsRequest.
    Options options(command.Options);
    if (auto answered = ReadCommand(command, args, options)) {
        return *answered;
    }
    ListRequest request;
    request.Json = options.IsSet("json");
    return request;
}

// "help [COMMAND]", and "-h [COMMAND]" or "--help [COMMAND]" before any
// command.
Request HelpWith(const std::string& who, const std::vector<std::string>& arguments, bool full) {
    // `who` appears just in the message, as the word the user typed. The second argument is named
    // there because the first could have been a valid command. With no argument the request
    // carries an empty name, which stands for the general usage.
    if (arguments.size() > 1) {
        return UsageError{who + " takes no argument \"" + arguments[1] + "\""};
    }
    if (arguments.empty()) {
        return HelpRequest{"", full};
    }
    if (FindCommand(arguments[0]) == nullptr) {
        return UsageError{NoCommand(arguments[0])};
    }
    return HelpRequest{arguments[0], full};
}

// Does not use ReadCommand, which refuses arguments, because this command takes one. "help -h"
// gives the short usage of help itself, while "help ports" gives the full usage of ports.
Request ParseHelp(const Command& command, const std::vector<std::string>& args) {
    Options options(command.Options);
    const auto read = ReadOptions(command.Name, options, args);
    if (const auto* error = std::get_if<UsageError>(&read)) {
        return *error;
    }
    const Read& given = std::get<Read>(read);
    if (given.Help) {
        return HelpRequest{command.Name, given.FullHelp};
    }
    return HelpWith(command.Name, given.Arguments, true);
}

// Options before any command: -h, --help, -V, --version.
Request ParseGlobal(const std::vector<std::string>& args) {
    Options options(GlobalOptions());
    // No hint at the options of zivive-cli itself: an unknown one is most
    // likely a command's.
    const auto read = ReadOptions(kProgram, options, args, true, false);
    if (const auto* error = std::get_if<UsageError>(&read)) {
        // This has to match the wording in ReadOptions, from which the name is cut out again.
        // "zivive-cli has no option --port" becomes "no option --port before the command; a
        // command's options follow it". If the two wordings drift apart, the plain message is
        // shown instead.
        const std::string unknown = kProgram + " has no option ";
        if (StartsWith(error->Message, unknown)) {
            return UsageError{"no option " + error->Message.substr(unknown.size()) +
                              " before the command; a command's options follow it"};
        }
        return *error;
    }
    const Read& given = std::get<Read>(read);
    if (given.Help) {
        return HelpWith(given.FullHelp ? "--help" : "-h", given.Arguments, given.FullHelp);
    }
    if (given.Version) {
        return VersionRequest{};
    }
    // Reached by a line such as "-- program": the dashes lead here, but what follows them is an
    // argument and not looked up as a command.
    return UsageError{"no command given; the command comes first, such as zivive-cli program"};
}

// The columns `text` takes: one a character.
std::size_t Columns(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so a two-byte
        // letter takes one column.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// With `skipEmpty`, runs of separators collapse: "a  b" split at blanks gives "a" and "b", and an
// empty text gives no parts. Without it, empty parts are kept, so an empty text gives one empty
// part and a blank line survives as a paragraph.
std::vector<std::string> Split(const std::string& text, char separator, bool skipEmpty) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        const std::string part = text.substr(start, at - start);
        if (!skipEmpty || !part.empty()) {
            parts.push_back(part);
        }
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

// `text` broken at blanks into lines of at most kWidth columns. The first
// line goes on from `column`, the others begin with `indent` blanks; '\n'
// starts a new line.
std::string Wrap(const std::string& text, std::size_t column, std::size_t indent) {
    // `column` has to equal the columns the caller has already written on the line, as the widths
    // are counted from there. The result has no newline at its end; callers add their own.
    std::string out;
    std::size_t used = column;
    const std::vector<std::string> paragraphs = Split(text, '\n', false);
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
        bool empty = true; // nothing on this line after its indent yet
        if (p > 0) {
            // The indent is written even when the paragraph turns out empty, which leaves blanks
            // at the end of a line for Trimmed to remove.
            out += '\n' + std::string(indent, ' ');
            used = indent;
        }
        for (const std::string& word : Split(paragraphs[p], ' ', true)) {
            // The 1 stands for the blank before the word. With 75 columns used, a word of 3 ends
            // at column 79 and fits, while a word of 4 would reach 80 and moves to the next line.
            // The first word of a line is not moved, so a word wider than the line runs over the
            // edge instead of producing empty lines.
            if (!empty && used + 1 + Columns(word) > kWidth) {
                out += '\n' + std::string(indent, ' ');
                used = indent;
                empty = true;
            }
            if (!empty) {
                out += ' ';
                ++used;
            }
            out += word;
            used += Columns(word);
            empty = false;
        }
    }
    return out;
}

// "-p, --port <PORT>"
std::string OptionNames(const OptionRow& option) {
    std::string text = option.Short.empty() ? "" : "-" + option.Short + ", ";
    text += "--" + option.Long;
    if (!option.ValueName.empty()) {
        text += " <" + option.ValueName + ">";
    }
    return text;
}

// The options with their descriptions, or with their one-line briefs.
std::string OptionTable(const std::vector<OptionRow>& options, bool brief = false) {
    // The widest names set the column where the descriptions begin, so the table lines up for the
    // command at hand.
    std::size_t widest = 0;
    for (const OptionRow& option : options) {
        widest = std::max(widest, Columns(OptionNames(option)));
    }
    // Two blanks go before the names and two after. In program the widest entry is
    // "--password-file <FILE>" with 22 columns, so descriptions begin after column 26. The limit
    // of 30 keeps room for the text if a name is very long.
    const std::size_t column = std::min<std::size_t>(2 + widest + 2, 30);
    std::string table = "Options:\n";
    for (const OptionRow& option : options) {
        std::string line = "  " + OptionNames(option);
        // Names that leave less than two blanks before the column get a line of their own, with
        // the description below. Otherwise the gap is filled; the test also guarantees that this
        // subtraction does not go below zero.
        line += Columns(line) + 2 > column ? '\n' + std::string(column, ' ')
                                           : std::string(column - Columns(line), ' ');
        table += line + Wrap(brief ? option.Brief : option.Description, column, column) + '\n';
    }
    return table;
}

// How options are written, for `command`, or for every command when it is
// null. Only the options of the command itself are named.
std::string Notes(const Command* command) {
    std::string text = "Each option is given at most once.";
    // Without a command the text for program is used, as that is the command with both long and
    // short options that take values. The commands with nothing but flags get no sentence about
    // values.
    const std::string name = command != nullptr ? command->Name : "program";
    if (name == "program") {
        text += " A value follows its option as the next argument or after an equals sign: "
                "--port Com3, --port=Com3 or -p Com3; a short option's value may also be "
                "glued on to it.";
    } else if (name == "presets") {
        text += " A value follows its option as the next argument or after an equals sign: "
                "--country gb or --country=gb.";
    }
    if (name == "program" || name == "presets") {
        text += " A value may begin with a dash; after an equals sign it reads best.";
    }
    text += " \"--\" ends the options: whatever follows it is an argument, never an option";
    // For the general usage and for help the sentence has to mention the one argument that help
    // takes; the other commands refuse arguments in ReadCommand.
    if (command == nullptr || command->Name == "help") {
        text += ", and only help takes one, the name of a command.";
    } else {
        text += ", and " + command->Name + " takes none.";
    }
    return Wrap(text, 0, 0) + '\n';
}

std::string ExitStatusText() {
    // The platform's own text on stop statuses is added before wrapping, so that the whole
    // paragraph is broken evenly.
    return Wrap("Exit status: 0 updated (or listed, or written); 1 failed (the device refused "
                "or did not answer a value, the line was lost, or the database gave no table; "
                "standard error says why); 2 wrong command line or configuration file, nothing "
                "done (so too without arguments); 3 the port cannot be opened; 4 updated, but "
                "the run's line could not be written to the run log; " +
                    host::Words().StopStatuses + ".",
                0, 0) +
           '\n';
}

// Every line of `text` without the blanks at its end.
std::string Trimmed(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Blanks are removed when a newline arrives, so blanks at the very end of a text without a
        // final newline would stay. The removal stops at the previous newline, which keeps empty
        // lines.
        if (c == '\n') {
            while (!out.empty() && out.back() == ' ') {
                out.pop_back();
            }
        }
        out += c;
    }
    return out;
}

// The usage lines of every command.
std::string Synopses() {
    std::string text = "Usage:\n";
    const std::string indent = "  ";
    for (const Command& command : Commands()) {
        const std::string start = indent + kProgram + ' ' + command.Name + ' ';
        // Both the start column and the indent are the width of the prefix, so a long synopsis
        // continues under its own beginning: for ports the prefix takes 19 columns.
        text += start + Wrap(command.Synopsis, Columns(start), Columns(start)) + '\n';
    }
    text += indent + kProgram + " -h|--help\n";
    text += indent + kProgram + " -V|--version\n";
    return text;
}

// "Usage: zivive-cli NAME SYNOPSIS"
std::string Synopsis(const Command& command) {
    const std::string start = "Usage: " + kProgram + ' ' + command.Name + ' ';
    return start + Wrap(command.Synopsis, Columns(start), Columns(start)) + '\n';
}

} // namespace

// The order of the checks matters. An empty command line shows the short usage, marked as an
// error. The password check comes before any reading, so an argument it matches is not quoted by a
// later message, and it also wins over --help.
Request ParseCommandLine(const std::vector<std::string>& args) {
    if (args.empty()) {
        HelpRequest request{"", false};
        request.AsError = true;
        return request;
    }
    if (auto refused = PasswordOnCommandLine(args)) {
        return *refused;
    }
    const std::string& first = args.front();
    // A lone "-" is not taken for an option; it is looked up as a command and reported as unknown.
    if (StartsWith(first, "-") && first != "-") {
        return ParseGlobal(args);
    }
    const Command* command = FindCommand(first);
    if (command == nullptr) {
        return UsageError{NoCommand(first)};
    }
    // The parsers get the arguments without the command's name, so the first of these is already
    // an option or a stray argument.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command->Name == "program") {
        return ParseProgram(*command, rest);
    }
    if (command->Name == "operators") {
        return ParseList<OperatorsRequest>(*command, rest);
    }
    if (command->Name == "ports") {
        return ParseList<PortsRequest>(*command, rest);
    }
    if (command->Name == "presets") {
        return ParsePresets(*command, rest);
    }
    // Of the names in the table, help is the one left at this point.
    return ParseHelp(*command, rest);
}

std::string Usage() {
    std::string text = Synopses() + '\n';
    text += Wrap("Stores the APN server, APN user name and APN password in a Zivive device over "
                 "its serial line, and lists and makes the tables that go with it.",
                 0, 0) +
            "\n\nCommands:\n";
    for (const Command& command : Commands()) {
        std::string start = "  " + command.Name;
        // Pads the names to 13 columns so that the summaries line up: "  operators" is 11 wide and
        // gets two blanks. A name of up to 10 characters keeps at least one blank before its
        // summary.
        start.resize(std::max<std::size_t>(start.size(), 13), ' ');
        text += start + Wrap(command.Summary, Columns(start), Columns(start)) + '\n';
    }
    text += '\n' + OptionTable(GlobalOptions()) + '\n';
    text += Wrap("zivive-cli help COMMAND shows the options of COMMAND.", 0, 0) + "\n\n";
    text += Notes(nullptr) + '\n' + ExitStatusText();
    return Trimmed(text);
}

std::string Usage(const std::string& command) {
    const Command* found = FindCommand(command);
    // An unknown or empty name falls back to the general usage, so a HelpRequest without a command
    // can be passed on as it is.
    if (found == nullptr) {
        return Usage();
    }
    std::string text = Synopsis(*found) + '\n';
    // The paragraphs are wrapped one by one to put an empty line between them; Wrap on its own
    // would merely start a new line at '\n'.
    for (const std::string& paragraph : Split(found->Description, '\n', false)) {
        text += Wrap(paragraph, 0, 0) + "\n\n";
    }
    text += OptionTable(found->Options) + '\n' + Notes(found);
    if (found->Name != "help") {
        text += '\n' + ExitStatusText();
    }
    return Trimmed(text);
}

std::string ShortUsage(const std::string& command) {
    const Command* found = FindCommand(command);
    // The fallback lists the usage lines of the commands and the global options. Its closing text
    // does not go through Wrap, so its line breaks are written into it by hand.
    if (found == nullptr) {
        return Trimmed(Synopses() + '\n' + OptionTable(GlobalOptions(), true) + '\n' +
                       "A command's options: zivive-cli COMMAND -h. Full usage: zivive-cli "
                       "--help.\nReference: man zivive-cli.\n");
    }
    return Trimmed(
        Synopsis(*found) + '\n' + OptionTable(found->Options, true) + '\n' +
        Wrap("Full usage: " + kProgram + ' ' + found->Name + " --help. Reference: man zivive-cli.",
             0, 0) +
        '\n');
}

} // namespace zivive::cli
