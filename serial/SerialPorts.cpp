#include "SerialPorts.h"

#include "PortList.h"

#include <QFileInfo>

#include <algorithm>

namespace zivive {

std::vector<PresentPort> PresentPorts() {
    return posix::PresentPorts();
}

QString PortToolTip(const PortMap& map, int number, const std::vector<PresentPort>& present) {
    const std::string device = map.Device(number);
    const auto port = std::find_if(present.begin(), present.end(), [&](const PresentPort& p) {
        return p.Device == device || (!p.ById.empty() && p.ById == device) ||
               (!p.Socket.empty() && p.Socket == device);
    });
    const PresentPort* found = port != present.end() ? &*port : nullptr;
    const bool exists = found != nullptr || QFileInfo::exists(QString::fromStdString(device));
    return QString::fromStdString(zivive::PortToolTip(device, exists, found));
}

} // namespace zivive
