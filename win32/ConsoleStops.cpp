#include "ConsoleStops.h"

#include <mutex>

namespace zivive::win32 {

namespace {

// Shared by the handler's thread and the program's; guarded by Mutex.
struct State {
    std::mutex Mutex;
    // The catcher, and the first stop it was told of.
    HWND Window = nullptr;
    UINT Message = 0;
    int First = 0;
    DWORD FirstEvent = 0;
    // The console input whose echo is off, and its mode before.
    HANDLE Input = nullptr;
    DWORD SavedMode = 0;
    bool EchoChanged = false;
    // What a closing waits for, and how long.
    HANDLE Ended = nullptr;
    DWORD WaitMs = CloseWaitMs;
};

State Stops;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    return HandleConsoleEvent(event);
}

} // namespace

int StopNumber(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return StopInterrupt;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return StopHangUp;
    default:
        return 0;
    }
}

std::string StopEventName(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
        return "Ctrl-C";
    case CTRL_BREAK_EVENT:
        return "Ctrl-Break";
    case CTRL_CLOSE_EVENT:
        return "the console closing";
    case CTRL_LOGOFF_EVENT:
        return "the user logging off";
    case CTRL_SHUTDOWN_EVENT:
        return "the system shutting down";
    default:
        return "a console event";
    }
}

void InstallConsoleStops() {
    {
        const std::lock_guard lock(Stops.Mutex);
        if (Stops.Ended == nullptr) {
            HANDLE thread = nullptr;
            if (::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(),
                                  ::GetCurrentProcess(), &thread, SYNCHRONIZE, FALSE, 0)) {
                Stops.Ended = thread;
            }
        }
    }
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void SetCloseWait(HANDLE ended, DWORD waitMs) {
    const std::lock_guard lock(Stops.Mutex);
    Stops.Ended = ended;
    Stops.WaitMs = waitMs;
}

BOOL HandleConsoleEvent(DWORD event) {
    const int number = StopNumber(event);
    if (number == 0) {
        return FALSE;
    }
    std::unique_lock lock(Stops.Mutex);
    if (Stops.Window != nullptr) {
        if (Stops.First == 0) {
            Stops.First = number;
            Stops.FirstEvent = event;
            ::PostMessageW(Stops.Window, Stops.Message, static_cast<WPARAM>(number), 0);
        }
        const HANDLE ended = Stops.Ended;
        const DWORD waitMs = Stops.WaitMs;
        lock.unlock();
        // Returning from a closing ends the process: the run gets the time
        // to close the port and say what the device kept, and the process
        // then ends by itself with the run's status.
        if (number == StopHangUp && ended != nullptr) {
            ::WaitForSingleObject(ended, waitMs);
        }
        return TRUE;
    }
    if (Stops.EchoChanged) {
        ::SetConsoleMode(Stops.Input, Stops.SavedMode);
        Stops.EchoChanged = false;
    }
    lock.unlock();
    ::ExitProcess(static_cast<UINT>(128 + number));
}

std::string StopName(int number) {
    {
        const std::lock_guard lock(Stops.Mutex);
        if (Stops.First == number) {
            return StopEventName(Stops.FirstEvent);
        }
    }
    switch (number) {
    case StopInterrupt:
        return StopEventName(CTRL_C_EVENT);
    case StopHangUp:
        return StopEventName(CTRL_CLOSE_EVENT);
    default:
        return "a stop request";
    }
}

StopCatcher::StopCatcher(HWND window, UINT message) {
    const std::lock_guard lock(Stops.Mutex);
    Stops.Window = window;
    Stops.Message = message;
    Stops.First = 0;
    Stops.FirstEvent = 0;
}

StopCatcher::~StopCatcher() {
    const std::lock_guard lock(Stops.Mutex);
    Stops.Window = nullptr;
}

EchoOff::EchoOff(HANDLE input) {
    DWORD mode = 0;
    if (!::GetConsoleMode(input, &mode)) {
        Error_ = ::GetLastError();
        return;
    }
    const std::lock_guard lock(Stops.Mutex);
    // Kept before the change, so that a stop in between still puts it back.
    Stops.Input = input;
    Stops.SavedMode = mode;
    Stops.EchoChanged = true;
    const DWORD quiet = (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT;
    if (!::SetConsoleMode(input, quiet)) {
        Error_ = ::GetLastError();
        Stops.EchoChanged = false;
    }
}

EchoOff::~EchoOff() {
    const std::lock_guard lock(Stops.Mutex);
    if (Stops.EchoChanged) {
        ::SetConsoleMode(Stops.Input, Stops.SavedMode);
        Stops.EchoChanged = false;
    }
}

} // namespace zivive::win32
