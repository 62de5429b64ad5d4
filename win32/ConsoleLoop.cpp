// zivive-cli's run on Windows: a message-only window receives what the serial
// link (win32::ComPort), the tick (win32::Tick) and the console's stop events
// (ConsoleStops) post to it, and hands each to the run, one at a time on the
// program's own thread.

#include "Host.h"

#include "ComPort.h"
#include "ConsoleStops.h"
#include "Tick.h"

#include <windows.h>

#include <exception>
#include <stdexcept>

namespace zivive::cli::host {

namespace {

// Posted by the tick and by the console's stop handler (wParam: the stop's number).
constexpr UINT WM_LOOP_TICK = WM_APP + 3;
constexpr UINT WM_LOOP_STOP = WM_APP + 4;

constexpr wchar_t ClassName[] = L"ZiviveCliLoop";

class ConsoleLoop final : public RunHost {
  public:
    ConsoleLoop(PortMap ports, PortWording wording);
    ~ConsoleLoop() override;
    ConsoleLoop(const ConsoleLoop&) = delete;
    ConsoleLoop& operator=(const ConsoleLoop&) = delete;

    SerialLink& Link() override { return *Port_; }
    std::string AdapterHint(int number, const FailureReason& failure) const override {
        return zivive::AdapterHint(failure, number, Ports_, PresentPorts(), Wording_);
    }
    void CatchStops() override {
        if (!Catcher_) {
            Catcher_ = std::make_unique<win32::StopCatcher>(Window_, WM_LOOP_STOP);
        }
    }
    int Exec(RunEvents& events) override;
    void Quit(int status) override {
        Quit_ = true;
        Status_ = status;
    }

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // True when `message` is one of the loop's.
    bool Handle(UINT message, WPARAM wParam);
    // Takes the ticks that are waiting: ticks that queued up while the run
    // was busy count once.
    void DropQueuedTicks();

    PortMap Ports_;
    PortWording Wording_;
    HWND Window_ = nullptr;
    std::unique_ptr<win32::ComPort> Port_;
    std::unique_ptr<win32::StopCatcher> Catcher_;
    RunEvents* Events_ = nullptr;
    // An exception from the run, carried past the system's code that called the window.
    std::exception_ptr Failure_;
    bool Quit_ = false;
    int Status_ = 0;
};

ConsoleLoop::ConsoleLoop(PortMap ports, PortWording wording)
    : Ports_(std::move(ports)), Wording_(std::move(wording)) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = ClassName;
    if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw std::runtime_error("The run's window class cannot be registered (error " +
                                 std::to_string(::GetLastError()) + ").");
    }
    Window_ =
        ::CreateWindowExW(0, ClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
    if (Window_ == nullptr) {
        throw std::runtime_error("The run's window cannot be created (error " +
                                 std::to_string(::GetLastError()) + ").");
    }
    Port_ = std::make_unique<win32::ComPort>(Window_);
    Port_->SetWording(Wording_);
}

ConsoleLoop::~ConsoleLoop() {
    Catcher_.reset();
    Port_.reset(); // closes the line: nothing posts to the window after this
    ::DestroyWindow(Window_);
}

LRESULT CALLBACK ConsoleLoop::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* loop = reinterpret_cast<ConsoleLoop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (loop != nullptr && loop->Events_ != nullptr && !loop->Failure_) {
        try {
            if (loop->Handle(message, wParam)) {
                return 0;
            }
        } catch (...) {
            loop->Failure_ = std::current_exception();
            return 0;
        }
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

bool ConsoleLoop::Handle(UINT message, WPARAM wParam) {
    switch (message) {
    case win32::WM_PORT_RECEIVED:
        // A message from a line closed since is stale; bytes an earlier
        // message handed over are gone already.
        if (Port_->IsCurrentLine(wParam)) {
            if (const std::size_t waiting = Port_->BytesWaiting(); waiting > 0) {
                Events_->Received(waiting);
            }
        }
        return true;
    case win32::WM_PORT_GONE:
        if (Port_->IsCurrentLine(wParam)) {
            Events_->LineLost(Port_->GoneMessage());
        }
        return true;
    case WM_LOOP_TICK:
        DropQueuedTicks();
        Events_->Tick();
        return true;
    case WM_LOOP_STOP:
        Events_->Stopped(static_cast<int>(wParam));
        return true;
    default:
        return false;
    }
}

void ConsoleLoop::DropQueuedTicks() {
    MSG queued;
    while (::PeekMessageW(&queued, Window_, WM_LOOP_TICK, WM_LOOP_TICK, PM_REMOVE)) {
    }
}

int ConsoleLoop::Exec(RunEvents& events) {
    Events_ = &events;
    Quit_ = false;
    Status_ = 0;
    {
        // Ticks from now on: the first one TickMs after this.
        const win32::Tick tick(Window_, WM_LOOP_TICK, TickMs);
        MSG message;
        while (!Quit_ && !Failure_) {
            const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
            if (got == 0) {
                // Not the run's to take: left for the thread's own loop.
                ::PostQuitMessage(static_cast<int>(message.wParam));
                break;
            }
            if (got == -1) {
                break;
            }
            ::DispatchMessageW(&message);
        }
    }
    // A tick posted as the loop ended is not one of the next run's.
    DropQueuedTicks();
    Events_ = nullptr;
    if (Failure_) {
        std::rethrow_exception(std::exchange(Failure_, nullptr));
    }
    return Status_;
}

} // namespace

std::unique_ptr<RunHost> MakeRunHost(PortMap ports, PortWording wording,
                                     [[maybe_unused]] bool trace) {
    return std::make_unique<ConsoleLoop>(std::move(ports), std::move(wording));
}

} // namespace zivive::cli::host
