#pragma once

// zivive-cli's command line: which command, with which options. Parsing only
// reads the arguments; files, ports and tables are looked at by the commands.
// Every text is UTF-8.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zivive::cli {

// Exit statuses of every command.
enum ExitStatus : int {
    ExitOk = 0,              // "Updated"; or the list or table was written
    ExitFailed = 1,          // "Failed"; or the provider database could not give a table
    ExitUsage = 2,           // the command line or a configuration file is wrong: nothing was done
    ExitPortUnavailable = 3, // the port cannot be opened
    // "Updated", but the run's line could not be written to the --log file:
    // the device holds the values, the record does not hold the unit.
    ExitNotLogged = 4,
    ExitStopped = 128, // plus the signal's number: a run stopped by SIGINT, SIGTERM or SIGHUP
};

// "help", "-h", "--help", or "COMMAND -h": the usage of one command, or of all
// when Command is empty. -h asks for the short usage (a screen at most),
// --help and "help" for the full one.
struct HelpRequest {
    std::string Command;
    bool Full = true;
    // No arguments at all: the short usage goes to standard error and the
    // exit status is ExitUsage, as nothing was done.
    bool AsError = false;
};

// "-V", "--version".
struct VersionRequest {};

struct ProgramRequest {
    std::string Port;                    // "Com3" or a device path
    std::optional<std::string> Operator; // a caption of the operator table
    std::optional<std::string> Apn;
    std::optional<std::string> User;
    std::optional<std::string> PasswordFile;
    bool Quiet = false;
    bool Json = false;                  // --json: one JSON object per line on standard output
    std::optional<std::string> LogFile; // --log FILE: one line per run appended to FILE
    bool Trace = false;                 // --trace: the bytes on the line, on standard error
    // --repeat: one unit after another on the port until stopped, or until
    // Count units have been programmed (--count N, N >= 1); a failed unit
    // ends the loop only with --stop-on-failure. --count and
    // --stop-on-failure need --repeat.
    bool Repeat = false;
    std::optional<int> Count;
    bool StopOnFailure = false;
};

struct OperatorsRequest {
    bool Json = false;
};

// "ports": the serial ports present and what each Com entry maps to.
struct PortsRequest {
    bool Json = false;
};

struct PresetsRequest {
    std::string Country;  // two lower-case letters
    std::string Database; // empty: the installed database
};

struct UsageError {
    std::string Message;
};

using Request = std::variant<HelpRequest, VersionRequest, ProgramRequest, OperatorsRequest,
                             PortsRequest, PresetsRequest, UsageError>;

// `args` without the program's name, each UTF-8. Long options take "--name
// VALUE" or "--name=VALUE", short ones "-p VALUE" or "-pVALUE"; "--" ends
// the options, and is never taken for a value.
Request ParseCommandLine(const std::vector<std::string>& args);

// The full usage of every command, ending with a line break.
std::string Usage();
// The full usage of `command` ("program", "operators", "ports", "presets" or
// "help"), ending with a line break; the usage of every command for any
// other name.
std::string Usage(const std::string& command);
// The short usage of every command (empty `command`) or of one: a screen at
// most, ending with a line break.
std::string ShortUsage(const std::string& command = {});

} // namespace zivive::cli
