#pragma once

// The programming run on a console: the same run as the window's, driven by
// the same serial adapter and a 500 ms timer of its own, with a view that
// prints each step instead of drawing it.

#include "ComPort.h"
#include "Console.h"
#include "PortMap.h"
#include "ProgrammingRun.h"

#include <QEventLoop>
#include <QObject>
#include <QString>

#include <array>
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
};

class ConsoleRun : public QObject, public RunView {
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

    // What the programming run reads and sets.
    int PortItemIndex() const override;
    std::string SettingValue(int step) const override;
    void SetStatusCaption(std::string_view caption) override;
    void SetStatusColour(StatusColour colour) override;
    void SetProgress(int position) override;
    void SetUpdateEnabled(bool enabled) override;
    void SetStatusReason(std::string_view reason) override;
    void SetInputsLocked(bool locked) override;
    void ShowError(std::string_view message) override;

  public slots:
    void ComPortTriggerAvail(zivive::ComPort* CP, quint16 Count);
    void ComPortDeviceLost(const QString& message);
    void Timer1Timer();
    // A stop signal arrived: stop sending, close the port, and say which
    // values the device accepted.
    void StopBySignal(int signal);

  private:
    // Runs `handler`; an error that leaves it is printed and the run goes on,
    // as the window's error box lets it.
    template <typename Handler> void Guarded(Handler&& handler) noexcept;
    // Prints what the tick did; ends the run when the port closed.
    void Report();
    void Finish(int status);

    RunSettings Settings_;
    Console& Console_;
    QEventLoop Loop_;
    QString Caption_;
    QString Reason_;
    int Progress_ = 0;
    bool ErrorShown_ = false;
    bool Finished_ = false;
    ProgrammingRun Run;
};

} // namespace zivive::cli
