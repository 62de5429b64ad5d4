/*
 * Runs one zivive-cli command and returns its exit code. Main parses the arguments into a variant
 * and branches on the kind of request it holds: usage errors, help and the version are dealt with
 * on the spot, the rest goes to a function of its own. Operators and Presets follow one pattern:
 * they report a problem on the console and return early, and write their result to standard output
 * only once it is complete.
 */
#include "Cli.h"

#include "CodePage.h"
#include "Console.h"
#include "Host.h"
#include "JsonLine.h"
#include "OperatorTable.h"
#include "Presets.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <variant>

namespace zivive::cli {

namespace {

// Set when the program is built and possibly empty, in which case Presets needs the request to
// name a file.
const std::string kDatabase = ZIVIVE_PROVIDER_DATABASE;

} // namespace

int UsageFailure(Console& console, const std::string& message) {
    console.Error(message + " (see zivive-cli help)");
    return ExitUsage;
}

LoadedOperators LoadTable() {
    return LoadOperators(host::ConfigFolder());
}

int Main(const std::vector<std::string>& args) {
    const Request request = ParseCommandLine(args);
    if (const auto* error = std::get_if<UsageError>(&request)) {
        Console console;
        return UsageFailure(console, error->Message);
    }
    if (const auto* help = std::get_if<HelpRequest>(&request)) {
        const std::string usage = help->Full ? Usage(help->Command) : ShortUsage(help->Command);
        // The same usage text serves two cases: as an error it goes to the error stream with
        // ExitUsage, otherwise to standard output with ExitOk.
        if (help->AsError) {
            host::Write(host::Stream::Err, usage);
            return ExitUsage;
        }
        Console::Out(usage);
        return ExitOk;
    }
    if (std::holds_alternative<VersionRequest>(request)) {
        Console::Out("zivive-cli " ZIVIVE_VERSION "\n");
        return ExitOk;
    }
    if (const auto* program = std::get_if<ProgramRequest>(&request)) {
        return Program(*program);
    }
    if (const auto* ports = std::get_if<PortsRequest>(&request)) {
        return Ports(*ports);
    }
    if (const auto* presets = std::get_if<PresetsRequest>(&request)) {
        return Presets(*presets);
    }
    // The last kind left is taken without a test. A new kind of request needs its own branch
    // above, or std::get throws std::bad_variant_access here.
    return Operators(std::get<OperatorsRequest>(request));
}

// The rows are gathered in one string and written in a single call. A table without rows is no
// failure: it writes an empty string and returns ExitOk.
int Operators(const OperatorsRequest& request) {
    Console console;
    const LoadedOperators table = LoadTable();
    if (table.Error) {
        console.Error(*table.Error);
        return ExitUsage;
    }
    std::string list;
    for (const OperatorPreset& row : table.Rows) {
        if (request.Json) {
            // Whether a password is set, never the password.
            list += JsonLine({{"caption", CodePageToUtf8(row.Caption)},
                              {"apn_server", CodePageToUtf8(row.APNServer)},
                              {"apn_user", CodePageToUtf8(row.APNUserName)},
                              {"apn_password_set", !row.APNPassword.empty()}});
        } else {
            list += CodePageToUtf8(row.Caption) + '\n';
        }
    }
    Console::Out(list);
    return ExitOk;
}

int Presets(const PresetsRequest& request) {
    Console console;
    const std::string path = request.Database.empty() ? kDatabase : request.Database;
    if (path.empty()) {
        // No database where this system keeps one: it is given as a file.
        console.Error("no provider database was given. " + host::Words().DatabaseSource);
        return ExitFailed;
    }
    std::error_code error;
    // The overload with an error code reports failure through it instead of throwing.
    const std::filesystem::file_status status = std::filesystem::status(host::PathOf(path), error);
    if (!std::filesystem::exists(status)) {
        console.Error(path + " does not exist. " + host::Words().DatabaseSource);
        return ExitFailed;
    }
    // On POSIX systems a folder can be opened for reading and fails only when it is read, so it is
    // ruled out before the stream is made.
    if (std::filesystem::is_directory(status)) {
        console.Error(path + " is a folder, not the provider database");
        return ExitFailed;
    }
    // Binary mode passes the bytes on as they are, without the line end translation of Windows
    // text mode.
    std::ifstream file(host::PathOf(path), std::ios::binary);
    if (!file) {
        console.Error(path + " cannot be read: " + std::strerror(errno));
        return ExitFailed;
    }
    const std::string xml{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        console.Error(path + " cannot be read: " + std::strerror(errno));
        return ExitFailed;
    }
    // Holds either the reason for a failure or the finished table, so the std::get below is valid
    // only after the string has been ruled out.
    auto made = MakePresetTable(xml, path, request.Country);
    if (const auto* why = std::get_if<std::string>(&made)) {
        console.Error(*why);
        return ExitFailed;
    }
    const PresetTable& table = std::get<PresetTable>(made);
    // Warnings do not change the outcome: the table is still written and the exit code stays
    // ExitOk.
    for (const std::string& warning : table.Warnings) {
        console.Warning(warning);
    }
    Console::Out(table.Text);
    return ExitOk;
}

} // namespace zivive::cli
