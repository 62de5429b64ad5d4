// zivive-cli's run on Windows: a message-only window receives what the serial
// link (win32::ComPort), the tick (win32::Tick) and the console's stop events
// (ConsoleStops) post to it, and hands each to the run, one at a time on the
// program's own thread. With --trace the link's traffic goes to standard
// error through the core's LineTrace. The station ("--port any") has a loop
// of the same kind, one window for all of its links.

#include "Host.h"

#include "ComPort.h"
#include "ConsoleStops.h"
#include "LineTrace.h"
#include "PortNumber.h"
#include "Tick.h"
#include "Wipe.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zivive::cli::host {

namespace {

// Posted by the tick and by the console's stop handler (wParam: the stop's number).
constexpr UINT WM_LOOP_TICK = WM_APP + 3;
constexpr UINT WM_LOOP_STOP = WM_APP + 4;

constexpr wchar_t ClassName[] = L"ZiviveCliLoop";

// Milliseconds since local midnight, now.
std::int64_t LocalMsOfDay() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return ((static_cast<std::int64_t>(now.wHour) * 60 + now.wMinute) * 60 + now.wSecond) * 1000 +
           now.wMilliseconds;
}

// The run's serial link: the entries of the port map, each the Windows port
// its device names, opened by win32::ComPort; and the trace of its traffic.
class ConsoleLink final : public SerialLink {
  public:
    ConsoleLink(HWND notify, PortMap ports, PortWording wording, bool trace)
        : Port_(notify), Ports_(std::move(ports)), Wording_(std::move(wording)), Trace_(trace) {
        Port_.SetWording(Wording_);
    }
    ~ConsoleLink() override { Close(); }
    ConsoleLink(const ConsoleLink&) = delete;
    ConsoleLink& operator=(const ConsoleLink&) = delete;

    void Open(std::uint16_t number) override {
        Close();
        CheckPortNumber(number);
        Label_ = PortLabel(number, Ports_.Device(number), Wording_.ByPath);
        const EntryComPort com = ComPortOfEntry(number, Ports_, Wording_.ByPath);
        if (com.Number == 0) {
            throw std::runtime_error(com.Failure);
        }
        Port_.OpenAs(static_cast<std::uint16_t>(com.Number), Label_);
        if (Trace_) {
            Emit(LineTrace_.Opened(LocalMsOfDay(), Label_));
        }
    }
    void Close() override {
        if (Port_.IsOpen() && Trace_) {
            TraceTaken();
            Emit(LineTrace_.Closed(LocalMsOfDay(), Label_));
        }
        LineTrace_.Forget();
        Wipe(Taken_);
        Port_.Close();
    }
    bool IsOpen() const override { return Port_.IsOpen(); }
    void PutString(std::string_view text) override {
        Port_.PutString(text);
        if (Trace_) {
            Emit(LineTrace_.Sent(LocalMsOfDay(), Label_, text));
        }
    }
    char GetChar() override {
        const char byte = Port_.GetChar();
        if (Trace_) {
            AppendWiping(Taken_, byte);
        }
        return byte;
    }
    void HideInTrace(std::string_view secret) override {
        // Kept only while it is needed: a link that traces nothing keeps no copy.
        if (Trace_) {
            LineTrace_.SetSecret(secret);
        }
    }

    win32::ComPort& Port() { return Port_; }
    const PortMap& Ports() const { return Ports_; }
    void Aim(std::uint16_t number, const std::string& device) { Ports_.Map(number, device); }
    const PortWording& Wording() const { return Wording_; }

    // The bytes the run took since the last call go to the trace.
    void TraceTaken() {
        if (Trace_ && !Taken_.empty()) {
            Emit(LineTrace_.Received(LocalMsOfDay(), Label_, Taken_));
            Wipe(Taken_);
        }
    }
    // Whether received bytes wait in the trace for the line to be quiet.
    bool TraceWaiting() const { return Trace_ && LineTrace_.Waiting(); }
    // The line has been quiet for LineTrace::QuietMs.
    void Quiet() {
        if (Trace_) {
            Emit(LineTrace_.Quiet(LocalMsOfDay(), Label_));
        }
    }

  private:
    static void Emit(const LineTrace::Lines& lines) {
        for (const std::string& line : lines) {
            Write(Stream::Err, "zivive.serial: " + line + "\n");
        }
    }

    win32::ComPort Port_;
    PortMap Ports_;
    PortWording Wording_;
    bool Trace_;
    std::string Label_;
    LineTrace LineTrace_;
    std::string Taken_; // received bytes the trace has not seen yet; wiped once seen
};

// What the run's loop and the station's loop share: a message-only window
// whose messages go to the owner's Handle one at a time on the program's own
// thread, an exception from the owner carried past the system's code that
// called the window, and the wait for the next message that ends early when a
// traced line has been quiet long enough. The loop's own tick and the
// console's stops it hands out itself; `Owner` has OwnTick(), Handle(message,
// wParam, lParam) for the others (true when the message is one of the
// loop's), Next(message) and EndQuietBursts().
template <class Owner, class Events> class WindowLoop {
  public:
    WindowLoop(const WindowLoop&) = delete;
    WindowLoop& operator=(const WindowLoop&) = delete;

  protected:
    using Clock = std::chrono::steady_clock;

    // `whose` names the loop in the failures: "run", "station"; its own tick
    // comes as `tickMessage`.
    WindowLoop(const wchar_t* className, const std::string& whose, UINT tickMessage);
    ~WindowLoop() { ::DestroyWindow(Window_); }

    void CatchStopsOnce() {
        if (!Catcher_) {
            Catcher_ = std::make_unique<win32::StopCatcher>(Window_, WM_LOOP_STOP);
        }
    }
    void StopCatchingStops() { Catcher_.reset(); }
    void End(int status) {
        Quit_ = true;
        Status_ = status;
    }
    bool Ending() const { return Quit_ || Failure_; }

    // Hands the window's messages to the owner, with its own tick every
    // TickMs (the first one TickMs after this), until End, a failure of the
    // owner (thrown again here) or WM_QUIT.
    int Pump(Events& events);
    // Takes the messages `message` that are waiting: ticks that queued up
    // while the owner was busy count once.
    void DropQueued(UINT message) {
        MSG queued;
        while (::PeekMessageW(&queued, Window_, message, message, PM_REMOVE)) {
        }
    }

    enum class Waited { Quiet, Message, Again };
    // Waits for a message until `quietAt`: Quiet (`message` empty) when the
    // time came first, Message when one was taken, Again when the wait woke
    // for nothing there is to take.
    static Waited WaitUntil(Clock::time_point quietAt, MSG& message);

    HWND Window_ = nullptr;
    Events* Events_ = nullptr;

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The loop's own tick and the stops, else the owner's Handle.
    bool Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    UINT TickMessage_;
    std::unique_ptr<win32::StopCatcher> Catcher_;
    // An exception from the owner, carried past the system's code that called the window.
    std::exception_ptr Failure_;
    bool Quit_ = false;
    int Status_ = 0;
};

template <class Owner, class Events>
WindowLoop<Owner, Events>::WindowLoop(const wchar_t* className, const std::string& whose,
                                      UINT tickMessage)
    : TickMessage_(tickMessage) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw std::runtime_error("The " + whose + "'s window class cannot be registered (error " +
                                 std::to_string(::GetLastError()) + ").");
    }
    Window_ =
        ::CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
    if (Window_ == nullptr) {
        throw std::runtime_error("The " + whose + "'s window cannot be created (error " +
                                 std::to_string(::GetLastError()) + ").");
    }
}

template <class Owner, class Events>
LRESULT CALLBACK WindowLoop<Owner, Events>::Procedure(HWND window, UINT message, WPARAM wParam,
                                                      LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* loop = reinterpret_cast<WindowLoop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Events_ is set only while Pump runs: the owner is whole by then.
    if (loop != nullptr && loop->Events_ != nullptr && !loop->Failure_) {
        try {
            if (loop->Dispatch(message, wParam, lParam)) {
                return 0;
            }
        } catch (...) {
            loop->Failure_ = std::current_exception();
            return 0;
        }
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

template <class Owner, class Events>
bool WindowLoop<Owner, Events>::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == TickMessage_) {
        DropQueued(TickMessage_);
        static_cast<Owner*>(this)->OwnTick();
        return true;
    }
    if (message == WM_LOOP_STOP) {
        Events_->Stopped(static_cast<int>(wParam));
        return true;
    }
    return static_cast<Owner*>(this)->Handle(message, wParam, lParam);
}

template <class Owner, class Events>
typename WindowLoop<Owner, Events>::Waited
WindowLoop<Owner, Events>::WaitUntil(Clock::time_point quietAt, MSG& message) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(quietAt - Clock::now());
    if (left.count() <= 0 ||
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()),
                                    QS_ALLINPUT) == WAIT_TIMEOUT) {
        message = MSG{};
        return Waited::Quiet;
    }
    if (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        return Waited::Message;
    }
    return Waited::Again;
}

template <class Owner, class Events> int WindowLoop<Owner, Events>::Pump(Events& events) {
    Owner& owner = *static_cast<Owner*>(this);
    Events_ = &events;
    Quit_ = false;
    Status_ = 0;
    {
        const win32::Tick tick(Window_, TickMessage_, TickMs);
        MSG message;
        while (!Quit_ && !Failure_) {
            if (!owner.Next(message)) {
                if (message.message == WM_QUIT) {
                    // Not this loop's to take: left for the thread's own loop.
                    ::PostQuitMessage(static_cast<int>(message.wParam));
                }
                break;
            }
            if (message.message == 0) {
                owner.EndQuietBursts(); // a burst of received bytes has ended
                continue;
            }
            ::DispatchMessageW(&message);
        }
    }
    // A tick posted as the loop ended is not one of the next Pump's.
    DropQueued(TickMessage_);
    Events_ = nullptr;
    if (Failure_) {
        std::rethrow_exception(std::exchange(Failure_, nullptr));
    }
    return Status_;
}

class ConsoleLoop final : public RunHost, private WindowLoop<ConsoleLoop, RunEvents> {
  public:
    ConsoleLoop(PortMap ports, PortWording wording, bool trace);
    ~ConsoleLoop() override;
    ConsoleLoop(const ConsoleLoop&) = delete;
    ConsoleLoop& operator=(const ConsoleLoop&) = delete;

    SerialLink& Link() override { return *Link_; }
    std::string AdapterHint(int number, const FailureReason& failure) const override {
        return zivive::AdapterHint(failure, number, Link_->Ports(), PresentPorts, Link_->Wording());
    }
    void CatchStops() override { CatchStopsOnce(); }
    int Exec(RunEvents& events) override { return Pump(events); }
    void Quit(int status) override { End(status); }
    void Aim(std::uint16_t number, const std::string& device) override {
        Link_->Aim(number, device);
    }

  private:
    friend class WindowLoop<ConsoleLoop, RunEvents>;

    void OwnTick() { Events_->Tick(); }
    // True when `message` is one of the loop's.
    bool Handle(UINT message, WPARAM wParam, LPARAM lParam);
    // Waits for the next message; while the trace holds received bytes, at
    // most until the line has been quiet long enough. False at WM_QUIT or
    // on an error; `message` is empty (0) when the line went quiet.
    bool Next(MSG& message);
    void EndQuietBursts() { Link_->Quiet(); }

    std::unique_ptr<ConsoleLink> Link_;
    std::optional<Clock::time_point> QuietAt_;
};

ConsoleLoop::ConsoleLoop(PortMap ports, PortWording wording, bool trace)
    : WindowLoop(ClassName, "run", WM_LOOP_TICK) {
    Link_ = std::make_unique<ConsoleLink>(Window_, std::move(ports), std::move(wording), trace);
}

ConsoleLoop::~ConsoleLoop() {
    StopCatchingStops();
    Link_.reset(); // closes the line: nothing posts to the window after this
}

bool ConsoleLoop::Handle(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    win32::ComPort& port = Link_->Port();
    switch (message) {
    case win32::WM_PORT_RECEIVED:
        // A message from a line closed since is stale; bytes an earlier
        // message handed over are gone already.
        if (port.IsCurrentLine(wParam)) {
            if (const std::size_t waiting = port.BytesWaiting(); waiting > 0) {
                Events_->Received(waiting);
                Link_->TraceTaken();
                if (Link_->TraceWaiting()) {
                    QuietAt_ = Clock::now() + std::chrono::milliseconds(LineTrace::QuietMs);
                }
            }
        }
        return true;
    case win32::WM_PORT_GONE:
        if (port.IsCurrentLine(wParam)) {
            Events_->LineLost(port.GoneMessage());
        }
        return true;
    default:
        return false;
    }
}

bool ConsoleLoop::Next(MSG& message) {
    while (QuietAt_ && Link_->TraceWaiting()) {
        switch (WaitUntil(*QuietAt_, message)) {
        case Waited::Quiet:
            QuietAt_.reset();
            return true;
        case Waited::Message:
            return message.message != WM_QUIT;
        case Waited::Again:
            break;
        }
    }
    QuietAt_.reset();
    return ::GetMessageW(&message, nullptr, 0, 0) > 0;
}

// The station's loop: one message-only window serves every link. Each link's
// win32::ComPort posts its messages with the link's number as their lParam,
// each link's win32::Tick its ticks with the number as their wParam, and the
// station's own tick its scans; all of them are handed to the station one at
// a time on the program's own thread.
constexpr UINT WM_STATION_SCAN = WM_APP + 5;
constexpr UINT WM_STATION_TICK = WM_APP + 6; // wParam: the link

constexpr wchar_t StationClassName[] = L"ZiviveCliStation";

class StationLoop final : public StationHost, private WindowLoop<StationLoop, StationEvents> {
  public:
    StationLoop(PortWording wording, bool trace);
    ~StationLoop() override;
    StationLoop(const StationLoop&) = delete;
    StationLoop& operator=(const StationLoop&) = delete;

    LinkId AddLink(const std::string& device) override;
    SerialLink& Link(LinkId link) override { return *Find(link).Line; }
    void RemoveLink(LinkId link) override { Links_.erase(link); }
    std::string AdapterHint(LinkId link, const FailureReason& failure) const override {
        const auto found = Links_.find(link);
        if (found == Links_.end()) {
            return {};
        }
        return zivive::AdapterHint(failure, 1, found->second.Line->Ports(), PresentPorts, Wording_);
    }
    void CatchStops() override { CatchStopsOnce(); }
    // The station's own ticks are its scans.
    int Exec(StationEvents& events) override { return Pump(events); }
    void Quit(int status) override { End(status); }

  private:
    friend class WindowLoop<StationLoop, StationEvents>;

    struct Linked {
        std::unique_ptr<ConsoleLink> Line;
        std::unique_ptr<win32::Tick> Ticks;
        // When the line will have been quiet long enough for the trace.
        std::optional<Clock::time_point> QuietAt;
    };

    void OwnTick() { Events_->Scan(); }
    bool Handle(UINT message, WPARAM wParam, LPARAM lParam);
    Linked& Find(LinkId link) {
        const auto found = Links_.find(link);
        if (found == Links_.end()) {
            throw std::logic_error("The station has no link " + std::to_string(link) + ".");
        }
        return found->second;
    }
    // Hands out the tick of `first` and every link's tick that waits in the
    // queue, each link once: ticks that queued up while the station was busy
    // count once.
    void Ticks(LinkId first);
    // Waits for the next message, at most until a traced line has been quiet
    // long enough; false at WM_QUIT or on an error, `message` empty (0) when
    // a line went quiet.
    bool Next(MSG& message);
    // The traces of the lines that have been quiet long enough end their bursts.
    void EndQuietBursts();

    PortWording Wording_;
    bool Trace_;
    std::map<LinkId, Linked> Links_;
    LinkId LastLink_ = 0;
};

StationLoop::StationLoop(PortWording wording, bool trace)
    : WindowLoop(StationClassName, "station", WM_STATION_SCAN), Wording_(std::move(wording)),
      Trace_(trace) {}

StationLoop::~StationLoop() {
    StopCatchingStops();
    Links_.clear(); // closes every line and stops every tick: nothing posts after this
}

LinkId StationLoop::AddLink(const std::string& device) {
    const LinkId id = ++LastLink_;
    PortMap ports(DeviceNaming::Windows);
    ports.Map(1, device);
    Linked linked;
    linked.Line = std::make_unique<ConsoleLink>(Window_, std::move(ports), Wording_, Trace_);
    linked.Line->Port().SetTag(static_cast<LPARAM>(id));
    // Its ticks begin now, in a phase of its own.
    linked.Ticks =
        std::make_unique<win32::Tick>(Window_, WM_STATION_TICK, TickMs, static_cast<WPARAM>(id));
    Links_.emplace(id, std::move(linked));
    return id;
}

bool StationLoop::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case win32::WM_PORT_RECEIVED: {
        const LinkId id = static_cast<LinkId>(lParam);
        const auto found = Links_.find(id);
        // A link removed since, or a line closed since, is stale; bytes an
        // earlier message handed over are gone already.
        if (found == Links_.end() || !found->second.Line->Port().IsCurrentLine(wParam)) {
            return true;
        }
        const std::size_t waiting = found->second.Line->Port().BytesWaiting();
        if (waiting == 0) {
            return true;
        }
        Events_->Received(id, waiting);
        // The station may have removed the link meanwhile.
        if (const auto still = Links_.find(id); still != Links_.end()) {
            still->second.Line->TraceTaken();
            if (still->second.Line->TraceWaiting()) {
                still->second.QuietAt =
                    Clock::now() + std::chrono::milliseconds(LineTrace::QuietMs);
            }
        }
        return true;
    }
    case win32::WM_PORT_GONE: {
        const LinkId id = static_cast<LinkId>(lParam);
        const auto found = Links_.find(id);
        if (found != Links_.end() && found->second.Line->Port().IsCurrentLine(wParam)) {
            Events_->LineLost(id, found->second.Line->Port().GoneMessage());
        }
        return true;
    }
    case WM_STATION_TICK:
        Ticks(static_cast<LinkId>(wParam));
        return true;
    default:
        return false;
    }
}

void StationLoop::Ticks(LinkId first) {
    std::vector<LinkId> due = {first};
    MSG queued;
    while (::PeekMessageW(&queued, Window_, WM_STATION_TICK, WM_STATION_TICK, PM_REMOVE)) {
        const auto id = static_cast<LinkId>(queued.wParam);
        if (std::find(due.begin(), due.end(), id) == due.end()) {
            due.push_back(id);
        }
    }
    for (const LinkId id : due) {
        // A link the station removed, also during one of these ticks, has no tick.
        if (Links_.count(id) != 0 && !Ending()) {
            Events_->Tick(id);
        }
    }
}

void StationLoop::EndQuietBursts() {
    const auto now = Clock::now();
    for (auto& [id, linked] : Links_) {
        if (linked.QuietAt && *linked.QuietAt <= now) {
            linked.QuietAt.reset();
            linked.Line->Quiet();
        }
    }
}

bool StationLoop::Next(MSG& message) {
    for (;;) {
        std::optional<Clock::time_point> soonest;
        for (auto& [id, linked] : Links_) {
            if (linked.QuietAt && !linked.Line->TraceWaiting()) {
                linked.QuietAt.reset();
            }
            if (linked.QuietAt && (!soonest || *linked.QuietAt < *soonest)) {
                soonest = linked.QuietAt;
            }
        }
        if (!soonest) {
            return ::GetMessageW(&message, nullptr, 0, 0) > 0;
        }
        switch (WaitUntil(*soonest, message)) {
        case Waited::Quiet:
            return true;
        case Waited::Message:
            return message.message != WM_QUIT;
        case Waited::Again:
            break;
        }
    }
}

} // namespace

std::unique_ptr<StationHost> MakeStationHost(PortWording wording, bool trace) {
    return std::make_unique<StationLoop>(std::move(wording), trace);
}

std::unique_ptr<RunHost> MakeRunHost(PortMap ports, PortWording wording, bool trace) {
    return std::make_unique<ConsoleLoop>(std::move(ports), std::move(wording), trace);
}

} // namespace zivive::cli::host
