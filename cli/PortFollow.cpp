#include "PortFollow.h"

#include <algorithm>

namespace zivive::cli {

namespace {

// A port left alone after this many failed openings in a row: a node that
// just appeared may not open at the first try (its permissions still being
// set), one another program holds never does.
constexpr int RefusalsToSkip = 2;

bool Names(const PresentPort& port, const std::string& device) {
    return !device.empty() && (port.Device == device || port.ById == device ||
                               (!port.Socket.empty() && port.Socket == device));
}

} // namespace

std::optional<PresentPort> FindPort(const std::vector<PresentPort>& present,
                                    const std::string& device, const std::string& canonical) {
    for (const std::string* name : {&device, &canonical}) {
        const auto found = std::find_if(present.begin(), present.end(),
                                        [&](const PresentPort& p) { return Names(p, *name); });
        if (found != present.end()) {
            return *found;
        }
    }
    return std::nullopt;
}

PortFollow::PortFollow(std::string device, const std::string& canonical,
                       const std::vector<PresentPort>& present, std::string_view socketFolder)
    : Device_(std::move(device)) {
    if (const auto port = FindPort(present, Device_, canonical)) {
        Socket_ = port->Socket;
    } else if (!socketFolder.empty() && Device_.size() > socketFolder.size() &&
               Device_.compare(0, socketFolder.size(), socketFolder) == 0) {
        // The user's line names the socket: nothing is plugged into it yet.
        Socket_ = Device_;
    }
    Present_ = present;
    for (const PresentPort& port : present) {
        Seen_.push_back(Key(port));
    }
}

std::string PortFollow::Key(const PresentPort& port) {
    // A new adapter may get the node the last one had: its by-id name and
    // serial number tell them apart.
    return port.Device + '\n' + port.ById + '\n' + port.SerialNumber;
}

void PortFollow::Look(const std::vector<PresentPort>& present) {
    std::vector<std::string> keys;
    for (const PresentPort& port : present) {
        keys.push_back(Key(port));
    }
    const auto gone = [&keys](const std::string& key) {
        return std::find(keys.begin(), keys.end(), key) == keys.end();
    };
    std::erase_if(Appeared_, [&](const PresentPort& port) { return gone(Key(port)); });
    std::erase_if(Refusals_, [&](const auto& refusal) { return gone(refusal.first); });
    for (const PresentPort& port : present) {
        const std::string key = Key(port);
        if (std::find(Seen_.begin(), Seen_.end(), key) == Seen_.end()) {
            Appeared_.push_back(port);
        }
    }
    Seen_ = std::move(keys);
    Present_ = present;
}

std::string PortFollow::Target() const {
    if (!Socket_.empty()) {
        const auto there =
            std::find_if(Present_.begin(), Present_.end(),
                         [this](const PresentPort& p) { return p.Socket == Socket_; });
        // An empty socket: the entry's own device, which does not open either.
        return there != Present_.end() ? there->Device : Device_;
    }
    for (auto port = Appeared_.rbegin(); port != Appeared_.rend(); ++port) {
        const auto refused = Refusals_.find(Key(*port));
        if (refused == Refusals_.end() || refused->second < RefusalsToSkip) {
            return port->Device;
        }
    }
    return Device_;
}

void PortFollow::Refused(const std::string& device) {
    for (const PresentPort& port : Appeared_) {
        if (port.Device == device) {
            ++Refusals_[Key(port)];
        }
    }
}

} // namespace zivive::cli
