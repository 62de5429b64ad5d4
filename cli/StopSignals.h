#pragma once

// SIGINT, SIGTERM and SIGHUP during a run: the signal handler only writes the
// signal's number into a pipe, and the event loop reads it there and reports
// it as the Stopped signal, so that the run is ended by ordinary code (the
// port closed, what the device holds said) and not inside the handler.

#include <QObject>

#include <array>
#include <csignal>

class QSocketNotifier;

namespace zivive::cli {

class StopSignals : public QObject {
    Q_OBJECT

  public:
    // Catches the stop signals until destroyed; one object at a time. A
    // signal that was ignored when the program started (nohup, a background
    // job of a script) stays ignored.
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    static constexpr std::array<int, 3> Caught = {SIGINT, SIGTERM, SIGHUP};

  signals:
    // One of the caught signals arrived; once, for the first one.
    void Stopped(int signal);

  private:
    void Drain();

    std::array<int, 2> Pipe_{-1, -1};
    QSocketNotifier* Notifier_ = nullptr;
    std::array<struct sigaction, Caught.size()> Previous_{};
    std::array<bool, Caught.size()> Installed_{};
    bool Reported_ = false;
};

// "SIGINT", "SIGTERM" or "SIGHUP"; "a signal" for any other.
const char* SignalName(int signal);

} // namespace zivive::cli
