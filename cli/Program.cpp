// zivive-cli program: the values checked and read, then the run on the port.

#include "Cli.h"

#include "CodePage.h"
#include "ComPort.h"
#include "Commands.h"
#include "Config.h"
#include "Console.h"
#include "ConsoleRun.h"
#include "OperatorTable.h"
#include "Password.h"
#include "PortNumber.h"
#include "PortsFile.h"
#include "QtText.h"
#include "RunLog.h"
#include "Secrets.h"
#include "SerialPorts.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>

#include <optional>
#include <variant>

namespace zivive::cli {

namespace {

// Where the run goes: an entry of ports.conf, or a device path; or why neither.
std::variant<RunSettings, QString> ResolvePort(const QString& given) {
    static const QRegularExpression entry(QStringLiteral("^com([0-9]+)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    RunSettings settings;
    const QRegularExpressionMatch match = entry.match(given);
    if (match.hasMatch()) {
        const int number = match.captured(1).toInt();
        if (!IsPortNumber(number)) {
            return QStringLiteral("--port %1: choose Com1 to Com%2, or give the device's path")
                .arg(given)
                .arg(PortCount);
        }
        PortMap ports = LoadPortMap(PortsConfPath());
        if (!ports.Errors().empty()) {
            // A broken line may be the one meant to map this entry: rather
            // than open another device, nothing is done until it is fixed.
            return QString::fromStdString(ports.ErrorText()) +
                   QStringLiteral(". Fix the file, or give the device's path with --port.");
        }
        settings.ComNumber = static_cast<std::uint16_t>(number);
        settings.PortName = QString::fromStdString(PortLabel(number, ports.Device(number)));
        settings.Ports = std::move(ports);
        return settings;
    }
    if (!given.contains(u'/')) {
        return QStringLiteral("--port %1: give Com1 to Com%2, or the device's path such as "
                              "/dev/ttyUSB0")
            .arg(given)
            .arg(PortCount);
    }
    // A device path opens through a map of its own; the user's ports.conf is not read.
    settings.Ports.Map(1, given.toStdString());
    settings.ComNumber = 1;
    settings.PortName = QString::fromStdString(PortLabel(1, given.toStdString(), true));
    settings.DirectPath = true;
    return settings;
}

// A device path that does not exist, in the words the adapter would use
// when it tried to open it.
std::optional<QString> MissingDevice(const RunSettings& settings) {
    if (settings.DirectPath && !QFileInfo::exists(settings.PortName)) {
        return QString::fromStdString(
            OpenFailureMessage(settings.ComNumber, settings.Ports.Device(settings.ComNumber),
                               OpenFailure{OpenFailure::Kind::NoDevice, {}, 0, {}}, {},
                               PortWording{.ByPath = true}, PresentPorts(), settings.Ports));
    }
    return std::nullopt;
}

// Why a value cannot go over the line, or nothing when it can. A password is
// never shown, not even one character of it.
std::optional<QString> CheckValue(int step, const std::string& bytes) {
    std::string command = BuildCommand(step, bytes);
    const auto size = command.size();
    Wipe(command);
    if (size > MaxCommandBytes) {
        return QStringLiteral("the %1 is %2 characters long; the device takes at most %3")
            .arg(FromUtf8(ValueName(step)))
            .arg(bytes.size())
            .arg(MaxCommandBytes - (size - bytes.size()));
    }
    return std::nullopt;
}

// `text`, the value of `step`, as code-page bytes, or why it cannot be.
std::optional<std::string> ToBytes(const QString& text, int step, Console& console) {
    if (const auto bad = FirstWithoutByte(text)) {
        console.Error(QStringLiteral("the %1 holds %2, which the line cannot carry: only the "
                                     "characters of the Windows-1252 code page can be sent")
                          .arg(FromUtf8(ValueName(step)), DescribeCharacter(*bad)));
        return std::nullopt;
    }
    return Utf8ToCodePage(text.toStdString());
}

// Opens the run log the request names, if any, into `settings`; false (and
// why printed) when it cannot be opened. Done before anything goes to the
// device and before the password is asked for.
bool OpenLog(const ProgramRequest& request, RunSettings& settings, Console& console) {
    if (!request.LogFile) {
        return true;
    }
    std::variant<std::unique_ptr<RunLog>, QString> log = RunLog::Open(*request.LogFile);
    if (const auto* error = std::get_if<QString>(&log)) {
        console.Error(*error);
        return false;
    }
    settings.Log = std::move(std::get<std::unique_ptr<RunLog>>(log));
    return true;
}

} // namespace

int Program(const ProgramRequest& request) {
    // A password is about to be read: from here to the end no core dump can carry it.
    KeepOutOfCoreDumps();
    Console console(request.Quiet);
    if (request.Trace) {
        // The adapter's trace, on standard error as every Qt message; the
        // window gives the same with QT_LOGGING_RULES.
        QLoggingCategory::setFilterRules(QStringLiteral("zivive.serial.debug=true"));
    }
    std::variant<RunSettings, QString> port = ResolvePort(request.Port);
    if (const auto* error = std::get_if<QString>(&port)) {
        console.Error(*error);
        return ExitUsage;
    }
    RunSettings& settings = std::get<RunSettings>(port);
    settings.Json = request.Json;

    if (request.Operator) {
        LoadedOperators table = LoadTable();
        const auto wipeTable = qScopeGuard([&table] {
            for (OperatorPreset& preset : table.Rows) {
                Wipe(preset.APNPassword);
            }
        });
        if (table.Error) {
            // The table the user meant is not the one that would be used.
            console.Error(QString::fromStdString(*table.Error));
            return ExitUsage;
        }
        const std::optional<std::string> caption = Utf8ToCodePage(request.Operator->toStdString());
        const auto row =
            std::find_if(table.Rows.begin(), table.Rows.end(),
                         [&](const OperatorPreset& r) { return r.Caption == caption; });
        if (!caption || row == table.Rows.end()) {
            return UsageFailure(console, QStringLiteral("no operator \"%1\" in the operator "
                                                        "table; zivive-cli operators lists them")
                                             .arg(*request.Operator));
        }
        settings.Values[0] = row->APNServer;
        settings.Values[1] = row->APNUserName;
        settings.Values[2] = row->APNPassword;
        settings.Operator = *request.Operator;
        if (!OpenLog(request, settings, console)) {
            return ExitUsage;
        }
    } else {
        const auto server = ToBytes(*request.Apn, 1, console);
        if (!server) {
            return ExitUsage;
        }
        const auto user = ToBytes(request.User.value_or(QString()), 2, console);
        if (!user) {
            return ExitUsage;
        }
        for (const auto& [step, value] : {std::pair{1, &*server}, std::pair{2, &*user}}) {
            if (const auto why = CheckValue(step, *value)) {
                console.Error(*why);
                return ExitUsage;
            }
        }
        if (!request.PasswordFile && !StdinIsTerminal()) {
            // An empty password sent for one nobody could type would replace
            // the device's own; an empty one is given on purpose by an empty file.
            return UsageFailure(console,
                                QStringLiteral("no terminal to ask for the APN password on: give "
                                               "--password-file FILE, or --password-file - to "
                                               "read it from standard input (empty for none)"));
        }
        settings.Values[0] = *server;
        settings.Values[1] = *user;
        if (!OpenLog(request, settings, console)) {
            return ExitUsage;
        }
        if (const auto missing = MissingDevice(settings)) {
            // Found before the password is asked for, so that nobody types it for nothing.
            return ReportUnavailable(settings, console, *missing, QDateTime::currentDateTime());
        }
        // "--password-file -" on a terminal is typed at the prompt, not echoed.
        const bool typed =
            !request.PasswordFile || (*request.PasswordFile == StdinName && StdinIsTerminal());
        std::variant<PasswordText, QString> password =
            typed ? PromptPassword(QStringLiteral("APN password for %1 (Enter for none): ")
                                       .arg(Printable(settings.PortName)))
                  : ReadPasswordFile(*request.PasswordFile);
        if (const auto* error = std::get_if<QString>(&password)) {
            console.Error(*error);
            return ExitUsage;
        }
        PasswordText& text = std::get<PasswordText>(password);
        if (text.ReadableByOthers) {
            console.Warning(*request.PasswordFile == StdinName
                                ? QStringLiteral("other users of this computer may read the file "
                                                 "that standard input reads the password from; "
                                                 "chmod 600 it")
                                : QStringLiteral("other users of this computer may read the "
                                                 "password file %1; chmod 600 it")
                                      .arg(*request.PasswordFile));
        }
        std::optional<std::string> bytes = Utf8ToCodePage(text.Utf8);
        Wipe(text.Utf8);
        const auto wipeBytes = qScopeGuard([&bytes] {
            if (bytes) {
                Wipe(*bytes); // a short password is copied by the move below
            }
        });
        if (!bytes) {
            console.Error(QStringLiteral("the APN password holds a character that the line "
                                         "cannot carry: only the characters of the Windows-1252 "
                                         "code page can be sent"));
            return ExitUsage;
        }
        settings.Values[2] = std::move(*bytes);
    }
    for (int step = FirstCommandStep; step <= LastCommandStep; ++step) {
        if (const auto why =
                CheckValue(step, settings.Values[static_cast<std::size_t>(step - 1)])) {
            console.Error(*why);
            return ExitUsage;
        }
    }
    ConsoleRun run(std::move(settings), console);
    return run.Exec();
}

} // namespace zivive::cli
