#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>

#include <algorithm>
#include <map>

namespace zivive::cli {

namespace {

const QString kProgram = QStringLiteral("zivive-cli");

// Help text lines are at most this many columns wide.
constexpr qsizetype kWidth = 79;

QCommandLineOption Option(const QStringList& names, const QString& description,
                          const QString& valueName = {}) {
    return QCommandLineOption(names, description, valueName);
}

QCommandLineOption HelpOption(const QString& description) {
    return Option({QStringLiteral("h"), QStringLiteral("help")}, description);
}

QCommandLineOption VersionOption() {
    return Option({QStringLiteral("V"), QStringLiteral("version")},
                  QStringLiteral("Shows the version: zivive-cli %1.").arg(ZIVIVE_VERSION));
}

struct Command {
    QString Name;
    QString Synopsis;    // what follows "zivive-cli NAME" on its usage line
    QString Summary;     // what it does, for the usage of every command
    QString Description; // what it does, for its own usage; '\n' starts a paragraph
    QList<QCommandLineOption> Options;
};

const QList<Command>& Commands() {
    static const QList<Command> commands = [] {
        const QCommandLineOption help = HelpOption(QStringLiteral("Shows this help."));
        QList<Command> list;
        list.append(Command{
            QStringLiteral("program"),
            QStringLiteral("-p PORT (-o NAME | --apn APN [--user USER] [--password-file FILE]) "
                           "[-q] [--json] [--log FILE] [--trace]"),
            QStringLiteral(
                "Stores the APN server, APN user name and APN password in the device on PORT: "
                "Com1 to Com16 (ports.conf maps them to devices) or a device path such as "
                "/dev/ttyUSB0. -o takes the three values from the operator table; otherwise "
                "--apn and --user give them, and the password is read from a file, from "
                "standard input, or typed at a prompt. The password is never taken from the "
                "command line, nor printed."),
            QStringLiteral(
                "Stores the APN server, APN user name and APN password in the device on PORT, "
                "over its serial line. --operator takes the three values from the operator "
                "table; otherwise --apn and --user give them, and the password is read from "
                "--password-file FILE, or, when standard input is a terminal, typed at a prompt "
                "that does not echo it. Without --password-file and without a terminal nothing "
                "is done. The password is never taken from the command line, where every user "
                "of the computer could read it, nor printed.\n"
                "Every step is shown as it happens. SIGINT (Ctrl-C), SIGTERM or SIGHUP stops a "
                "run: the port is closed and the values the device accepted are named.\n"
                "Files: ports.conf and operators.tsv in $XDG_CONFIG_HOME/zivive-programmer/ "
                "(~/.config/zivive-programmer/ when XDG_CONFIG_HOME is not set)."),
            {
                Option({QStringLiteral("p"), QStringLiteral("port")},
                       QStringLiteral("The port: Com1 to Com16, each the device ports.conf maps "
                                      "it to (else /dev/ttyS0 to /dev/ttyS15), or a device "
                                      "path such as /dev/ttyUSB0."),
                       QStringLiteral("PORT")),
                Option({QStringLiteral("o"), QStringLiteral("operator")},
                       QStringLiteral("Takes the APN server, user name and password from the "
                                      "row NAME of the operator table (zivive-cli operators "
                                      "lists them)."),
                       QStringLiteral("NAME")),
                Option({QStringLiteral("apn")}, QStringLiteral("The APN server to store."),
                       QStringLiteral("APN")),
                Option({QStringLiteral("user")},
                       QStringLiteral("The APN user name to store; none when left out."),
                       QStringLiteral("USER")),
                Option({QStringLiteral("password-file")},
                       QStringLiteral("Reads the APN password from FILE: the password alone, "
                                      "on one line; an empty file for none. With - it is read "
                                      "from standard input."),
                       QStringLiteral("FILE")),
                Option({QStringLiteral("q"), QStringLiteral("quiet")},
                       QStringLiteral("Prints only errors and warnings, no progress.")),
                Option({QStringLiteral("json")},
                       QStringLiteral("Writes every step and the outcome as JSON, one object "
                                      "a line, on standard output; messages stay on standard "
                                      "error. Never the password.")),
                Option({QStringLiteral("log")},
                       QStringLiteral("Appends one line about the run to FILE."),
                       QStringLiteral("FILE")),
                Option({QStringLiteral("trace")},
                       QStringLiteral("Shows every byte sent and received on standard error.")),
                help,
                VersionOption(),
            },
        });
        list.append(Command{
            QStringLiteral("operators"),
            QStringLiteral("[--json]"),
            QStringLiteral("Lists the captions of the operator table, one a line: the user's "
                           "operators.tsv when there is one, else the built-in table."),
            QStringLiteral("Lists the captions of the operator table, one a line: the user's "
                           "operators.tsv in $XDG_CONFIG_HOME/zivive-programmer/ when there is "
                           "one, else the built-in table."),
            {
                Option({QStringLiteral("json")},
                       QStringLiteral("Writes one JSON object a row instead, with its caption, "
                                      "apn_server, apn_user and apn_password_set; never the "
                                      "password.")),
                help,
                VersionOption(),
            },
        });
        list.append(Command{
            QStringLiteral("ports"),
            QStringLiteral("[--json]"),
            QStringLiteral("Lists the serial ports present, and the device each entry Com1 to "
                           "Com16 opens."),
            QStringLiteral("Lists the serial ports present (device, its /dev/serial/by-id link, "
                           "description, manufacturer, serial number), then for each entry "
                           "Com1 to Com16 the device it opens, from ports.conf or else "
                           "/dev/ttyS0 to /dev/ttyS15, and whether that device exists. A "
                           "broken line of ports.conf is a warning here; the other entries are "
                           "still listed."),
            {
                Option({QStringLiteral("json")},
                       QStringLiteral("Writes one JSON object a line instead: one of kind "
                                      "\"device\" for each port present, then one of kind "
                                      "\"entry\" for each entry.")),
                help,
                VersionOption(),
            },
        });
        list.append(Command{
            QStringLiteral("presets"),
            QStringLiteral("--country CC [--database FILE] > operators.tsv"),
            QStringLiteral("Writes an operator table for country CC (such as gb) made from the "
                           "mobile broadband provider database to standard output."),
            QStringLiteral("Writes an operator table for country CC made from the mobile "
                           "broadband provider database (Debian package "
                           "mobile-broadband-provider-info) to standard output. Put in "
                           "$XDG_CONFIG_HOME/zivive-programmer/operators.tsv, it is the "
                           "table the programs offer.\nThe installed database: %1")
                .arg(QStringLiteral(ZIVIVE_PROVIDER_DATABASE)),
            {
                Option({QStringLiteral("country")},
                       QStringLiteral("The two-letter country code, such as gb."),
                       QStringLiteral("CC")),
                Option({QStringLiteral("database")},
                       QStringLiteral("The provider database to read instead of the "
                                      "installed one."),
                       QStringLiteral("FILE")),
                help,
                VersionOption(),
            },
        });
        list.append(Command{
            QStringLiteral("help"),
            QStringLiteral("[COMMAND]"),
            QStringLiteral("Shows the usage of every command, or of COMMAND with its options."),
            QStringLiteral("Shows the usage of every command, or of COMMAND (program, "
                           "operators, ports, presets or help) with all its options."),
            {help},
        });
        return list;
    }();
    return commands;
}

const Command* FindCommand(const QString& name) {
    const QList<Command>& commands = Commands();
    const auto found = std::find_if(commands.begin(), commands.end(),
                                    [&](const Command& c) { return c.Name == name; });
    return found == commands.end() ? nullptr : &*found;
}

// The options before any command.
QList<QCommandLineOption> GlobalOptions() {
    return {HelpOption(QStringLiteral("Shows this help; as help COMMAND, or after a command, "
                                      "that command's usage with all its options.")),
            VersionOption()};
}

// The part of an argument that names an option: "--apn" of "--apn=internet".
QString OptionName(const QString& arg) {
    const qsizetype equals = arg.indexOf(u'=');
    return equals < 0 ? arg : arg.left(equals);
}

// The password is never taken from the command line, where every user of the
// computer could read it in the process list. Any argument that looks like a
// password option is refused, wherever it stands, and only ever by its name:
// what follows is not repeated.
std::optional<UsageError> PasswordOnCommandLine(const QStringList& args) {
    static const QRegularExpression password(QStringLiteral("^--?password"),
                                             QRegularExpression::CaseInsensitiveOption);
    for (const QString& arg : args) {
        if (password.match(arg).hasMatch() && OptionName(arg) != u"--password-file") {
            return UsageError{QStringLiteral("the password is never taken from the command line, "
                                             "where other users could see it; put it in a file "
                                             "and give --password-file FILE, or leave it out to "
                                             "be asked for it")};
        }
    }
    return std::nullopt;
}

// The options of one command as given, and the arguments that are no option.
struct Read {
    bool Help = false;
    bool Version = false;
    QStringList Arguments;
};

// The name of an option that `parser` did not know, with its dashes as given.
QString Dashed(const QString& name, const QStringList& args) {
    const QString asLong = QStringLiteral("--") + name;
    const bool givenLong = std::any_of(
        args.begin(), args.end(), [&](const QString& arg) { return OptionName(arg) == asLong; });
    return givenLong ? asLong : QStringLiteral("-") + name;
}

// Reads `args` as the options of `who` ("program", or "zivive-cli" itself):
// each at most once. Everything after "--" is an argument; so is everything
// after the first argument when `optionsEnd` is set.
std::variant<Read, UsageError> ReadOptions(const QString& who,
                                           const QList<QCommandLineOption>& options,
                                           const QStringList& args, QCommandLineParser& parser,
                                           bool optionsEnd = false) {
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.setOptionsAfterPositionalArgumentsMode(
        optionsEnd ? QCommandLineParser::ParseAsPositionalArguments
                   : QCommandLineParser::ParseAsOptions);
    parser.addOptions(options);
    // "--" always ends the options, even where a value is due: "--apn --"
    // lacks its value rather than taking "--" for one.
    const qsizetype end = args.indexOf(QStringLiteral("--"));
    const QStringList before = end < 0 ? args : args.first(end);
    const bool parsed = parser.parse(QStringList{kProgram} + before);

    Read read;
    read.Arguments = parser.positionalArguments() + (end < 0 ? QStringList() : args.mid(end + 1));
    read.Help = parser.isSet(QStringLiteral("help"));
    read.Version = std::any_of(options.begin(), options.end(),
                               [](const QCommandLineOption& o) {
                                   return o.names().contains(QStringLiteral("version"));
                               }) &&
                   parser.isSet(QStringLiteral("version"));
    if (read.Help || read.Version) {
        return read;
    }
    if (!parser.unknownOptionNames().isEmpty()) {
        return UsageError{QStringLiteral("%1 has no option %2")
                              .arg(who, Dashed(parser.unknownOptionNames().first(), before))};
    }
    if (!parsed) {
        // A value missing after the last option, or one given to a flag.
        // Qt's message quotes the argument: "--port", "-qp" or "--quiet".
        const QString text = parser.errorText();
        static const QRegularExpression quoted(QStringLiteral("'(.*)'"));
        const QString arg = quoted.match(text).captured(1);
        const QString name = arg.startsWith(QStringLiteral("--")) ? arg : u'-' + arg.right(1);
        if (text.startsWith(QStringLiteral("Missing value"))) {
            return UsageError{QStringLiteral("%1 needs a value").arg(name)};
        }
        if (text.startsWith(QStringLiteral("Unexpected value"))) {
            return UsageError{QStringLiteral("%1 takes no value").arg(name)};
        }
        return UsageError{text};
    }
    std::map<QString, int> seen;
    for (const QString& name : parser.optionNames()) {
        const auto option =
            std::find_if(options.begin(), options.end(),
                         [&](const QCommandLineOption& o) { return o.names().contains(name); });
        const QString longName = QStringLiteral("--") + option->names().last();
        if (++seen[longName] == 2) {
            return UsageError{QStringLiteral("%1 is given twice").arg(longName)};
        }
    }
    return read;
}

// Reads the options of `command`, which takes no arguments. What needs no
// more reading comes back as the request: an error, help or the version.
std::optional<Request> ReadCommand(const Command& command, const QStringList& args,
                                   QCommandLineParser& parser) {
    const auto read = ReadOptions(command.Name, command.Options, args, parser);
    if (const auto* error = std::get_if<UsageError>(&read)) {
        return *error;
    }
    const Read& options = std::get<Read>(read);
    if (options.Help) {
        return HelpRequest{command.Name};
    }
    if (options.Version) {
        return VersionRequest{};
    }
    if (!options.Arguments.isEmpty()) {
        return UsageError{
            QStringLiteral("%1 takes no argument \"%2\"").arg(command.Name, options.Arguments[0])};
    }
    return std::nullopt;
}

std::optional<QString> Value(const QCommandLineParser& parser, const QString& name) {
    return parser.isSet(name) ? std::optional<QString>(parser.value(name)) : std::nullopt;
}

Request ParseProgram(const Command& command, const QStringList& args) {
    QCommandLineParser parser;
    if (auto answered = ReadCommand(command, args, parser)) {
        return *answered;
    }
    ProgramRequest request;
    const auto port = Value(parser, QStringLiteral("port"));
    if (!port || port->isEmpty()) {
        return UsageError{QStringLiteral("program needs --port, such as --port Com3 or "
                                         "--port /dev/ttyUSB0")};
    }
    request.Port = *port;
    request.Operator = Value(parser, QStringLiteral("operator"));
    request.Apn = Value(parser, QStringLiteral("apn"));
    request.User = Value(parser, QStringLiteral("user"));
    request.PasswordFile = Value(parser, QStringLiteral("password-file"));
    request.Quiet = parser.isSet(QStringLiteral("quiet"));
    request.Json = parser.isSet(QStringLiteral("json"));
    request.LogFile = Value(parser, QStringLiteral("log"));
    request.Trace = parser.isSet(QStringLiteral("trace"));

    if (request.Operator) {
        if (request.Apn || request.User || request.PasswordFile) {
            return UsageError{QStringLiteral("--operator takes all three values from the "
                                             "operator table: give it without --apn, --user "
                                             "and --password-file")};
        }
    } else if (!request.Apn) {
        return UsageError{QStringLiteral("program needs --operator NAME, or --apn APN with "
                                         "--user and --password-file as the APN needs them")};
    }
    if (request.PasswordFile && request.PasswordFile->isEmpty()) {
        return UsageError{QStringLiteral("--password-file needs a file name")};
    }
    if (request.LogFile && request.LogFile->isEmpty()) {
        return UsageError{QStringLiteral("--log needs a file name")};
    }
    return request;
}

Request ParsePresets(const Command& command, const QStringList& args) {
    QCommandLineParser parser;
    if (auto answered = ReadCommand(command, args, parser)) {
        return *answered;
    }
    static const QRegularExpression code(QStringLiteral("^[A-Za-z]{2}$"));
    const auto country = Value(parser, QStringLiteral("country"));
    if (!country) {
        return UsageError{QStringLiteral("presets needs --country CC, a two-letter country "
                                         "code such as gb")};
    }
    if (!code.match(*country).hasMatch()) {
        return UsageError{QStringLiteral("--country \"%1\" is not a two-letter country code "
                                         "such as gb")
                              .arg(*country)};
    }
    PresetsRequest request;
    request.Country = country->toLower();
    const auto database = Value(parser, QStringLiteral("database"));
    request.Database = database.value_or(QString());
    if (database && database->isEmpty()) {
        return UsageError{QStringLiteral("--database needs a file name")};
    }
    return request;
}

// "operators" and "ports": --json and nothing else.
template <typename ListRequest> Request ParseList(const Command& command, const QStringList& args) {
    QCommandLineParser parser;
    if (auto answered = ReadCommand(command, args, parser)) {
        return *answered;
    }
    ListRequest request;
    request.Json = parser.isSet(QStringLiteral("json"));
    return request;
}

// "help [COMMAND]", and "--help [COMMAND]" before any command.
Request HelpWith(const QString& who, const QStringList& arguments) {
    if (arguments.size() > 1) {
        return UsageError{QStringLiteral("%1 takes no argument \"%2\"").arg(who, arguments[1])};
    }
    if (arguments.isEmpty()) {
        return HelpRequest{};
    }
    if (FindCommand(arguments[0]) == nullptr) {
        return UsageError{QStringLiteral("no command \"%1\"").arg(arguments[0])};
    }
    return HelpRequest{arguments[0]};
}

Request ParseHelp(const Command& command, const QStringList& args) {
    QCommandLineParser parser;
    const auto read = ReadOptions(command.Name, command.Options, args, parser);
    if (const auto* error = std::get_if<UsageError>(&read)) {
        return *error;
    }
    if (std::get<Read>(read).Help) {
        return HelpRequest{command.Name};
    }
    return HelpWith(command.Name, std::get<Read>(read).Arguments);
}

// Options before any command: -h, --help, -V, --version.
Request ParseGlobal(const QStringList& args) {
    QCommandLineParser parser;
    const auto read = ReadOptions(kProgram, GlobalOptions(), args, parser, true);
    if (const auto* error = std::get_if<UsageError>(&read)) {
        const QString unknown = kProgram + QStringLiteral(" has no option ");
        if (error->Message.startsWith(unknown)) {
            return UsageError{QStringLiteral("no option %1 before the command; a command's "
                                             "options follow it")
                                  .arg(error->Message.mid(unknown.size()))};
        }
        return *error;
    }
    const Read& options = std::get<Read>(read);
    if (options.Help) {
        return HelpWith(QStringLiteral("--help"), options.Arguments);
    }
    if (options.Version) {
        return VersionRequest{};
    }
    return UsageError{QStringLiteral("no command given; the command comes first, such as "
                                     "zivive-cli program")};
}

// `text` broken at blanks into lines of at most kWidth columns. The first
// line goes on from `column`, the others begin with `indent` blanks; '\n'
// starts a new line.
QString Wrap(const QString& text, qsizetype column, qsizetype indent) {
    QString out;
    qsizetype used = column;
    const QStringList paragraphs = text.split(u'\n');
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        bool empty = true; // nothing on this line after its indent yet
        if (p > 0) {
            out += u'\n' + QString(indent, u' ');
            used = indent;
        }
        for (const QString& word : paragraphs[p].split(u' ', Qt::SkipEmptyParts)) {
            if (!empty && used + 1 + word.size() > kWidth) {
                out += u'\n' + QString(indent, u' ');
                used = indent;
                empty = true;
            }
            if (!empty) {
                out += u' ';
                ++used;
            }
            out += word;
            used += word.size();
            empty = false;
        }
    }
    return out;
}

// "-p, --port <PORT>"
QString OptionNames(const QCommandLineOption& option) {
    QStringList names;
    for (const QString& name : option.names()) {
        names << (name.size() == 1 ? u'-' + name : QStringLiteral("--") + name);
    }
    QString text = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty()) {
        text += QStringLiteral(" <%1>").arg(option.valueName());
    }
    return text;
}

QString OptionTable(const QList<QCommandLineOption>& options) {
    qsizetype widest = 0;
    for (const QCommandLineOption& option : options) {
        widest = std::max(widest, OptionNames(option).size());
    }
    const qsizetype column = std::min<qsizetype>(2 + widest + 2, 30);
    QString table = QStringLiteral("Options:\n");
    for (const QCommandLineOption& option : options) {
        QString line = QStringLiteral("  ") + OptionNames(option);
        line += line.size() + 2 > column ? u'\n' + QString(column, u' ')
                                         : QString(column - line.size(), u' ');
        table += line + Wrap(option.description(), column, column) + u'\n';
    }
    return table;
}

// How options are written, for `command`, or for every command when it is
// null. Only the options of the command itself are named.
QString Notes(const Command* command) {
    QString text = QStringLiteral("Each option is given at most once.");
    const QString name = command != nullptr ? command->Name : QStringLiteral("program");
    if (name == u"program") {
        text += QStringLiteral(" A value follows its option as the next argument or after an "
                               "equals sign: --port Com3, --port=Com3 or -p Com3; a short "
                               "option's value may also be glued on to it.");
    } else if (name == u"presets") {
        text += QStringLiteral(" A value follows its option as the next argument or after an "
                               "equals sign: --country gb or --country=gb.");
    }
    if (name == u"program" || name == u"presets") {
        text += QStringLiteral(" A value may begin with a dash; after an equals sign it reads "
                               "best.");
    }
    text += QStringLiteral(" \"--\" ends the options: whatever follows it is an argument, "
                           "never an option");
    if (command == nullptr || command->Name == u"help") {
        text += QStringLiteral(", and only help takes one, the name of a command.");
    } else {
        text += QStringLiteral(", and %1 takes none.").arg(command->Name);
    }
    return Wrap(text, 0, 0) + u'\n';
}

QString ExitStatusText() {
    return Wrap(QStringLiteral("Exit status: 0 updated (or listed, or written); 1 failed (the "
                               "device refused or did not answer a value, the line was lost, "
                               "or the database gave no table; standard error says why); 2 "
                               "wrong command line or configuration file, nothing done; 3 the "
                               "port cannot be opened; 129, 130, 143 stopped by SIGHUP, "
                               "SIGINT, SIGTERM."),
                0, 0) +
           u'\n';
}

// Every line of `text` without the blanks at its end.
QString Trimmed(const QString& text) {
    static const QRegularExpression blanks(QStringLiteral(" +\n"));
    return QString(text).replace(blanks, QStringLiteral("\n"));
}

} // namespace

Request ParseCommandLine(const QStringList& args) {
    if (args.isEmpty()) {
        return UsageError{QStringLiteral("no command given")};
    }
    if (auto refused = PasswordOnCommandLine(args)) {
        return *refused;
    }
    const QString& first = args.first();
    if (first.startsWith(u'-') && first != u"-") {
        return ParseGlobal(args);
    }
    const Command* command = FindCommand(first);
    if (command == nullptr) {
        return UsageError{QStringLiteral("no command \"%1\"").arg(first)};
    }
    const QStringList rest = args.mid(1);
    if (command->Name == u"program") {
        return ParseProgram(*command, rest);
    }
    if (command->Name == u"operators") {
        return ParseList<OperatorsRequest>(*command, rest);
    }
    if (command->Name == u"ports") {
        return ParseList<PortsRequest>(*command, rest);
    }
    if (command->Name == u"presets") {
        return ParsePresets(*command, rest);
    }
    return ParseHelp(*command, rest);
}

QString Usage() {
    QString text = QStringLiteral("Usage:\n");
    const QString indent = QStringLiteral("  ");
    for (const Command& command : Commands()) {
        const QString start = indent + kProgram + u' ' + command.Name + u' ';
        text += start + Wrap(command.Synopsis, start.size(), start.size()) + u'\n';
    }
    text += indent + kProgram + QStringLiteral(" -h|--help\n");
    text += indent + kProgram + QStringLiteral(" -V|--version\n\n");
    text += Wrap(QStringLiteral("Stores the APN server, APN user name and APN password in a "
                                "Zivive device over its serial line, and lists and makes the "
                                "tables that go with it."),
                 0, 0) +
            QStringLiteral("\n\nCommands:\n");
    for (const Command& command : Commands()) {
        const QString start = indent + command.Name.leftJustified(11);
        text += start + Wrap(command.Summary, start.size(), start.size()) + u'\n';
    }
    text += u'\n' + OptionTable(GlobalOptions()) + u'\n';
    text += Wrap(QStringLiteral("zivive-cli help COMMAND shows the options of COMMAND."), 0, 0) +
            QStringLiteral("\n\n");
    text += Notes(nullptr) + u'\n' + ExitStatusText();
    return Trimmed(text);
}

QString Usage(const QString& command) {
    const Command* found = FindCommand(command);
    if (found == nullptr) {
        return Usage();
    }
    const QString start = QStringLiteral("Usage: %1 %2 ").arg(kProgram, found->Name);
    QString text =
        start + Wrap(found->Synopsis, start.size(), start.size()) + QStringLiteral("\n\n");
    for (const QString& paragraph : found->Description.split(u'\n')) {
        text += Wrap(paragraph, 0, 0) + QStringLiteral("\n\n");
    }
    text += OptionTable(found->Options) + u'\n' + Notes(found);
    if (found->Name != u"help") {
        text += u'\n' + ExitStatusText();
    }
    return Trimmed(text);
}

} // namespace zivive::cli
