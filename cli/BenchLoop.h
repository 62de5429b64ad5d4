#pragma once

// "zivive-cli program --repeat": one unit after another on one port. The loop
// waits for a unit, has the normal run program it, waits for it to go, and
// then for the next one.
//
// A unit is there when the port opens and answers "AT" with a final result
// code (OK, ERROR, +CME ERROR: ...): this finds a unit plugged to the cable
// of a fixed port or adapter, and an adapter that comes with its unit. While
// waiting, a port that is missing or held by another program is tried again
// at the next tick, quietly. Once programmed, a unit has gone when the port
// cannot be opened, hangs up, or leaves two probes in a row unanswered; a
// unit left in place is never programmed twice.
//
// The loop keeps no clock and no console: its owner hands it the ticks and
// the line's events of the host's event loop, and runs each unit.

#include "Answers.h"
#include "SerialLink.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zivive::cli {

// What the loop asks of its owner.
class BenchView {
  public:
    virtual ~BenchView() = default;
    // The loop waits for a unit: at its start, and once a unit has gone.
    virtual void WaitingForUnit() = 0;
    // Unit `unit` answered: its run starts on the port, which the loop has
    // closed for it. False when the run could not open the port: the loop
    // waits on, and the next unit to answer keeps the number.
    virtual bool StartUnit(int unit) = 0;
    // The unit's run ended: the loop waits for the unit to go.
    virtual void WaitingForRemoval() = 0;
    // The loop has ended: --count units are done, a unit failed with
    // --stop-on-failure, a unit's outcome could not be recorded, or a stop came.
    virtual void LoopEnded() = 0;
    // While the loop waits for a unit, at each tick before it probes: the
    // owner may point the link at another device (a loop that follows a USB
    // socket, see PortFollow). True when it did: a line open on the old one
    // is closed, and the new one opened and probed at once.
    virtual bool Retarget() { return false; }
    // While the loop waits for a unit, the line did not open at this tick.
    virtual void NotOpened() {}
};

// How a unit's run ended.
enum class UnitEnd { Updated, Failed, Stopped };

// What the loop did.
struct BenchTally {
    int Units = 0; // units whose run began
    int Updated = 0;
    int Failed = 0;
    int Stopped = 0;    // 0 or 1: a stop ended the run of the last unit
    int Unrecorded = 0; // 0 or 1: the last unit's outcome could not be recorded

    // Counts a unit's run that ended so.
    void Count(UnitEnd end, bool recorded);
};

// The probe a unit answers.
inline constexpr std::string_view ProbeCommand = "AT\r";

class BenchLoop {
  public:
    enum class Phase {
        Waiting,     // for a unit to answer
        Programming, // a unit's run holds the port: its events go to the run
        Leaving,     // the unit's run ended: waiting for it to go
        Ended,
    };

    // Units on "Com<number>" of `link`; at most `count` of them when given,
    // and none after a failed one with `stopOnFailure`.
    BenchLoop(SerialLink& link, std::uint16_t number, std::optional<int> count, bool stopOnFailure,
              BenchView& view);

    // Starts waiting for the first unit.
    void Begin();
    // A tick of the event loop while waiting or leaving: the port is probed.
    void Tick();
    // `count` received bytes wait on the link, while waiting or leaving.
    void Received(std::size_t count);
    // The open line hung up, while waiting or leaving.
    void LineLost();
    // The run of the current unit ended as `end`; the run has closed the port.
    // A unit whose outcome could not be `recorded` (its line in the run log)
    // ends the loop: the units after it would go unrecorded as well.
    void UnitEnded(UnitEnd end, bool recorded = true);
    // A stop came while waiting or leaving: the loop ends.
    void Stop();

    Phase Current() const { return Phase_; }
    const BenchTally& Tally() const { return Tally_; }

  private:
    // Sends a probe on the open line, closing the line when it takes none.
    void Probe();
    // Opens the line for probing; false when it cannot be opened.
    bool OpenLine();
    // Waits for the next unit, the line closed.
    void Wait();
    void End();

    SerialLink& Link_;
    std::uint16_t Number_;
    std::optional<int> Count_;
    bool StopOnFailure_;
    BenchView& View_;
    Phase Phase_ = Phase::Waiting;
    BenchTally Tally_;
    AnswerReader Answers_;
    bool Probed_ = false;   // a probe went out at the latest tick
    bool Answered_ = false; // a result code came since
    int Missed_ = 0;        // probes in a row left unanswered while leaving
};

} // namespace zivive::cli
