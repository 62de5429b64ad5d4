#include "SerialPorts.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

namespace zivive {

namespace {

// Where udev puts a link named after each serial device's make and serial number.
const QString kById = QStringLiteral("/dev/serial/by-id");

// The first link in /dev/serial/by-id that leads to `device`, or nothing.
QString ByIdLink(const QString& device) {
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty()) {
        return {};
    }
    const QFileInfoList links = QDir(kById).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        if (link.isSymLink() && link.canonicalFilePath() == target) {
            return link.absoluteFilePath();
        }
    }
    return {};
}

// Text from the system with every character that could garble a message box
// or a terminal (control characters, line breaks, invisible formatting such
// as a change of writing direction) shown as '?'.
QString Clean(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format ||
                            category == QChar::Other_Surrogate ||
                            category == QChar::Separator_Line ||
                            category == QChar::Separator_Paragraph;
        shown += hidden ? QString(u'?') : QString::fromUcs4(&c, 1);
    }
    return shown;
}

// Whether `path` can stand in a ports.conf line as it is.
bool Writable(const QString& path) {
    return !path.isEmpty() && path.trimmed() == path && Clean(path) == path;
}

// What a ports.conf line maps an entry to for `port`: its by-id link, which
// keeps its name when the adapter is plugged in again, else its device.
// Empty when neither can be written in the file.
QString MapTarget(const PresentPort& port) {
    if (Writable(port.ById)) {
        return port.ById;
    }
    return Writable(port.Device) ? port.Device : QString();
}

// Whether `device`, as a ports.conf line or the user names it, is `port`.
bool Names(const QString& device, const PresentPort& port) {
    return device == port.Device || (!port.ById.isEmpty() && device == port.ById);
}

// The first entry of `map` that opens `port`, or 0.
int OpenedBy(const PresentPort& port, const PortMap& map) {
    for (int number = 1; number <= PortCount; ++number) {
        if (Names(map.Device(number), port)) {
            return number;
        }
    }
    return 0;
}

// One port present, as the advice lists it: "/dev/ttyUSB0: FT232R USB UART
// (FTDI), by-id link /dev/serial/by-id/..., which Com3 opens".
QString Describe(const PresentPort& port, int opener) {
    QString text = Clean(port.Device);
    const QString description = Clean(port.Description).simplified();
    const QString manufacturer = Clean(port.Manufacturer).simplified();
    if (!description.isEmpty()) {
        text += QStringLiteral(": ") + description;
    }
    if (!manufacturer.isEmpty() && !description.contains(manufacturer, Qt::CaseInsensitive)) {
        text += description.isEmpty() ? QStringLiteral(": ") + manufacturer
                                      : QStringLiteral(" (%1)").arg(manufacturer);
    }
    if (!port.ById.isEmpty()) {
        text += QStringLiteral(", by-id link ") + Clean(port.ById);
    }
    if (opener > 0) {
        text += QStringLiteral(", which Com%1 opens").arg(opener);
    }
    return text;
}

// The advice of AdapterAdvice without its leading line break; `usbOnly`
// leaves the PC's own ports out.
QString Advice(int number, const QString& own, const PortMap& map,
               const QList<PresentPort>& present, const QString& portsConf,
               const PortWording& wording, bool usbOnly) {
    const QString entry = QStringLiteral("Com%1").arg(number);
    const bool mapping = !wording.ByPath && !portsConf.isEmpty();
    // No adapter to name: plug one in, and be told its line then.
    const auto plugIn = [&](const QString& none) {
        if (!mapping) {
            return QStringLiteral("%1: plug yours in.").arg(none);
        }
        return QStringLiteral("%1: plug yours in and %2 to be told the line that maps %3 to it "
                              "in %4, such as \"%3=/dev/ttyUSB0\".")
            .arg(none, wording.TryAgain, entry, portsConf);
    };

    // The adapters plugged in; of the PC's own ports only those no entry
    // opens yet (the chooser already offers the others), and none for the hint.
    QList<const PresentPort*> shown;
    for (const PresentPort& port : present) {
        const bool reached = !wording.ByPath && OpenedBy(port, map) != 0;
        if (!Names(own, port) && (IsUsbAdapter(port) || (!usbOnly && !reached))) {
            shown.append(&port);
        }
    }
    if (shown.isEmpty()) {
        return plugIn(QStringLiteral("No serial adapter is present"));
    }

    QString text = usbOnly ? QStringLiteral("USB serial adapters present:")
                           : QStringLiteral("Serial ports present:");
    // The ports no other entry opens yet, and what a line would map to each.
    QList<std::pair<const PresentPort*, QString>> targets;
    bool adapter = false;
    for (const PresentPort* port : shown) {
        const int opener = wording.ByPath ? 0 : OpenedBy(*port, map);
        text += QStringLiteral("\n  ") + Describe(*port, opener);
        if (const QString target = MapTarget(*port); opener == 0 && !target.isEmpty()) {
            targets.append({port, target});
        }
        adapter = adapter || IsUsbAdapter(*port);
    }
    // Only the PC's own ports, each opened by its entry (or, given by path,
    // no better than the one given): the adapter meant is not plugged in.
    if (!adapter && (wording.ByPath || targets.isEmpty())) {
        return text + u'\n' + plugIn(QStringLiteral("No USB serial adapter is present"));
    }
    if (wording.ByPath) {
        const auto example = std::find_if(targets.begin(), targets.end(), [](const auto& target) {
            return IsUsbAdapter(*target.first);
        });
        if (example != targets.end()) {
            text += QStringLiteral("\nGive one of them instead, such as %1.").arg(example->second);
        }
        return text;
    }
    if (!mapping) {
        return text;
    }
    if (targets.isEmpty()) {
        return text + QStringLiteral("\nChoose the entry that opens yours.");
    }
    // An entry already mapped gets its line changed: a second one is an error.
    const bool mapped = map.Maps(number);
    if (targets.size() == 1) {
        const QString device = Clean(targets.first().first->Device);
        text += mapped ? QStringLiteral("\nTo use %1 as %2, change the %2 line in %3 to:")
                             .arg(device, entry, portsConf)
                       : QStringLiteral("\nTo use %1 as %2, add this line to %3:")
                             .arg(device, entry, portsConf);
    } else {
        text += mapped ? QStringLiteral("\nTo use one of them as %1, change the %1 line in %2 to "
                                        "one of:")
                             .arg(entry, portsConf)
                       : QStringLiteral("\nTo use one of them as %1, add one of these lines to %2:")
                             .arg(entry, portsConf);
    }
    bool byId = false;
    for (const auto& [port, target] : targets) {
        text += QStringLiteral("\n  %1=%2").arg(entry, target);
        byId = byId || target == port->ById;
    }
    if (byId) {
        text += QStringLiteral("\nA by-id link keeps its name when the adapter is plugged in "
                               "again; a ttyUSB or ttyACM number may change.");
    }
    return text;
}

bool DevicePresent(const QString& device) {
#ifdef Q_OS_WIN
    return !QSerialPortInfo(device).isNull();
#else
    return QFileInfo::exists(device);
#endif
}

} // namespace

QList<PresentPort> PresentPorts() {
    QList<PresentPort> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString device = info.systemLocation();
        ports.append(PresentPort{device, ByIdLink(device), info.description(), info.manufacturer(),
                                 info.serialNumber()});
    }
    std::sort(ports.begin(), ports.end(),
              [](const PresentPort& a, const PresentPort& b) { return a.Device < b.Device; });
    return ports;
}

bool IsUsbAdapter(const PresentPort& port) {
    const QString name = port.Device.section(u'/', -1);
    return !port.ById.isEmpty() || name.startsWith(QStringLiteral("ttyUSB")) ||
           name.startsWith(QStringLiteral("ttyACM"));
}

QString PortsConfOf(const PortMap& map) {
    return map.File().isEmpty() ? PortsConfPath() : map.File();
}

QString AdapterAdvice(int number, const QString& device, const PortMap& map,
                      const QList<PresentPort>& present, const QString& portsConf,
                      const PortWording& wording) {
    return u'\n' + Advice(number, device, map, present, portsConf, wording, false);
}

QString AdapterHint(const FailureReason& failure, int number, const PortMap& map,
                    const QList<PresentPort>& present, const PortWording& wording) {
    // Silence, or text that is no answer, to the very first command: likely
    // no modem at all on that line. A device that answered once is the one.
    const bool unanswered = failure.Step == 1 && (failure.What == FailureReason::Kind::NoAnswer ||
                                                  failure.What == FailureReason::Kind::OtherText);
    if (!unanswered || wording.ByPath || number < 1 || number > PortCount || map.Maps(number)) {
        return {};
    }
    const QString own = map.Device(number);
    if (std::none_of(present.begin(), present.end(), [&](const PresentPort& port) {
            return IsUsbAdapter(port) && !Names(own, port);
        })) {
        return {};
    }
    return QStringLiteral("Com%1 is not mapped in ports.conf, so it opens %2, a serial port of the "
                          "PC itself; a device on a USB adapter is not reached that way.\n")
               .arg(QString::number(number), Clean(own)) +
           Advice(number, own, map, present, PortsConfOf(map), wording, true);
}

QString PortToolTip(const PortMap& map, int number) {
    const QString device = map.Device(number);
    return DevicePresent(device) ? device : device + QStringLiteral(" (not present)");
}

} // namespace zivive
