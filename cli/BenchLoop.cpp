/*
 * Drives one port through a cycle: find a unit, hand the port to its run, then wait for the unit
 * to leave. Ticks send probes and judge the answers gathered since the tick before, while received
 * bytes feed the same reader in between. Phase_ decides what a tick means. Begin comes first, and
 * UnitEnded has to follow a run that StartUnit accepted, since ticks are ignored until then.
 */
#include "BenchLoop.h"

#include <exception>

namespace zivive::cli {

BenchLoop::BenchLoop(SerialLink& link, std::uint16_t number, std::optional<int> count,
                     bool stopOnFailure, BenchView& view)
    : Link_(link), Number_(number), Count_(count), StopOnFailure_(stopOnFailure), View_(view) {}

void BenchLoop::Begin() {
    Wait();
}

void BenchLoop::Tick() {
    if (Phase_ != Phase::Waiting && Phase_ != Phase::Leaving) {
        return;
    }
    // A result code whose line end is still on the way answers as well.
    if (Answers_.TakeTrailingOk()) {
        Answered_ = true;
    }
    while (Answers_.Next()) {
        Answered_ = true;
    }
    if (Phase_ == Phase::Waiting) {
        if (Answered_) {
            // The run opens the port afresh: nothing of the probes reaches it.
            Link_.Close();
            Answers_.Reset();
            Probed_ = Answered_ = false;
            Phase_ = Phase::Programming;
            // The number is used up once the run has begun: with two units done the call gets 3,
            // and a refusal leaves Units at 2, so 3 is offered again.
            if (View_.StartUnit(Tally_.Units + 1)) {
                ++Tally_.Units;
            } else {
                Phase_ = Phase::Waiting;
            }
            return;
        }
        if (View_.Retarget() && Link_.IsOpen()) {
            Link_.Close();
            Answers_.Reset();
            Probed_ = false;
        }
        if (Link_.IsOpen() || OpenLine()) {
            Probe();
        } else {
            View_.NotOpened();
        }
        return;
    }
    if (Probed_) {
        // An answer wipes out the misses. After a run the first tick just probes, the second can
        // raise Missed_ to 1 and the third to 2, which ends the wait; a failed reopening ends it
        // at once.
        Missed_ = Answered_ ? 0 : Missed_ + 1;
    }
    Answered_ = false;
    if (Missed_ >= 2 || (!Link_.IsOpen() && !OpenLine())) {
        Wait();
        return;
    }
    Probe();
}

void BenchLoop::Received(std::size_t count) {
    for (std::size_t i = 0; i < count && Link_.IsOpen(); ++i) {
        Answers_.Feed(Link_.GetChar());
    }
    while (Answers_.Next()) {
        Answered_ = true;
    }
}

void BenchLoop::LineLost() {
    Link_.Close();
    if (Phase_ == Phase::Leaving) {
        Wait();
    } else {
        // An answer from the lost line must not start a unit at the next tick.
        Probed_ = Answered_ = false;
    }
}

void BenchTally::Count(UnitEnd end, bool recorded) {
    switch (end) {
    case UnitEnd::Updated:
        ++Updated;
        break;
    case UnitEnd::Failed:
        ++Failed;
        break;
    case UnitEnd::Stopped:
        ++Stopped;
        break;
    }
    if (!recorded) {
        ++Unrecorded;
    }
}

void BenchLoop::UnitEnded(UnitEnd end, bool recorded) {
    Tally_.Count(end, recorded);
    // Units counts the runs begun, failed ones included, so a count of 3 ends the loop after three
    // runs whether they updated or failed.
    if (end == UnitEnd::Stopped || !recorded || (Count_ && Tally_.Units >= *Count_) ||
        (end == UnitEnd::Failed && StopOnFailure_)) {
        End();
        return;
    }
    Link_.Close();
    Answers_.Reset();
    Probed_ = Answered_ = false;
    Missed_ = 0;
    Phase_ = Phase::Leaving;
    View_.WaitingForRemoval();
}

void BenchLoop::Stop() {
    End();
}

void BenchLoop::Probe() {
    Probed_ = true;
    try {
        Link_.PutString(ProbeCommand);
    } catch (const std::exception&) {
        // No room to send: the line is tried afresh at the next tick, and
        // the probe counts as unanswered.
        Link_.Close();
    }
}

bool BenchLoop::OpenLine() {
    try {
        Link_.Open(Number_);
    } catch (const std::exception&) {
        return false;
    }
    Answers_.Reset();
    return true;
}

void BenchLoop::Wait() {
    Link_.Close();
    Answers_.Reset();
    Probed_ = Answered_ = false;
    Missed_ = 0;
    Phase_ = Phase::Waiting;
    View_.WaitingForUnit();
}

void BenchLoop::End() {
    Link_.Close();
    Phase_ = Phase::Ended;
    View_.LoopEnded();
}

} // namespace zivive::cli
