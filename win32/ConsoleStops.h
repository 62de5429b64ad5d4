#pragma once

// The console's stop events for zivive-cli, as the signals are on POSIX
// systems: Ctrl-C and Ctrl-Break stand for SIGINT (2), the console closing,
// the user logging off and the system shutting down for SIGHUP (1); a run
// stopped by one exits with 128 plus its number.
//
// The system calls the handler on a thread of its own. While a run catches
// stops (StopCatcher), the handler posts the first stop to the run's window,
// and the run ends by ordinary code: the port closed, what the device kept
// said. A closing is different: Windows ends the process as soon as the
// handler returns, so for one the handler waits, at most CloseWaitMs, until
// the process has ended by itself. Without a catcher the handler ends the
// process at once with 128 plus the number, after putting back the echo of
// the console's input when the password prompt turned it off.
//
// Ctrl-C that the process inherited as ignored (a parent's
// SetConsoleCtrlHandler(NULL, TRUE), or CREATE_NEW_PROCESS_GROUP) never
// reaches the handler: it stays ignored.

#include <windows.h>

#include <string>

namespace zivive::win32 {

// The numbers of the signals the events stand for.
inline constexpr int StopInterrupt = 2; // SIGINT
inline constexpr int StopHangUp = 1;    // SIGHUP

// How long a closing waits for the run to end and the process with it. The
// system allows about 5 s after a closing before it ends the process itself.
inline constexpr DWORD CloseWaitMs = 4000;

// The signal's number for console event `event` (CTRL_C_EVENT, ...); 0 for
// an event that is no stop.
int StopNumber(DWORD event);

// The event as messages name it: "Ctrl-C", "Ctrl-Break", "the console
// closing", "the user logging off", "the system shutting down".
std::string StopEventName(DWORD event);

// Installs the handler for the rest of the process. The calling thread is
// taken for the main thread: a closing waits for its end, which is the
// process's end.
void InstallConsoleStops();

// What the handler does with `event`; the system's handler calls it.
BOOL HandleConsoleEvent(DWORD event);

// For tests: a closing waits for `ended` (not owned) instead of the main
// thread, at most `waitMs`.
void SetCloseWait(HANDLE ended, DWORD waitMs);

// How messages name stop `number`: the event that was caught first when it
// had this number, else Ctrl-C for SIGINT's number and the console closing
// for SIGHUP's.
std::string StopName(int number);

// While it lives, the first stop is posted to `window` as `message`, its
// number in wParam; later ones are let go. One at a time.
class StopCatcher {
  public:
    StopCatcher(HWND window, UINT message);
    ~StopCatcher();
    StopCatcher(const StopCatcher&) = delete;
    StopCatcher& operator=(const StopCatcher&) = delete;
};

// Turns the echo of the console's input `input` off for its lifetime, and
// keeps its mode for the handler to put back when a stop ends the process
// meanwhile. Line input and Ctrl-C processing are on while it lives.
class EchoOff {
  public:
    explicit EchoOff(HANDLE input);
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    // 0 when echo is off; else the system's error code.
    DWORD Error() const { return Error_; }

  private:
    DWORD Error_ = 0;
};

} // namespace zivive::win32
