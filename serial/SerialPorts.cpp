#include "SerialPorts.h"

#include "PortList.h"

#include <QFileInfo>

namespace zivive {

std::vector<PresentPort> PresentPorts() {
    return posix::PresentPorts();
}

bool DeviceIsThere(const std::string& device) {
    return QFileInfo::exists(QString::fromStdString(device));
}

QString PortToolTip(const PortMap& map, int number, const std::vector<PresentPort>& present) {
    return QString::fromStdString(EntryToolTip(map, number, present, DeviceIsThere));
}

} // namespace zivive
