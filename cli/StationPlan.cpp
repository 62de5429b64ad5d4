/*
 * Keeps the lists of own, taken and running devices and the tally from which the station learns
 * what to take, what to drop and whether a unit may start. Start moves a device into the running
 * list; NotStarted or Ended takes it out again. While it is there, Look does not drop it.
 */
#include "StationPlan.h"

#include <algorithm>

namespace zivive::cli {

namespace {

bool Holds(const std::vector<std::string>& list, const std::string& device) {
    return std::find(list.begin(), list.end(), device) != list.end();
}

} // namespace

StationPlan::Changes StationPlan::Look(const std::vector<PresentPort>& present) {
    Changes changes;
    const bool first = !Started_;
    Started_ = true;
    for (const PresentPort& port : present) {
        // Listed before the check below, so such a port is skipped at this look and at every later
        // one.
        if (first && !port.Usb) {
            Own_.push_back(port.Device);
        }
        if (Holds(Own_, port.Device) || Holds(Taken_, port.Device)) {
            continue;
        }
        Taken_.push_back(port.Device);
        changes.Take.push_back(port);
    }
    std::erase_if(Taken_, [&](const std::string& device) {
        const bool there = std::any_of(present.begin(), present.end(),
                                       [&](const PresentPort& p) { return p.Device == device; });
        // A device still running stays in Taken_, so a port that returns before its run ends is
        // neither dropped nor taken twice.
        if (there || Holds(Running_, device)) {
            return false;
        }
        changes.Drop.push_back(device);
        return true;
    });
    return changes;
}

bool StationPlan::Open() const {
    if (Closed_) {
        return false;
    }
    // After a unit whose line is not in the log, the units after it would go
    // unrecorded as well.
    if (Tally_.Unrecorded > 0 || (StopOnFailure_ && Tally_.Failed > 0)) {
        return false;
    }
    // Units rises at the start of a unit: with a count of 2 and two running, 2 < 2 refuses a third
    // before either has ended.
    return !Count_ || Tally_.Units < *Count_;
}

std::optional<int> StationPlan::Start(const std::string& device) {
    if (!Open() || Holds(Running_, device)) {
        return std::nullopt;
    }
    Running_.push_back(device);
    return ++Tally_.Units;
}

void StationPlan::NotStarted(const std::string& device) {
    const auto running = std::find(Running_.begin(), Running_.end(), device);
    if (running != Running_.end()) {
        Running_.erase(running);
        --Tally_.Units;
    }
}

void StationPlan::Ended(const std::string& device, UnitEnd end, bool recorded) {
    const auto running = std::find(Running_.begin(), Running_.end(), device);
    // A device with no run on is ignored, so a repeated report is not tallied twice.
    if (running == Running_.end()) {
        return;
    }
    Running_.erase(running);
    Tally_.Count(end, recorded);
}

} // namespace zivive::cli
