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

// The status line's word: "Programming" for "Status: Programming".
QString StatusWord(const QString& caption) {
    static const QString prefix = FromUtf8(StatusIdle) + u' ';
    return caption.startsWith(prefix) ? caption.mid(prefix.size()) : caption;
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
      Settings_(std::move(settings)), Console_(console), Run(*ComPort, *this) {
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
    ComPort->SetOpen(false);
}

int ConsoleRun::Exec() {
    // Caught from before the port opens: a stop never leaves it held.
    auto* stops = new StopSignals(this);
    connect(stops, &StopSignals::Stopped, this, &ConsoleRun::StopBySignal);
    Started_ = QDateTime::currentDateTime();
    Clock_.start();
    try {
        Run.Start();
    } catch (const std::exception& e) {
        return ReportUnavailable(Settings_, Console_, QString::fromUtf8(e.what()), Started_);
    }
    ShowProgress(Caption_);
    Timer1->start();
    return Loop_.exec();
}

template <typename Handler> void ConsoleRun::Guarded(Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& e) {
        Console_.Error(QString::fromUtf8(e.what()));
    } catch (...) {
        Console_.Error(QStringLiteral("An unexpected error occurred."));
    }
}

void ConsoleRun::ComPortTriggerAvail([[maybe_unused]] zivive::ComPort* CP, quint16 Count) {
    Guarded([this, Count] { Run.ReceivedData(Count); });
}

void ConsoleRun::ComPortDeviceLost(const QString& message) {
    Guarded([this, &message] {
        Run.DeviceGone(message.toStdString());
        if (!ComPort->IsOpen()) {
            Report();
        }
    });
}

void ConsoleRun::Timer1Timer() {
    Guarded([this] {
        Run.Tick();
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
    const int stage = Run.Stage();
    Guarded([this] { Run.Stop(); });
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
    const int stage = Run.Stage();
    if (ComPort->IsOpen()) {
        if (stage < FirstCommandStep || stage > LastCommandStep) {
            return;
        }
        QString text = QStringLiteral("sent the ") + FromUtf8(ValueName(stage));
        if (stage != LastCommandStep) {
            text += QStringLiteral(" \"%1\"").arg(FromCodePage(Settings_.Values[stage - 1]));
        }
        if (Run.Attempts() > 1) {
            text = QStringLiteral("no OK yet: ") + text + QStringLiteral(" again");
        }
        ShowProgress(Caption_ + QStringLiteral(", ") + text, stage);
        return;
    }

    // The port closed: the run is over.
    ShowOutcome(Caption_);
    if (Caption_ == FromUtf8(StatusUpdated)) {
        Finish(ExitOk, OutcomeUpdated, QString());
        return;
    }
    QString reason = Reason_;
    if (Caption_ != FromUtf8(StatusFailed)) {
        // Not closed by the run: nothing the adapter is known to do.
        reason = QStringLiteral("the port closed during the run");
        Console_.Error(Settings_.PortName + QStringLiteral(": ") + reason);
    } else if (!ErrorShown_ && !Reason_.isEmpty()) {
        Console_.Error(QStringLiteral("%1: %2").arg(Settings_.PortName, Reason_));
    }
    Finish(ExitFailed, OutcomeFailed, reason);
}

void ConsoleRun::ShowProgress(const QString& text, int sentStep) {
    if (!Settings_.Json) {
        Console_.Progress(Settings_.PortName, Progress_, text);
    } else if (!Console_.IsQuiet()) {
        const RunRecord run = Record(Settings_, Started_, {}, {}, 0);
        Console::Out(ProgressEvent(run, Progress_, StatusWord(Caption_),
                                   sentStep > 0 ? FromUtf8(ValueName(sentStep)) : QString(),
                                   Run.Attempts()));
    }
}

void ConsoleRun::ShowOutcome(const QString& text) {
    if (!Settings_.Json) {
        Console_.Outcome(Settings_.PortName, Progress_, text);
    }
}

void ConsoleRun::Finish(int status, const QString& outcome, const QString& reason) {
    Finished_ = true;
    Timer1->stop();
    RunRecord run = Record(Settings_, Started_, outcome, reason, status);
    run.Step = Progress_;
    // The values of the steps before the run's last one were accepted; all
    // of them once it updated.
    const int stage = outcome == OutcomeUpdated ? LastCommandStep + 1 : Run.Stage();
    for (int step = FirstCommandStep; step <= LastCommandStep; ++step) {
        run.Accepted[static_cast<std::size_t>(step - 1)] = stage > step;
    }
    run.Seconds = static_cast<double>(Clock_.nsecsElapsed()) / 1e9;
    Conclude(Settings_, Console_, run);
    Loop_.exit(status);
}

int ConsoleRun::PortItemIndex() const {
    return Settings_.ComNumber - 1;
}

std::string ConsoleRun::SettingValue(int step) const {
    if (step < FirstCommandStep || step > LastCommandStep) {
        throw std::out_of_range("no value for step " + std::to_string(step));
    }
    return Settings_.Values[static_cast<std::size_t>(step - 1)];
}

void ConsoleRun::SetStatusCaption(std::string_view caption) {
    Caption_ = FromUtf8(caption);
}

void ConsoleRun::SetStatusColour([[maybe_unused]] StatusColour colour) {
    // The caption says it all: "Updated" or "Failed".
}

void ConsoleRun::SetProgress(int position) {
    Progress_ = position;
}

void ConsoleRun::SetUpdateEnabled([[maybe_unused]] bool enabled) {
    // Nothing to press: the run ends the program.
}

void ConsoleRun::SetStatusReason(std::string_view reason) {
    Reason_ = FromUtf8(reason);
    if (!Reason_.isEmpty() && Run.Failure()) {
        if (const QString hint = ComPort->AdapterHint(*Run.Failure()); !hint.isEmpty()) {
            Reason_ += u'\n' + hint;
        }
    }
}

void ConsoleRun::SetInputsLocked([[maybe_unused]] bool locked) {
    // The values were fixed when the program started.
}

void ConsoleRun::ShowError(std::string_view message) {
    ErrorShown_ = true;
    Console_.Error(FromUtf8(message));
}

} // namespace zivive::cli
