#include "ConsoleRun.h"

#include "CodePage.h"
#include "CommandLine.h"
#include "Commands.h"
#include "JsonEvents.h"
#include "Printable.h"
#include "Secrets.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace zivive::cli {

namespace {

// The status as a JSON event names it.
std::string StatusWord(RunPhase phase) {
    switch (phase) {
    case RunPhase::Idle:
        break;
    case RunPhase::Programming:
        return "Programming";
    case RunPhase::Updated:
        return "Updated";
    case RunPhase::Failed:
        return "Failed";
    }
    return "Idle";
}

double SecondsSince(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The record of a run on `settings` begun at `started`, ended as `outcome`.
RunRecord Record(const RunSettings& settings, std::chrono::system_clock::time_point started,
                 const std::string& outcome, const std::string& reason, int exit,
                 const std::optional<PresentPort>& adapter = std::nullopt) {
    RunRecord run;
    run.Started = started;
    run.Port = settings.Entry();
    run.Device = settings.Device();
    run.Operator = settings.Operator;
    run.Server = CodePageToUtf8(settings.Values[0]);
    run.User = CodePageToUtf8(settings.Values[1]);
    run.PasswordSet = !settings.Values[2].empty();
    run.Outcome = outcome;
    run.Reason = reason;
    run.Exit = exit;
    if (adapter) {
        run.Serial = adapter->SerialNumber;
        if (!adapter->VendorId.empty() || !adapter->ProductId.empty()) {
            run.UsbId = adapter->VendorId + ':' + adapter->ProductId;
        }
        run.ById = adapter->ById;
        run.Socket = adapter->Socket;
    }
    return run;
}

// Where the system keeps the links that name a USB socket.
std::string_view SocketFolder() {
    return host::Naming() == DeviceNaming::Posix ? "/dev/serial/by-path/" : "";
}

// What is left of a run once it ended: its log line, then its outcome event.
// A line that is not in the log whole is an error: an updated run then ends
// with ExitNotLogged, in `run` and its event, and a loop over units (`loop`)
// ends after it. False when the line was not written.
bool Conclude(const RunSettings& settings, Console& console, RunRecord& run, bool loop) {
    bool logged = true;
    if (settings.Log) {
        if (const auto error = settings.Log->Append(run)) {
            logged = false;
            std::string message = settings.PortName + ": " + *error + '.';
            if (run.Exit == ExitOk) {
                run.Exit = ExitNotLogged;
                message += " The device was updated, but its run is not in the log.";
            }
            if (loop) {
                message += " The loop ends here, so that no unit goes unrecorded.";
            }
            console.Error(message);
        }
    }
    if (settings.Json) {
        Console::Out(OutcomeEvent(run));
    }
    return logged;
}

} // namespace

RunSettings::~RunSettings() {
    Wipe(Values[2]);
}

std::string RunSettings::Entry() const {
    return DirectPath ? Device() : "Com" + std::to_string(ComNumber);
}

std::string RunSettings::Device() const {
    return Ports.Device(ComNumber);
}

RunSettings RunSettings::Copy() const {
    RunSettings copy;
    copy.Ports = Ports;
    copy.ComNumber = ComNumber;
    copy.PortName = PortName;
    copy.DirectPath = DirectPath;
    copy.Values = Values;
    copy.Operator = Operator;
    copy.Json = Json;
    copy.Trace = Trace;
    copy.Log = Log;
    return copy;
}

void ShowSummary(Console& console, bool json, const BenchTally& tally, double seconds) {
    if (json) {
        Console::Out(SummaryEvent(tally, seconds));
        return;
    }
    char time[32];
    std::snprintf(time, sizeof time, "%.1f", seconds);
    std::string text = std::to_string(tally.Units) + (tally.Units == 1 ? " unit: " : " units: ") +
                       std::to_string(tally.Updated) + " updated, " + std::to_string(tally.Failed) +
                       " failed";
    if (tally.Stopped > 0) {
        text += ", " + std::to_string(tally.Stopped) + " stopped";
    }
    if (tally.Unrecorded > 0) {
        text += ", " + std::to_string(tally.Unrecorded) + " unrecorded";
    }
    console.Result(text + " in " + time + " s");
}

int EndLoop(Console& console, bool json, const BenchTally& tally,
            std::chrono::steady_clock::time_point began, int stopStatus) {
    const double seconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - began)
                                .count()) /
        1000.;
    ShowSummary(console, json, tally, seconds);
    return stopStatus != 0        ? stopStatus
           : tally.Failed > 0     ? ExitFailed
           : tally.Unrecorded > 0 ? ExitNotLogged
                                  : ExitOk;
}

int ReportUnavailable(const RunSettings& settings, Console& console, const std::string& message,
                      std::chrono::system_clock::time_point started) {
    console.Error(message);
    RunRecord run = Record(settings, started, OutcomeUnavailable, message, ExitPortUnavailable);
    run.Seconds = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now() - started)
                                          .count()) /
                  1000.;
    Conclude(settings, console, run, false);
    return run.Exit;
}

ConsoleRun::ConsoleRun(RunSettings settings, Console& console)
    : Settings_(std::move(settings)), Console_(console),
      // The link speaks to a console user, who may have named the device itself.
      Host_(host::MakeRunHost(Settings_.Ports, {Settings_.DirectPath, "run the command again"},
                              Settings_.Trace)),
      Presenter_({}, Host_->Link(), *this) {
    Presenter_.ChoosePort(Settings_.ComNumber);
}

ConsoleRun::ConsoleRun(RunSettings settings, Console& console, std::unique_ptr<host::RunHost> host,
                       UnitGate& gate)
    : Settings_(std::move(settings)), Console_(console), Host_(std::move(host)),
      Presenter_({}, Host_->Link(), *this), Gate_(&gate) {
    Presenter_.ChoosePort(Settings_.ComNumber);
}

ConsoleRun::~ConsoleRun() {
    Host_->Link().Close();
}

int ConsoleRun::Exec() {
    // Caught from before the port opens: a stop never leaves it held.
    Host_->CatchStops();
    Started_ = std::chrono::system_clock::now();
    Clock_ = std::chrono::steady_clock::now();
    FindAdapter();
    try {
        Presenter_.Update();
    } catch (const std::exception& e) {
        return ReportUnavailable(Settings_, Console_, e.what(), Started_);
    }
    ShowProgress(std::string(StatusCaption(Presenter_.State().Phase)));
    return Host_->Exec(*this);
}

int ConsoleRun::ExecRepeat(std::optional<int> count, bool stopOnFailure) {
    // Caught from the start: a stop while waiting ends the loop with its summary.
    Host_->CatchStops();
    Bench_ = std::make_unique<BenchLoop>(Host_->Link(), Settings_.ComNumber, count, stopOnFailure,
                                         static_cast<BenchView&>(*this));
    BenchClock_ = std::chrono::steady_clock::now();
    const std::string device = Settings_.Device();
    const std::string canonical = host::Canonical(device);
    const std::vector<PresentPort> present = host::PresentPorts();
    const std::optional<PresentPort> own = FindPort(present, device, canonical);
    // Units on the cable of one of the PC's own ports: that port, as ever. A
    // COM port the system says nothing of (Wine, a driver SetupAPI does not
    // know) may as well be a unit's own adapter: it is followed.
    if (!own || own->Usb || !own->Socket.empty() || ToldNothing(*own, host::Naming())) {
        Follow_ = std::make_unique<PortFollow>(device, canonical, present, SocketFolder());
        Aimed_ = device;
        OwnPort_ = own;
    }
    Bench_->Begin();
    return Host_->Exec(*this);
}

void ConsoleRun::BeginStationLoop() {
    Bench_ = std::make_unique<BenchLoop>(Host_->Link(), Settings_.ComNumber, std::nullopt, false,
                                         static_cast<BenchView&>(*this));
    BenchClock_ = std::chrono::steady_clock::now();
    Bench_->Begin();
}

bool ConsoleRun::Retarget() {
    if (!Follow_) {
        return false;
    }
    Follow_->Look(host::PresentPorts());
    const std::string target = Follow_->Target();
    if (target == Aimed_) {
        return false;
    }
    Aimed_ = target;
    Host_->Aim(Settings_.ComNumber, target);
    // The records say which device each unit was on; ports.conf is not changed.
    Settings_.Ports.Map(Settings_.ComNumber, target);
    return true;
}

void ConsoleRun::NotOpened() {
    if (Follow_) {
        Follow_->Refused(Aimed_);
    }
}

void ConsoleRun::FindAdapter() {
    const std::string device = Settings_.Device();
    Adapter_ = FindPort(Gate_ != nullptr ? Gate_->LastLook() : host::PresentPorts(), device,
                        host::Canonical(device));
}

bool ConsoleRun::Probing() const {
    return Bench_ && Bench_->Current() != BenchLoop::Phase::Programming;
}

void ConsoleRun::WaitingForUnit() {
    if (!Settings_.Json) {
        Console_.Line(Settings_.PortName, "waiting for a unit");
    }
}

bool ConsoleRun::StartUnit(int unit) {
    if (Gate_) {
        const std::optional<int> number = Gate_->StartUnit();
        if (!number) {
            return false; // --count reached over the station's ports, or no unit may start
        }
        unit = *number;
    }
    Finished_ = false;
    Reason_.clear();
    Started_ = std::chrono::system_clock::now();
    Clock_ = std::chrono::steady_clock::now();
    FindAdapter();
    try {
        Presenter_.Update();
    } catch (const std::exception&) {
        // Gone again between its answer and now: not a unit programmed.
        if (Gate_) {
            Gate_->UnitNotStarted();
        }
        return false;
    }
    if (!Settings_.Json) {
        // A unit that followed the socket to another adapter says which device it is on.
        const auto same = [](const PresentPort& a, const PresentPort& b) {
            return a.Device == b.Device && a.ById == b.ById && a.SerialNumber == b.SerialNumber;
        };
        const bool elsewhere = Follow_ && Aimed_ != Follow_->Own() &&
                               !(OwnPort_ && Adapter_ && same(*OwnPort_, *Adapter_));
        Console_.Line(Settings_.PortName, "unit " + std::to_string(unit) +
                                              (elsewhere ? " on " + Printable(Aimed_) : ""));
    }
    ShowProgress(std::string(StatusCaption(Presenter_.State().Phase)));
    return true;
}

void ConsoleRun::WaitingForRemoval() {
    // No unit comes after the station's last: nothing to make room for.
    if (!Settings_.Json && (!Gate_ || Gate_->MoreUnits())) {
        Console_.Line(Settings_.PortName, "remove the unit");
    }
}

void ConsoleRun::LoopEnded() {
    if (Gate_) {
        // The station sums up its ports.
        Host_->Quit(StopStatus_);
        return;
    }
    Host_->Quit(EndLoop(Console_, Settings_.Json, Bench_->Tally(), BenchClock_, StopStatus_));
}

void ConsoleRun::Received(std::size_t count) {
    if (Probing()) {
        Presenter_.Guarded([this, count] { Bench_->Received(count); });
        return;
    }
    Presenter_.Guarded(
        [this, count] { Presenter_.ReceivedData(static_cast<std::uint16_t>(count)); });
}

void ConsoleRun::LineLost(const std::string& message) {
    if (Probing()) {
        // A unit that goes is what the loop waits for: nothing to tell.
        Presenter_.Guarded([this] { Bench_->LineLost(); });
        return;
    }
    Presenter_.Guarded([this, &message] {
        Presenter_.DeviceGone(message);
        if (!Host_->Link().IsOpen()) {
            Report();
        }
    });
}

void ConsoleRun::Tick() {
    if (Probing() && Follow_ && Bench_->Current() == BenchLoop::Phase::Leaving) {
        // A port that appears while the unit goes counts as a new one too.
        Follow_->Look(host::PresentPorts());
    }
    if (Probing()) {
        Presenter_.Guarded([this] { Bench_->Tick(); });
        return;
    }
    Presenter_.Guarded([this] {
        Presenter_.Tick();
        Report();
    });
}

void ConsoleRun::Stopped(int stop) {
    if (Probing()) {
        if (Bench_->Current() != BenchLoop::Phase::Ended) {
            Bench_->Stop();
        }
        return;
    }
    if (Finished_) {
        return;
    }
    Finished_ = true;
    // Steps below the current one were accepted; the current one's value
    // may have reached the device, but it has not said OK to it.
    const int stage = Presenter_.State().Step;
    Presenter_.Guarded([this] { Presenter_.Stop(); });
    std::string when;
    if (stage < FirstCommandStep) {
        when = "before the first value was sent.";
    } else if (stage <= LastCommandStep) {
        when = "at step " + std::to_string(stage) + " of 3, before the device confirmed the " +
               std::string(ValueName(stage)) + ".";
    } else {
        when = "after the last value.";
    }
    ShowOutcome("Status: Stopped");
    const std::string reason =
        "stopped by " + host::StopName(stop) + ' ' + when + ' ' + std::string(KeptValues(stage));
    Console_.Error(Settings_.PortName + ": " + reason);
    Finish(ExitStopped + stop, OutcomeStopped, reason);
}

void ConsoleRun::Report() {
    if (Finished_) {
        return;
    }
    const RunState& state = Presenter_.State();
    const std::string caption(StatusCaption(state.Phase));
    const RunEnd end = EndOf(state, Host_->Link().IsOpen());
    if (end == RunEnd::Running) {
        const int stage = state.Step;
        if (stage < FirstCommandStep || stage > LastCommandStep) {
            return;
        }
        std::string text = "sent the " + std::string(ValueName(stage));
        if (stage != LastCommandStep) {
            text += " \"" + CodePageToUtf8(Settings_.Values[static_cast<std::size_t>(stage - 1)]) +
                    "\"";
        }
        if (state.Attempts > 1) {
            text = "no OK yet: " + text + " again";
        }
        ShowProgress(caption + ", " + text, stage);
        return;
    }

    // The port closed: the run is over.
    ShowOutcome(caption);
    if (end == RunEnd::Updated) {
        Finish(ExitOk, OutcomeUpdated, {});
        return;
    }
    std::string reason = Reason_;
    if (end == RunEnd::LineLost) {
        // Not closed by the run: nothing the link is known to do.
        reason = "the port closed during the run";
        Console_.Error(Settings_.PortName + ": " + reason);
    } else if (state.Failure->What != FailureReason::Kind::DeviceGone && !Reason_.empty()) {
        // A lost device was reported as it went.
        Console_.Error(Settings_.PortName + ": " + Reason_);
    }
    Finish(ExitFailed, OutcomeFailed, reason);
}

void ConsoleRun::ShowProgress(const std::string& text, int sentStep) {
    const RunState& state = Presenter_.State();
    if (!Settings_.Json) {
        Console_.Progress(Settings_.PortName, state.Progress, text);
    } else if (!Console_.IsQuiet()) {
        const RunRecord run = Record(Settings_, Started_, {}, {}, 0, Adapter_);
        Console::Out(ProgressEvent(run, state.Progress, StatusWord(state.Phase),
                                   sentStep > 0 ? std::string(ValueName(sentStep)) : std::string(),
                                   state.Attempts));
    }
}

void ConsoleRun::ShowOutcome(const std::string& text) {
    if (!Settings_.Json) {
        Console_.Outcome(Settings_.PortName, Presenter_.State().Progress, text);
    }
}

void ConsoleRun::Finish(int status, const std::string& outcome, const std::string& reason) {
    Finished_ = true;
    const RunState& state = Presenter_.State();
    RunRecord run = Record(Settings_, Started_, outcome, reason, status, Adapter_);
    run.Step = state.Progress;
    // The values of the steps before the run's last one were accepted; all
    // of them once it updated.
    const int stage = state.Phase == RunPhase::Updated ? LastCommandStep + 1 : state.Step;
    for (int step = FirstCommandStep; step <= LastCommandStep; ++step) {
        run.Accepted[static_cast<std::size_t>(step - 1)] = stage > step;
    }
    run.Seconds = SecondsSince(Clock_);
    const bool logged = Conclude(Settings_, Console_, run, Bench_ != nullptr);
    if (Bench_) {
        if (outcome == OutcomeStopped) {
            StopStatus_ = status;
        }
        const UnitEnd end = outcome == OutcomeUpdated   ? UnitEnd::Updated
                            : outcome == OutcomeStopped ? UnitEnd::Stopped
                                                        : UnitEnd::Failed;
        if (Gate_) {
            Gate_->UnitEnded(end, logged);
        }
        Bench_->UnitEnded(end, logged);
        return;
    }
    Host_->Quit(run.Exit);
}

std::string ConsoleRun::SettingValue(int step) const {
    if (step < FirstCommandStep || step > LastCommandStep) {
        throw std::out_of_range("no value for step " + std::to_string(step));
    }
    return Settings_.Values[static_cast<std::size_t>(step - 1)];
}

void ConsoleRun::Show(const RunState& state) {
    // The console prints at each tick what the state says (Report); the
    // colour, the button and the locked inputs have nothing to show here.
    Reason_ = StatusReason(state);
    if (!Reason_.empty() && state.Failure) {
        if (const std::string hint = Host_->AdapterHint(Settings_.ComNumber, *state.Failure);
            !hint.empty()) {
            Reason_ += '\n' + hint;
        }
    }
}

void ConsoleRun::SetValues([[maybe_unused]] const std::array<std::string, 3>& values) {
    // The values were fixed when the program started: no operator is picked here.
}

void ConsoleRun::ShowErrorBox(std::string_view message) {
    Console_.Error(std::string(message));
    Presenter_.ErrorClosed(); // printed: the next may follow at once
}

} // namespace zivive::cli
