#include "Cli.h"

#include "CodePage.h"
#include "Config.h"
#include "Console.h"
#include "JsonLine.h"
#include "OperatorTable.h"
#include "Presets.h"

#include <QFile>
#include <QFileInfo>

#include <variant>

namespace zivive::cli {

namespace {

const QString kDatabase = QStringLiteral(ZIVIVE_PROVIDER_DATABASE);

} // namespace

int UsageFailure(Console& console, const QString& message) {
    console.Error(message + QStringLiteral(" (see zivive-cli help)"));
    return ExitUsage;
}

LoadedOperators LoadTable() {
    return LoadOperators(ConfigDir());
}

int Main(const QStringList& args) {
    const Request request = ParseCommandLine(args);
    if (const auto* error = std::get_if<UsageError>(&request)) {
        Console console;
        return UsageFailure(console, error->Message);
    }
    if (const auto* help = std::get_if<HelpRequest>(&request)) {
        Console::Out(Usage(help->Command).toUtf8());
        return ExitOk;
    }
    if (std::holds_alternative<VersionRequest>(request)) {
        Console::Out(QByteArrayLiteral("zivive-cli " ZIVIVE_VERSION "\n"));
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
    return Operators(std::get<OperatorsRequest>(request));
}

int Operators(const OperatorsRequest& request) {
    Console console;
    const LoadedOperators table = LoadTable();
    if (table.Error) {
        console.Error(QString::fromStdString(*table.Error));
        return ExitUsage;
    }
    const auto text = [](const std::string& value) {
        return QString::fromStdString(CodePageToUtf8(value));
    };
    QByteArray list;
    for (const OperatorPreset& row : table.Rows) {
        if (request.Json) {
            // Whether a password is set, never the password.
            list += JsonLine({{QStringLiteral("caption"), text(row.Caption)},
                              {QStringLiteral("apn_server"), text(row.APNServer)},
                              {QStringLiteral("apn_user"), text(row.APNUserName)},
                              {QStringLiteral("apn_password_set"), !row.APNPassword.empty()}});
        } else {
            list += QByteArray::fromStdString(CodePageToUtf8(row.Caption)) + '\n';
        }
    }
    Console::Out(list);
    return ExitOk;
}

int Presets(const PresetsRequest& request) {
    Console console;
    const QString path = request.Database.isEmpty() ? kDatabase : request.Database;
    QFile file(path);
    if (!file.exists()) {
        console.Error(QStringLiteral("%1 does not exist. The provider database comes with the "
                                     "Debian package mobile-broadband-provider-info: sudo "
                                     "apt-get install mobile-broadband-provider-info")
                          .arg(path));
        return ExitFailed;
    }
    if (QFileInfo(path).isDir()) {
        console.Error(QStringLiteral("%1 is a folder, not the provider database").arg(path));
        return ExitFailed;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        console.Error(QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString()));
        return ExitFailed;
    }
    auto made = MakePresetTable(file, path, request.Country);
    if (const auto* error = std::get_if<QString>(&made)) {
        console.Error(*error);
        return ExitFailed;
    }
    const PresetTable& table = std::get<PresetTable>(made);
    for (const QString& warning : table.Warnings) {
        console.Warning(warning);
    }
    Console::Out(table.Text);
    return ExitOk;
}

} // namespace zivive::cli
