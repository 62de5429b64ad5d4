#pragma once

// The programming run on a console: the same run as the window's, driven by
// the platform's serial link and a 500 ms tick of its event loop, with a view
// that prints each step instead of drawing it: as text, or as JSON events.
// How it ended may also go to a run log.

#include "BenchLoop.h"
#include "Console.h"
#include "FormPresenter.h"
#include "Host.h"
#include "PortFollow.h"
#include "PortMap.h"
#include "ProgrammingRun.h"
#include "RunLog.h"
#include "RunRecord.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivive::cli {

// Wipes the password when it goes, and so does what is left of one moved from.
struct RunSettings {
    RunSettings() = default;
    ~RunSettings();
    RunSettings(RunSettings&&) = default;
    RunSettings& operator=(RunSettings&&) = default;
    RunSettings(const RunSettings&) = delete;
    RunSettings& operator=(const RunSettings&) = delete;

    // The entry the run opens, and the map that gives its device.
    PortMap Ports;
    std::uint16_t ComNumber = 1;
    // How the port is named on the console: "Com3 (/dev/ttyUSB0)", or the
    // device path alone when it was given as one.
    std::string PortName;
    bool DirectPath = false;
    // APN server, user name and password as bytes in the device's code page.
    std::array<std::string, 3> Values;
    // The operator the values came from (--operator); empty when none.
    std::string Operator;
    // Progress and outcome as JSON events (--json).
    bool Json = false;
    // The bytes on the line, on standard error (--trace).
    bool Trace = false;
    // Where the run's line goes (--log); none when not given. The ports of
    // a station share it.
    std::shared_ptr<RunLog> Log;

    // The port as the outcome and the log name it: "Com5", or the device path given.
    std::string Entry() const;
    // The device the port opens.
    std::string Device() const;
    // The same settings, for another port of a station.
    RunSettings Copy() const;
};

// What one port of a station asks of the station (see StationPlan).
class UnitGate {
  public:
    virtual ~UnitGate() = default;
    // A unit answered: the number it is programmed as, or nothing when no
    // unit may start now.
    virtual std::optional<int> StartUnit() = 0;
    // The unit that StartUnit let start did not start after all.
    virtual void UnitNotStarted() = 0;
    // The unit's run ended as `end`; `recorded`: its line is in the log.
    virtual void UnitEnded(UnitEnd end, bool recorded) = 0;
    // Whether a unit may still start (else the station ends once its runs have).
    virtual bool MoreUnits() const = 0;
    // The ports present at the station's latest look, which each unit's
    // record finds its adapter in: one look a tick serves every port.
    virtual const std::vector<PresentPort>& LastLook() const = 0;
};

// The summary of a loop over units, `tally` in `seconds`: a text line, or
// the summary event with `json`.
void ShowSummary(Console& console, bool json, const BenchTally& tally, double seconds);

// Ends a loop over units that began at `began`: shows its summary
// (ShowSummary, its time to the millisecond, as the run log gives a run's
// time) and returns the program's exit status: `stopStatus` when a stop
// ended the loop, else ExitFailed, ExitNotLogged or ExitOk by `tally`.
int EndLoop(Console& console, bool json, const BenchTally& tally,
            std::chrono::steady_clock::time_point began, int stopStatus);

// The outcome of a run whose port cannot be opened (`message` tells why),
// started at `started`: printed, logged, and as an event when asked.
// Returns ExitPortUnavailable.
int ReportUnavailable(const RunSettings& settings, Console& console, const std::string& message,
                      std::chrono::system_clock::time_point started);

class ConsoleRun : public FormView, private host::RunEvents, private BenchView {
  public:
    ConsoleRun(RunSettings settings, Console& console);
    // One port of a station: the run's link and loop are `host`'s (its Exec
    // is not used), the units' numbers and ends the station's `gate`'s.
    ConsoleRun(RunSettings settings, Console& console, std::unique_ptr<host::RunHost> host,
               UnitGate& gate);
    ~ConsoleRun() override;
    ConsoleRun(const ConsoleRun&) = delete;
    ConsoleRun& operator=(const ConsoleRun&) = delete;

    // Opens the port and runs until "Updated" or "Failed", or until a stop
    // (SIGINT, SIGTERM or SIGHUP; Ctrl-C, ...) ends it. Returns the exit
    // status: ExitOk, ExitNotLogged when it updated but its line could not
    // be written to the log, ExitFailed (why is printed on standard error),
    // ExitPortUnavailable when the port cannot be opened, or ExitStopped plus
    // the stop's number.
    int Exec();
    // Programs one unit after another on the port (--repeat; see
    // BenchLoop), each with the run of Exec, its progress, outcome event and
    // log line, until a stop, until `count` units are done when given, until
    // a unit fails with `stopOnFailure`, or until a unit's line could not be
    // written to the log; then prints the summary. Returns ExitStopped plus
    // the stop's number when a stop ended a unit's run, else ExitFailed when
    // a unit failed, else ExitNotLogged when a unit's line was not written,
    // else ExitOk.
    int ExecRepeat(std::optional<int> count, bool stopOnFailure);
    // A station's port: its loop starts waiting for units (the station
    // counts them and ends the loop); its events come through Events().
    void BeginStationLoop();
    host::RunEvents& Events() { return *this; }
    // The loop on a station's port has ended (a stop, or a unit's line that
    // could not be recorded), or none is there.
    bool LoopOver() const { return !Bench_ || Bench_->Current() == BenchLoop::Phase::Ended; }
    // Whether a unit's run holds the port.
    bool Programming() const {
        return Bench_ && Bench_->Current() == BenchLoop::Phase::Programming;
    }

    // What the presenter reads and has shown.
    std::string SettingValue(int step) const override;
    void Show(const RunState& state) override;
    void SetValues(const std::array<std::string, 3>& values) override;
    void ShowErrorBox(std::string_view message) override;

  private:
    // The event loop's events: received data, a lost device, Timer1, a stop.
    void Tick() override;
    void Received(std::size_t count) override;
    void LineLost(const std::string& message) override;
    void Stopped(int stop) override;
    // The bench loop's events: while it waits for a unit or for one to go,
    // the event loop's events are its own.
    bool Probing() const;
    void WaitingForUnit() override;
    bool StartUnit(int unit) override;
    void WaitingForRemoval() override;
    void LoopEnded() override;
    bool Retarget() override;
    void NotOpened() override;
    // The adapter the port's device is on now, for the records.
    void FindAdapter();

    // Prints what the tick did; ends the run when the port closed.
    void Report();
    // The state of the run, with what this tick sent, if anything.
    void ShowProgress(const std::string& text, int sentStep = 0);
    // The run ended as `outcome`: the text outcome line, unless events are asked for.
    void ShowOutcome(const std::string& text);
    // Ends the run with `status`: the outcome event and the log line, then out of the loop.
    void Finish(int status, const std::string& outcome, const std::string& reason);

    RunSettings Settings_;
    Console& Console_;
    // The serial link and the event loop.
    std::unique_ptr<host::RunHost> Host_;
    std::chrono::system_clock::time_point Started_;
    std::chrono::steady_clock::time_point Clock_;
    // Why the run failed, in words, with the advice for an unmapped adapter.
    std::string Reason_;
    bool Finished_ = false;
    // The run, on the port of the settings; an error that leaves a handler
    // is printed and the run goes on, as the window's error box lets it.
    FormPresenter Presenter_;
    // With --repeat: the loop, when it began, and the status of a unit's
    // run ended by a stop.
    std::unique_ptr<BenchLoop> Bench_;
    std::chrono::steady_clock::time_point BenchClock_;
    int StopStatus_ = 0;
    // With --repeat on an entry or a device: the port its units are on
    // (none: one of the PC's own ports), and the device the link opens now.
    std::unique_ptr<PortFollow> Follow_;
    std::string Aimed_;
    std::optional<PresentPort> OwnPort_; // the port the entry's line named at the start
    // The adapter of the current run, where the system says.
    std::optional<PresentPort> Adapter_;
    // A station's port: the station.
    UnitGate* Gate_ = nullptr;

  public:
    int StopStatus() const { return StopStatus_; }
};

} // namespace zivive::cli
