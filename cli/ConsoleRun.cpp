#include "ConsoleRun.h"

#include "CommandLine.h"
#include "Commands.h"
#include "JsonEvents.h"
#include "QtText.h"
#include "Secrets.h"
#include "StopSignals.h"

#include <QTimer>

#include <stdexcept>

namespace zivive::cli {

namespace {

// The status as a JSON event names it.
QString StatusWord(RunPhase phase) {
    switch (phase) {
    case RunPhase::Idle:
        break;
    case RunPhase::Programming:
        return QStringLiteral("Programming");
    case RunPhase::Updated:
        return QStringLiteral("Updated");
    case RunPhase::Failed:
        return QStringLiteral("Failed");
    }
    return QStringLiteral("Idle");
}

// The record of a run on `settings` begun at `started`, ended as `outcome`.
RunRecord Record(const RunSettings& settings, const QDateTime& started, const QString& outcome,
                 const QString& reason, int exit) {
    RunRecord run;
    run.Started = started;
    run.Port = settings.Entry();
    run.Device = settings.Device();
    run.Operator = settings.Operator;
    run.Server = FromCodePage(settings.Values[0]);
    run.User = FromCodePage(settings.Values[1]);
    run.PasswordSet = !settings.Values[2].empty();
    run.Outcome = outcome;
    run.Reason = reason;
    run.Exit = exit;
    return run;
}

// What is left of a run once it ended: its outcome event, its log line.
void Conclude(const RunSettings& settings, Console& console, const RunRecord& run) {
    if (settings.Json) {
        Console::Out(OutcomeEvent(run));
    }
    if (settings.Log) {
        if (const auto error = settings.Log->Append(run)) {
            console.Warning(*error);
        }
    }
}

} // namespace

RunSettings::~RunSettings() {
    Wipe(Values[2]);
}

QString RunSettings::Entry() const {
    return DirectPath ? Device() : QStringLiteral("Com%1").arg(ComNumber);
}

QString RunSettings::Device() const {
    return QString::fromStdString(Ports.Device(ComNumber));
}

int ReportUnavailable(const RunSettings& settings, Console& console, const QString& message,
                      const QDateTime& started) {
    console.Error(message);
    RunRecord run = Record(settings, started, OutcomeUnavailable, message, ExitPortUnavailable);
    run.Seconds = static_cast<double>(started.msecsTo(QDateTime::currentDateTime())) / 1000.;
    Conclude(settings, console, run);
    return ExitPortUnavailable;
}

ConsoleRun::ConsoleRun(RunSettings settings, Console& console, QObject* parent)
    : QObject(parent), ComPort(new zivive::ComPort(settings.Ports, this)), Timer1(new QTimer(this)),
      Settings_(std::move(settings)), Console_(console), Presenter_({}, *ComPort, *this) {
    Presenter_.ChoosePort(Settings_.ComNumber);
    connect(ComPort, &zivive::ComPort::TriggerAvail, this, &ConsoleRun::ComPortTriggerAvail);
    connect(ComPort, &zivive::ComPort::DeviceLost, this, &ConsoleRun::ComPortDeviceLost);
    connect(Timer1, &QTimer::timeout, this, &ConsoleRun::Timer1Timer);
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(TickMs);
    // The adapter speaks to a console user, who may have named the device itself.
    ComPort->SetWording({Settings_.DirectPath, "run the command again"});
}

ConsoleRun::~ConsoleRun() {
    Timer1->stop();
    ComPort->disconnect(this);
    ComPort->Close();
}

int ConsoleRun::Exec() {
    // Caught from before the port opens: a stop never leaves it held.
    auto* stops = new StopSignals(this);
    connect(stops, &StopSignals::Stopped, this, &ConsoleRun::StopBySignal);
    Started_ = QDateTime::currentDateTime();
    Clock_.start();
    try {
        Presenter_.Update();
    } catch (const std::exception& e) {
        return ReportUnavailable(Settings_, Console_, QString::fromUtf8(e.what()), Started_);
    }
    ShowProgress(FromUtf8(StatusCaption(Presenter_.State().Phase)));
    Timer1->start();
    return Loop_.exec();
}

void ConsoleRun::ComPortTriggerAvail([[maybe_unused]] zivive::ComPort* CP, quint16 Count) {
    Presenter_.Guarded([this, Count] { Presenter_.ReceivedData(Count); });
}

void ConsoleRun::ComPortDeviceLost(const QString& message) {
    Presenter_.Guarded([this, &message] {
        Presenter_.DeviceGone(message.toStdString());
        if (!ComPort->IsOpen()) {
            Report();
        }
    });
}

void ConsoleRun::Timer1Timer() {
    Presenter_.Guarded([this] {
        Presenter_.Tick();
        Report();
    });
}

void ConsoleRun::StopBySignal(int signal) {
    if (Finished_) {
        return;
    }
    Finished_ = true;
    Timer1->stop();
    // Steps below the current one were accepted; the current one's value
    // may have reached the device, but it has not said OK to it.
    const int stage = Presenter_.State().Step;
    Presenter_.Guarded([this] { Presenter_.Stop(); });
    QString when;
    if (stage < FirstCommandStep) {
        when = QStringLiteral("before the first value was sent.");
    } else if (stage <= LastCommandStep) {
        when = QStringLiteral("at step %1 of 3, before the device confirmed the %2.")
                   .arg(stage)
                   .arg(FromUtf8(ValueName(stage)));
    } else {
        when = QStringLiteral("after the last value.");
    }
    ShowOutcome(QStringLiteral("Status: Stopped"));
    const QString reason =
        QStringLiteral("stopped by %1 %2 %3")
            .arg(QString::fromLatin1(SignalName(signal)), when, FromUtf8(KeptValues(stage)));
    Console_.Error(Settings_.PortName + QStringLiteral(": ") + reason);
    Finish(ExitStopped + signal, OutcomeStopped, reason);
}

void ConsoleRun::Report() {
    if (Finished_) {
        return;
    }
    const RunState& state = Presenter_.State();
    const QString caption = FromUtf8(StatusCaption(state.Phase));
    const RunEnd end = EndOf(state, ComPort->IsOpen());
    if (end == RunEnd::Running) {
        const int stage = state.Step;
        if (stage < FirstCommandStep || stage > LastCommandStep) {
            return;
        }
        QString text = QStringLiteral("sent the ") + FromUtf8(ValueName(stage));
        if (stage != LastCommandStep) {
            text += QStringLiteral(" \"%1\"").arg(FromCodePage(Settings_.Values[stage - 1]));
        }
        if (state.Attempts > 1) {
            text = QStringLiteral("no OK yet: ") + text + QStringLiteral(" again");
        }
        ShowProgress(caption + QStringLiteral(", ") + text, stage);
        return;
    }

    // The port closed: the run is over.
    ShowOutcome(caption);
    if (end == RunEnd::Updated) {
        Finish(ExitOk, OutcomeUpdated, QString());
        return;
    }
    QString reason = Reason_;
    if (end == RunEnd::LineLost) {
        // Not closed by the run: nothing the adapter is known to do.
        reason = QStringLiteral("the port closed during the run");
        Console_.Error(Settings_.PortName + QStringLiteral(": ") + reason);
    } else if (state.Failure->What != FailureReason::Kind::DeviceGone && !Reason_.isEmpty()) {
        // A lost device was reported as it went.
        Console_.Error(QStringLiteral("%1: %2").arg(Settings_.PortName, Reason_));
    }
    Finish(ExitFailed, OutcomeFailed, reason);
}

void ConsoleRun::ShowProgress(const QString& text, int sentStep) {
    const RunState& state = Presenter_.State();
    if (!Settings_.Json) {
        Console_.Progress(Settings_.PortName, state.Progress, text);
    } else if (!Console_.IsQuiet()) {
        const RunRecord run = Record(Settings_, Started_, {}, {}, 0);
        Console::Out(ProgressEvent(run, state.Progress, StatusWord(state.Phase),
                                   sentStep > 0 ? FromUtf8(ValueName(sentStep)) : QString(),
                                   state.Attempts));
    }
}

void ConsoleRun::ShowOutcome(const QString& text) {
    if (!Settings_.Json) {
        Console_.Outcome(Settings_.PortName, Presenter_.State().Progress, text);
    }
}

void ConsoleRun::Finish(int status, const QString& outcome, const QString& reason) {
    Finished_ = true;
    Timer1->stop();
    const RunState& state = Presenter_.State();
    RunRecord run = Record(Settings_, Started_, outcome, reason, status);
    run.Step = state.Progress;
    // The values of the steps before the run's last one were accepted; all
    // of them once it updated.
    const int stage = state.Phase == RunPhase::Updated ? LastCommandStep + 1 : state.Step;
    for (int step = FirstCommandStep; step <= LastCommandStep; ++step) {
        run.Accepted[static_cast<std::size_t>(step - 1)] = stage > step;
    }
    run.Seconds = static_cast<double>(Clock_.nsecsElapsed()) / 1e9;
    Conclude(Settings_, Console_, run);
    Loop_.exit(status);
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
    Reason_ = FromUtf8(StatusReason(state));
    if (!Reason_.isEmpty() && state.Failure) {
        if (const QString hint = ComPort->AdapterHint(ComPort->ComNumber(), *state.Failure);
            !hint.isEmpty()) {
            Reason_ += u'\n' + hint;
        }
    }
}

void ConsoleRun::SetValues([[maybe_unused]] const std::array<std::string, 3>& values) {
    // The values were fixed when the program started: no operator is picked here.
}

void ConsoleRun::ShowErrorBox(std::string_view message) {
    Console_.Error(FromUtf8(message));
    Presenter_.ErrorClosed(); // printed: the next may follow at once
}

} // namespace zivive::cli
