#pragma once

// Signals handled by ordinary code: the signal handler only writes the
// signal's number into a pipe, and the code waits on its read end and drains
// it there. StopSignals are SIGINT, SIGTERM and SIGHUP during a run, so that
// the run is ended by ordinary code (the port closed, what the device holds
// said) and not inside the handler; the password prompt catches a stop of
// the job and the continue after it the same way (CliHost.cpp).

#include <array>
#include <csignal>
#include <optional>
#include <span>
#include <vector>

namespace zivive::posix {

class SignalPipe {
  public:
    // Catches `signals` until destroyed; a signal is caught by one object at
    // a time. A signal that was ignored when the object was made (nohup, a
    // background job of a script) stays ignored. Without the pipe no signal
    // is caught: each keeps its action.
    explicit SignalPipe(std::span<const int> signals);
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // The descriptor to wait on for input; -1 when the pipe could not be
    // made, and Error() the system's error.
    int Fd() const { return Pipe_[0]; }
    int Error() const { return Error_; }
    // Whether a signal's number waits in the pipe.
    bool Pending() const;
    // Empties the pipe: the numbers it held, in the order the signals came.
    std::vector<int> Drain();
    // The default action of `signal`, one that came through the pipe, once;
    // then it is caught again. For a stop (SIGTSTP) the program stops here
    // until it is continued.
    void TakeDefault(int signal);

  private:
    struct Caught {
        int Signal = 0;
        bool Installed = false;
        struct sigaction Previous {};
    };
    std::vector<Caught> Caught_;
    struct sigaction Action_ {};
    std::array<int, 2> Pipe_{-1, -1};
    int Error_ = 0;
};

class StopSignals {
  public:
    // Catches the stop signals until destroyed; one object at a time.
    StopSignals() : Pipe_(Caught) {}

    static constexpr std::array<int, 3> Caught = {SIGINT, SIGTERM, SIGHUP};

    // The descriptor to wait on for input; -1 when the pipe could not be made.
    int Fd() const { return Pipe_.Fd(); }
    // Empties the pipe. The first signal written into it, once: nothing
    // after it has been reported, and nothing when the pipe is empty.
    std::optional<int> Drain();

  private:
    SignalPipe Pipe_;
    bool Reported_ = false;
};

} // namespace zivive::posix
