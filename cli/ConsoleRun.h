#pragma once

// The programming run on a console: the same run as the window's, driven by
// the same serial adapter and a 500 ms timer of its own, with a view that
// prints each step instead of drawing it: as text, or as JSON events. How it
// ended may also go to a run log.

#include "ComPort.h"
#include "Console.h"
#include "FormPresenter.h"
#include "PortMap.h"
#include "ProgrammingRun.h"
#include "RunLog.h"
#include "RunRecord.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>

#include <array>
#include <memory>
#include <string>
#include <string_view>

class QTimer;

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
    QString PortName;
    bool DirectPath = false;
    // APN server, user name and password as bytes in the device's code page.
    std::array<std::string, 3> Values;
    // The operator the values came from (--operator); empty when none.
    QString Operator;
    // Progress and outcome as JSON events (--json).
    bool Json = false;
    // Where the run's line goes (--log); none when not given.
    std::unique_ptr<RunLog> Log;

    // The port as the outcome and the log name it: "Com5", or the device path given.
    QString Entry() const;
    // The device the port opens.
    QString Device() const;
};

// The outcome of a run whose port cannot be opened (`message` tells why),
// started at `started`: printed, as an event when asked, and logged.
// Returns ExitPortUnavailable.
int ReportUnavailable(const RunSettings& settings, Console& console, const QString& message,
                      const QDateTime& started);

class ConsoleRun : public QObject, public FormView {
    Q_OBJECT

  public:
    ConsoleRun(RunSettings settings, Console& console, QObject* parent = nullptr);
    ~ConsoleRun() override;

    // Opens the port and runs until "Updated" or "Failed", or until SIGINT,
    // SIGTERM or SIGHUP stops it. Returns the exit status: ExitOk, ExitFailed
    // (why is printed on standard error), ExitPortUnavailable when the port
    // cannot be opened, or ExitStopped plus the signal's number.
    int Exec();

    // The adapter and the timer, as the window has them.
    zivive::ComPort* ComPort = nullptr;
    QTimer* Timer1 = nullptr;

    // What the presenter reads and has shown.
    std::string SettingValue(int step) const override;
    void Show(const RunState& state) override;
    void SetValues(const std::array<std::string, 3>& values) override;
    void ShowErrorBox(std::string_view message) override;

  public slots:
    void ComPortTriggerAvail(zivive::ComPort* CP, quint16 Count);
    void ComPortDeviceLost(const QString& message);
    void Timer1Timer();
    // A stop signal arrived: stop sending, close the port, and say which
    // values the device accepted.
    void StopBySignal(int signal);

  private:
    // Prints what the tick did; ends the run when the port closed.
    void Report();
    // The state of the run, with what this tick sent, if anything.
    void ShowProgress(const QString& text, int sentStep = 0);
    // The run ended as `outcome`: the text outcome line, unless events are asked for.
    void ShowOutcome(const QString& text);
    // Ends the run with `status`: the outcome event and the log line, then out of the loop.
    void Finish(int status, const QString& outcome, const QString& reason);

    RunSettings Settings_;
    Console& Console_;
    QEventLoop Loop_;
    QDateTime Started_;
    QElapsedTimer Clock_;
    // Why the run failed, in words, with the advice for an unmapped adapter.
    QString Reason_;
    bool Finished_ = false;
    // The run, on the port of the settings; an error that leaves a handler
    // is printed and the run goes on, as the window's error box lets it.
    FormPresenter Presenter_;
};

} // namespace zivive::cli
