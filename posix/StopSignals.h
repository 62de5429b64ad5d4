#pragma once

// SIGINT, SIGTERM and SIGHUP during a run: the signal handler only writes the
// signal's number into a pipe, and the event loop waits on its read end and
// drains it there, so that the run is ended by ordinary code (the port
// closed, what the device holds said) and not inside the handler.

#include <array>
#include <csignal>
#include <optional>

namespace zivive::posix {

class StopSignals {
  public:
    // Catches the stop signals until destroyed; one object at a time. A
    // signal that was ignored when the program started (nohup, a background
    // job of a script) stays ignored.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    static constexpr std::array<int, 3> Caught = {SIGINT, SIGTERM, SIGHUP};

    // The descriptor to wait on for input; -1 when the pipe could not be made.
    int Fd() const { return Pipe_[0]; }
    // Empties the pipe. The first signal written into it, once: nothing
    // after it has been reported, and nothing when the pipe is empty.
    std::optional<int> Drain();

  private:
    std::array<int, 2> Pipe_{-1, -1};
    std::array<struct sigaction, Caught.size()> Previous_{};
    std::array<bool, Caught.size()> Installed_{};
    bool Reported_ = false;
};

} // namespace zivive::posix
