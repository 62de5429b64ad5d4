#pragma once

// zivive-cli's command line: which command, with which options. Parsing only
// reads the arguments; files, ports and tables are looked at by the commands.

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace zivive::cli {

// Exit statuses of every command.
enum ExitStatus : int {
    ExitOk = 0,              // "Updated"; or the list or table was written
    ExitFailed = 1,          // "Failed"; or the provider database could not give a table
    ExitUsage = 2,           // the command line or a configuration file is wrong: nothing was done
    ExitPortUnavailable = 3, // the port cannot be opened
    ExitStopped = 128,       // plus the signal's number: a run stopped by SIGINT, SIGTERM or SIGHUP
};

struct HelpRequest {};

struct ProgramRequest {
    QString Port;                    // "Com3" or a device path
    std::optional<QString> Operator; // a caption of the operator table
    std::optional<QString> Apn;
    std::optional<QString> User;
    std::optional<QString> PasswordFile;
    bool Quiet = false;
};

struct OperatorsRequest {};

struct PresetsRequest {
    QString Country;  // two lower-case letters
    QString Database; // empty: the installed database
};

struct UsageError {
    QString Message;
};

using Request =
    std::variant<HelpRequest, ProgramRequest, OperatorsRequest, PresetsRequest, UsageError>;

// `args` without the program's name.
Request ParseCommandLine(const QStringList& args);

// The usage text, ending with a line break.
QString Usage();

} // namespace zivive::cli
