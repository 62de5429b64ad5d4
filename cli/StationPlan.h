#pragma once

// "zivive-cli program --port any --repeat": the station takes every USB
// serial port, and programs every unit that answers on one, several at once.
// The plan decides which ports the station takes and drops at each look at
// the ports present, and whether a unit may start; each port's own loop
// (BenchLoop) finds its units and sees them go.
//
// - At the first look the USB adapters present are taken, never the PC's
//   own ports (not PresentPort::Usb), not even when they go and come back.
// - A port that appears at a later look is taken, whatever kind it is.
// - A port that is gone is dropped at the first look that finds it gone
//   while no unit's run holds it (its run ends first, as its line is lost);
//   when it comes back it is taken afresh.
// - --count N counts units over all ports: a unit starts only while fewer
//   than N have started, so two that answer at the same tick never make
//   N + 1. --stop-on-failure: after a failed unit (or one whose outcome could
//   not be recorded) none starts. A stop: none starts either.
// - The station is over once no unit may start any more and no run is on.
//
// The plan keeps no clock and looks at no system: its owner hands it the
// ports present at each of its ticks.

#include "BenchLoop.h"
#include "PortFacts.h"

#include <optional>
#include <string>
#include <vector>

namespace zivive::cli {

class StationPlan {
  public:
    StationPlan(std::optional<int> count, bool stopOnFailure)
        : Count_(count), StopOnFailure_(stopOnFailure) {}

    struct Changes {
        std::vector<PresentPort> Take; // ports to take, in the order present lists them
        std::vector<std::string> Drop; // devices of the ports to let go of
    };
    // A look at the ports present; the first is the station's start.
    Changes Look(const std::vector<PresentPort>& present);

    // A unit answered on `device`: the number it is programmed as (from 1),
    // or nothing when no unit may start now.
    std::optional<int> Start(const std::string& device);
    // The unit Start let start on `device` did not start after all (its
    // port went at once): its number is the next one's.
    void NotStarted(const std::string& device);
    // The run of the unit on `device` ended as `end`; `recorded`: its line
    // is in the run log (or none is kept).
    void Ended(const std::string& device, UnitEnd end, bool recorded = true);
    // A stop came: no unit starts any more.
    void Stop() { Closed_ = true; }

    // Whether a unit may still start.
    bool Open() const;
    // No unit may start and none is being programmed.
    bool Over() const { return !Open() && Running_.empty(); }
    // The ports taken now.
    const std::vector<std::string>& Taken() const { return Taken_; }
    const BenchTally& Tally() const { return Tally_; }

  private:
    std::optional<int> Count_;
    bool StopOnFailure_;
    bool Started_ = false;
    bool Closed_ = false;
    std::vector<std::string> Own_;     // the PC's own ports seen at the start
    std::vector<std::string> Taken_;   // devices taken
    std::vector<std::string> Running_; // devices a unit's run holds
    BenchTally Tally_;
};

} // namespace zivive::cli
