#pragma once

// Which port the --repeat loop of an entry probes while it waits for a unit.
//
// Units that bring their own USB adapter show up as a new adapter each: a new
// by-id name, a new COM number. The loop therefore follows the place rather
// than the adapter:
// - When the entry's port is plugged into a known USB socket (PresentPort::
//   Socket), or the entry's line names a socket itself (a by-path link on
//   Linux, also with nothing plugged in), the loop probes whatever port is in
//   that socket now.
// - Where the system names no socket, the loop probes the entry's own device
//   as before, and a serial port that appears while the loop waits (absent
//   at the previous look) in its place for as long as that port is there. A
//   port that does not open twice in a row (another loop or station of this
//   program holds it, or another program) is left alone until it goes.
// With one adapter that stays, this is the entry's own device at every tick.
//
// The follow keeps no clock and looks at no system: its owner hands it the
// ports present at each look, and the device the entry's line names in both
// forms (as written, and its links followed).

#include "PortFacts.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivive::cli {

// The port of `present` that `device` names: its device node, its by-id link
// or its socket link, as written or as `canonical` (its links followed).
std::optional<PresentPort> FindPort(const std::vector<PresentPort>& present,
                                    const std::string& device, const std::string& canonical);

class PortFollow {
  public:
    // The loop on a line that names `device` (`canonical`: its links
    // followed), with `present` the ports at its start. `socketFolder`: where
    // the system keeps its socket links ("/dev/serial/by-path/"); empty where
    // it has none.
    PortFollow(std::string device, const std::string& canonical,
               const std::vector<PresentPort>& present, std::string_view socketFolder);

    // The socket followed; empty when none is known.
    const std::string& Socket() const { return Socket_; }
    // The device the entry's line names.
    const std::string& Own() const { return Device_; }

    // A look at the ports present, while the loop waits for a unit or for one
    // to go. Ports that appeared since the last look are noted.
    void Look(const std::vector<PresentPort>& present);
    // The device the loop probes now, after the latest look.
    std::string Target() const;
    // The target `device` did not open.
    void Refused(const std::string& device);

  private:
    static std::string Key(const PresentPort& port);

    std::string Device_;
    std::string Socket_;
    std::vector<PresentPort> Present_;
    std::vector<std::string> Seen_;     // the keys of the ports at the last look
    std::vector<PresentPort> Appeared_; // ports that appeared since, oldest first
    std::map<std::string, int> Refusals_;
};

} // namespace zivive::cli
