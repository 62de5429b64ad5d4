#pragma once

// "zivive-cli program --port any --repeat": every unit that appears on any
// serial port while the station runs, several at once (see StationPlan for
// which ports it takes). Each port taken gets the --repeat loop of its own
// (BenchLoop) and the run of ConsoleRun for each unit, on a link of the
// station's event loop with its own tick and its own port lock. The summary
// at the end is over all ports.

#include "ConsoleRun.h"
#include "Host.h"
#include "StationPlan.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zivive::cli {

class Station : private host::StationEvents {
  public:
    Station(RunSettings settings, Console& console, std::unique_ptr<host::StationHost> host,
            std::optional<int> count, bool stopOnFailure);
    ~Station() override;
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Runs until --count units are done, until the runs on after a failure
    // (--stop-on-failure) or a stop have ended. The exit status is that of
    // --repeat: ExitStopped plus the stop's number when a stop ended a unit's
    // run, else ExitFailed when a unit failed, else ExitNotLogged when a
    // unit's line was not written, else ExitOk.
    int Exec();

  private:
    class Port;

    void Scan() override;
    void Tick(host::LinkId link) override;
    void Received(host::LinkId link, std::size_t count) override;
    void LineLost(host::LinkId link, const std::string& message) override;
    void Stopped(int stop) override;

    Port* Find(host::LinkId link);
    void Take(const PresentPort& port);
    // Ends the station once its plan is over.
    void CheckOver();

    RunSettings Settings_;
    Console& Console_;
    std::unique_ptr<host::StationHost> Host_;
    StationPlan Plan_;
    // The ports present at the latest look.
    std::vector<PresentPort> Present_;
    std::vector<std::unique_ptr<Port>> Ports_;
    std::chrono::steady_clock::time_point Clock_;
    int StopStatus_ = 0;
    bool Over_ = false;
};

} // namespace zivive::cli
