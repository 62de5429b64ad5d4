#include "CommandLine.h"

#include <QRegularExpression>

#include <map>

namespace zivive::cli {

namespace {

struct KnownOption {
    QString Name; // with its dashes
    bool TakesValue;
};

using Options = std::map<QString, QString>;

// The part of an argument that names an option: "--apn" of "--apn=internet".
QString OptionName(const QString& arg) {
    const qsizetype equals = arg.indexOf(u'=');
    return equals < 0 ? arg : arg.left(equals);
}

// Reads `args` as options of `command`: "--name VALUE", "--name=VALUE" or a
// flag "--name". Each option at most once; no other arguments.
std::variant<Options, UsageError> ReadOptions(const QString& command, const QStringList& args,
                                              const QList<KnownOption>& known) {
    Options found;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const QString name = OptionName(arg);
        // The password is never taken from the command line, where every user
        // of the computer could read it in the process list. Only the
        // option's name is repeated, never what follows it.
        if (name.startsWith(QStringLiteral("--password")) &&
            name != QStringLiteral("--password-file")) {
            return UsageError{QStringLiteral("the password is never taken from the command line, "
                                             "where other users could see it; put it in a file "
                                             "and give --password-file FILE, or leave it out to "
                                             "be asked for it")};
        }
        const auto option = std::find_if(known.begin(), known.end(),
                                         [&](const KnownOption& k) { return k.Name == name; });
        if (option == known.end()) {
            if (!arg.startsWith(u'-')) {
                return UsageError{QStringLiteral("%1 takes no argument \"%2\"").arg(command, arg)};
            }
            return UsageError{QStringLiteral("%1 has no option %2").arg(command, name)};
        }
        if (found.contains(name)) {
            return UsageError{QStringLiteral("%1 is given twice").arg(name)};
        }
        QString value;
        if (option->TakesValue) {
            if (name.size() < arg.size()) {
                value = arg.mid(name.size() + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return UsageError{QStringLiteral("%1 needs a value").arg(name)};
            }
        } else if (name.size() < arg.size()) {
            return UsageError{QStringLiteral("%1 takes no value").arg(name)};
        }
        found[name] = value;
    }
    return found;
}

std::optional<QString> Take(const Options& options, const QString& name) {
    const auto it = options.find(name);
    return it == options.end() ? std::nullopt : std::optional<QString>(it->second);
}

Request ParseProgram(const QStringList& args) {
    auto read = ReadOptions(QStringLiteral("program"), args,
                            {{QStringLiteral("--port"), true},
                             {QStringLiteral("--operator"), true},
                             {QStringLiteral("--apn"), true},
                             {QStringLiteral("--user"), true},
                             {QStringLiteral("--password-file"), true},
                             {QStringLiteral("--quiet"), false},
                             {QStringLiteral("--json"), false},
                             {QStringLiteral("--log"), true},
                             {QStringLiteral("--trace"), false}});
    if (auto* error = std::get_if<UsageError>(&read)) {
        return *error;
    }
    const Options& options = std::get<Options>(read);
    ProgramRequest request;
    const auto port = Take(options, QStringLiteral("--port"));
    if (!port || port->isEmpty()) {
        return UsageError{QStringLiteral("program needs --port, such as --port Com3 or "
                                         "--port /dev/ttyUSB0")};
    }
    request.Port = *port;
    request.Operator = Take(options, QStringLiteral("--operator"));
    request.Apn = Take(options, QStringLiteral("--apn"));
    request.User = Take(options, QStringLiteral("--user"));
    request.PasswordFile = Take(options, QStringLiteral("--password-file"));
    request.Quiet = options.contains(QStringLiteral("--quiet"));
    request.Json = options.contains(QStringLiteral("--json"));
    request.LogFile = Take(options, QStringLiteral("--log"));
    request.Trace = options.contains(QStringLiteral("--trace"));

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
    return request;
}

Request ParsePresets(const QStringList& args) {
    auto read =
        ReadOptions(QStringLiteral("presets"), args,
                    {{QStringLiteral("--country"), true}, {QStringLiteral("--database"), true}});
    if (auto* error = std::get_if<UsageError>(&read)) {
        return *error;
    }
    const Options& options = std::get<Options>(read);
    static const QRegularExpression code(QStringLiteral("^[A-Za-z]{2}$"));
    const auto country = Take(options, QStringLiteral("--country"));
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
    request.Database = Take(options, QStringLiteral("--database")).value_or(QString());
    if (options.contains(QStringLiteral("--database")) && request.Database.isEmpty()) {
        return UsageError{QStringLiteral("--database needs a file name")};
    }
    return request;
}

} // namespace

Request ParseCommandLine(const QStringList& args) {
    if (args.isEmpty()) {
        return UsageError{QStringLiteral("no command given")};
    }
    const QString& command = args.first();
    const QStringList rest = args.mid(1);
    if (command == u"help" || command == u"--help" || command == u"-h") {
        return HelpRequest{};
    }
    if (command == u"program") {
        return ParseProgram(rest);
    }
    if (command == u"operators") {
        auto read = ReadOptions(command, rest, {{QStringLiteral("--json"), false}});
        if (auto* error = std::get_if<UsageError>(&read)) {
            return *error;
        }
        return OperatorsRequest{std::get<Options>(read).contains(QStringLiteral("--json"))};
    }
    if (command == u"presets") {
        return ParsePresets(rest);
    }
    return UsageError{QStringLiteral("no command \"%1\"").arg(command)};
}

QString Usage() {
    return QStringLiteral(R"(Usage:
  zivive-cli program --port PORT (--operator NAME | --apn APN [--user USER]
                     [--password-file FILE]) [--quiet]
  zivive-cli operators
  zivive-cli presets --country CC [--database FILE] > operators.tsv
  zivive-cli help

program    Stores the APN server, user name and password in the device on
           PORT: Com1 to Com16 (ports.conf maps them to devices) or a device
           path such as /dev/ttyUSB0. --operator takes the three values from
           the operator table; otherwise --apn and --user give them, and the
           password is read from --password-file FILE (the password alone,
           on one line; an empty file for none), from standard input with
           --password-file -, or, when standard input is a terminal, typed
           at a prompt that does not echo it. Without --password-file and
           without a terminal nothing is done. The password is never taken
           from the command line, nor printed. Every step is shown as it
           happens; --quiet prints only errors and warnings. SIGINT
           (Ctrl-C), SIGTERM or SIGHUP stops a run: the port is closed and
           the values the device accepted are named.
operators  Lists the captions of the operator table, one a line: the user's
           operators.tsv when there is one, else the built-in table.
presets    Writes an operator table for country CC (such as gb) made from the
           mobile broadband provider database (Debian package
           mobile-broadband-provider-info) to standard output.

Exit status: 0 updated (or listed, or written); 1 failed (the device refused
or did not answer a value, the line was lost, or the database gave no table;
standard error says why); 2 wrong command line or configuration file, nothing
done; 3 the port cannot be opened; 129, 130, 143 stopped by SIGHUP, SIGINT,
SIGTERM.
)");
}

} // namespace zivive::cli
