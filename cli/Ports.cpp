// zivive-cli ports: the serial ports present, and the device each entry
// Com1..Com16 opens.

#include "Cli.h"
#include "Console.h"
#include "JsonLine.h"
#include "PortsFile.h"
#include "Printable.h"
#include "SerialPorts.h"

#include <QFileInfo>

#include <algorithm>

namespace zivive::cli {

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

struct Entry {
    QString Name; // "Com1"
    QString Device;
    bool FromFile; // ports.conf names it
    bool Present;  // the device path exists
};

QList<Entry> Entries(const PortMap& map) {
    QList<Entry> entries;
    for (int number = 1; number <= PortCount; ++number) {
        const QString device = QString::fromStdString(map.Device(number));
        entries.append(Entry{QStringLiteral("Com%1").arg(number), device, map.Maps(number),
                             QFileInfo::exists(device)});
    }
    return entries;
}

QByteArray Json(const std::vector<PresentPort>& ports, const QList<Entry>& entries) {
    QByteArray out;
    for (const PresentPort& port : ports) {
        out += JsonLine(
            {{QStringLiteral("kind"), QStringLiteral("device")},
             {QStringLiteral("device"), Q(port.Device)},
             {QStringLiteral("by_id"), port.ById.empty() ? QJsonValue() : QJsonValue(Q(port.ById))},
             {QStringLiteral("description"), Q(port.Description)},
             {QStringLiteral("manufacturer"), Q(port.Manufacturer)},
             {QStringLiteral("serial_number"), Q(port.SerialNumber)}});
    }
    for (const Entry& entry : entries) {
        out += JsonLine({{QStringLiteral("kind"), QStringLiteral("entry")},
                         {QStringLiteral("entry"), entry.Name},
                         {QStringLiteral("device"), entry.Device},
                         {QStringLiteral("from"), entry.FromFile ? QStringLiteral("ports.conf")
                                                                 : QStringLiteral("default")},
                         {QStringLiteral("present"), entry.Present}});
    }
    return out;
}

// Text from outside (a device's description, a path from ports.conf) on one
// line, made printable.
QString Shown(std::string_view text) {
    return Q(zivive::Printable(text));
}

QString Shown(const QString& text) {
    return Shown(text.toStdString());
}

QByteArray Text(const std::vector<PresentPort>& ports, const QList<Entry>& entries,
                const PortMap& map) {
    QString out;
    const QString file = Q(map.File());
    if (ports.empty()) {
        out += QStringLiteral("Serial ports present: none found\n");
    } else {
        out += QStringLiteral("Serial ports present:\n");
    }
    for (const PresentPort& port : ports) {
        out += QStringLiteral("  ") + Shown(port.Device) + u'\n';
        const QList<std::pair<QString, std::string>> details{
            {QStringLiteral("by-id"), port.ById},
            {QStringLiteral("description"), port.Description},
            {QStringLiteral("manufacturer"), port.Manufacturer},
            {QStringLiteral("serial number"), port.SerialNumber}};
        for (const auto& [label, value] : details) {
            if (!value.empty()) {
                out += QStringLiteral("    %1 %2\n")
                           .arg((label + u':').leftJustified(14), Shown(value));
            }
        }
    }

    out += u'\n';
    if (file.isEmpty()) {
        out += QStringLiteral("Port entries (no configuration folder, so no ports.conf):\n");
    } else if (QFileInfo::exists(file) || QFileInfo(file).isSymLink()) {
        out += QStringLiteral("Port entries (ports.conf: %1):\n").arg(Shown(map.File()));
    } else {
        out += QStringLiteral("Port entries (no ports.conf at %1):\n").arg(Shown(map.File()));
    }
    qsizetype width = 6;
    for (const Entry& entry : entries) {
        width = std::max(width, Shown(entry.Device).size());
    }
    out += QStringLiteral("  Entry  ") + QStringLiteral("Device").leftJustified(width) +
           QStringLiteral("  From        Present\n");
    for (const Entry& entry : entries) {
        out += QStringLiteral("  ") + entry.Name.leftJustified(5) + QStringLiteral("  ") +
               Shown(entry.Device).leftJustified(width) + QStringLiteral("  ") +
               (entry.FromFile ? QStringLiteral("ports.conf") : QStringLiteral("default"))
                   .leftJustified(10) +
               QStringLiteral("  ") +
               (entry.Present ? QStringLiteral("yes") : QStringLiteral("no")) + u'\n';
    }
    return out.toUtf8();
}

} // namespace

int Ports(const PortsRequest& request) {
    Console console;
    const PortMap map = LoadPortMap(PortsConfPath());
    // The entries ports.conf still maps are listed, the others as their
    // default: this is where a broken file is looked into.
    for (const std::string& error : map.Errors()) {
        console.Warning(Q(error));
    }
    const std::vector<PresentPort> ports = PresentPorts();
    const QList<Entry> entries = Entries(map);
    Console::Out(request.Json ? Json(ports, entries) : Text(ports, entries, map));
    return ExitOk;
}

} // namespace zivive::cli
