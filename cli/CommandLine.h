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

// "help", "-h", "--help", or "COMMAND -h": the usage of one command, or of all
// when Command is empty.
struct HelpRequest {
    QString Command;
};

// "-V", "--version".
struct VersionRequest {};

struct ProgramRequest {
    QString Port;                    // "Com3" or a device path
    std::optional<QString> Operator; // a caption of the operator table
    std::optional<QString> Apn;
    std::optional<QString> User;
    std::optional<QString> PasswordFile;
    bool Quiet = false;
    bool Json = false;              // --json: one JSON object per line on standard output
    std::optional<QString> LogFile; // --log FILE: one line per run appended to FILE
    bool Trace = false;             // --trace: the bytes on the line, on standard error
};

struct OperatorsRequest {
    bool Json = false;
};

// "ports": the serial ports present and what each Com entry maps to.
struct PortsRequest {
    bool Json = false;
};

struct PresetsRequest {
    QString Country;  // two lower-case letters
    QString Database; // empty: the installed database
};

struct UsageError {
    QString Message;
};

using Request = std::variant<HelpRequest, VersionRequest, ProgramRequest, OperatorsRequest,
                             PortsRequest, PresetsRequest, UsageError>;

// `args` without the program's name. Long options take "--name VALUE" or
// "--name=VALUE", short ones "-p VALUE" or "-pVALUE"; "--" ends the options,
// and is never taken for a value.
Request ParseCommandLine(const QStringList& args);

// The usage of every command, ending with a line break.
QString Usage();
// The usage of `command` ("program", "operators", "ports", "presets" or
// "help"), ending with a line break; the usage of every command for any other
// name.
QString Usage(const QString& command);

} // namespace zivive::cli
