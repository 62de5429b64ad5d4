#include "SerialPorts.h"

#include "PortList.h"

#include <QFileInfo>

namespace zivive {

std::vector<PresentPort> PresentPorts() {
    return posix::PresentPorts();
}

QString PortToolTip(const PortMap& map, int number) {
    const std::string device = map.Device(number);
    return QString::fromStdString(
        zivive::PortToolTip(device, QFileInfo::exists(QString::fromStdString(device))));
}

} // namespace zivive
