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

} // namespace

std::vector<PresentPort> PresentPorts() {
    std::vector<PresentPort> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString device = info.systemLocation();
        ports.push_back(PresentPort{
            device.toStdString(), ByIdLink(device).toStdString(), info.description().toStdString(),
            info.manufacturer().toStdString(), info.serialNumber().toStdString()});
    }
    std::sort(ports.begin(), ports.end(),
              [](const PresentPort& a, const PresentPort& b) { return a.Device < b.Device; });
    return ports;
}

QString PortToolTip(const PortMap& map, int number) {
    const std::string device = map.Device(number);
    return QString::fromStdString(
        zivive::PortToolTip(device, QFileInfo::exists(QString::fromStdString(device))));
}

} // namespace zivive
