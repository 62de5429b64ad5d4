// The Windows serial link under Wine: whole programming runs against the
// Linux zivive-sim on COM5 and COM6, and a stand-in system layer for what
// Wine cannot play (a busy port, writes that do not complete).

#include "ComPort.h"
#include "Commands.h"
#include "ProgrammingRun.h"
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zivive::ProgrammingRun;
using zivive::test::SimProcess;
using zivive::win32::ComPort;
using zivive::win32::WM_PORT_GONE;
using zivive::win32::WM_PORT_RECEIVED;

// A hidden message-only window that hands the link's messages to a handler.
class MessageWindow {
  public:
    MessageWindow() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &MessageWindow::Proc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"ZiviveSerialLinkTest";
        ::RegisterClassW(&windowClass); // fails harmlessly when already registered
        Window_ = ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, windowClass.hInstance, nullptr);
        ::SetWindowLongPtrW(Window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~MessageWindow() { ::DestroyWindow(Window_); }
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    HWND Handle() const { return Window_; }
    std::function<void(UINT, WPARAM)> OnPortMessage;

    // Dispatches messages until `timeout` passes.
    static void Pump(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            MSG message;
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                ::DispatchMessageW(&message);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return;
            }
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(left.count()), QS_ALLINPUT);
        }
    }

  private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<MessageWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr && (message == WM_PORT_RECEIVED || message == WM_PORT_GONE) &&
            self->OnPortMessage) {
            self->OnPortMessage(message, wParam);
            return 0;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    HWND Window_ = nullptr;
};

// What the run shows, as a window would.
struct FakeView : zivive::RunView {
    std::vector<std::string> Values{"", "internet.example", "web user", "s3cret"};
    std::string Caption;
    zivive::StatusColour Colour = zivive::StatusColour::WindowText;
    int Progress = -1;
    std::string Reason;
    bool Locked = false;
    std::vector<std::string> Errors;

    std::string SettingValue(int step) const override { return Values.at(step); }
    void Show(const zivive::RunState& state) override {
        Caption = zivive::StatusCaption(state.Phase);
        Colour = zivive::StatusColourOf(state.Phase);
        Progress = state.Progress;
        Reason = zivive::StatusReason(state);
        Locked = state.HoldsPort;
    }
    void ShowError(std::string_view message) override { Errors.emplace_back(message); }
};

// A run on a real link, fed by the window's messages as the program's window feeds it.
struct Bench {
    explicit Bench(
        std::shared_ptr<zivive::win32::PortSystem> system = zivive::win32::RealPortSystem())
        : Port(Window.Handle(), std::move(system)) {
        Window.OnPortMessage = [this](UINT message, WPARAM line) {
            ++Posted[message];
            if (!Port.IsCurrentLine(line)) {
                ++Stale;
            } else if (message == WM_PORT_RECEIVED) {
                Run.ReceivedData(Port.BytesWaiting());
            } else {
                Run.DeviceGone(Port.GoneMessage());
            }
        };
    }

    // Presses Update and ticks until the run lets go of the port (at most
    // `maxTicks`); `tick` between ticks, the simulator answers in
    // milliseconds. Returns the ticks given.
    int RunToEnd(std::chrono::milliseconds tick = 250ms, int maxTicks = 12) {
        Run.Start(Number);
        int ticks = 0;
        while (Port.IsOpen() && ticks < maxTicks) {
            MessageWindow::Pump(tick);
            if (Port.IsOpen()) {
                Run.Tick();
                ++ticks;
            }
        }
        MessageWindow::Pump(300ms); // anything late is seen, and must change nothing
        return ticks;
    }

    MessageWindow Window;
    ComPort Port;
    FakeView View;
    ProgrammingRun Run{Port, View};
    std::uint16_t Number = 5; // the port Update opens
    std::map<UINT, int> Posted;
    int Stale = 0;
};

std::string Commands(const std::vector<int>& steps, const FakeView& view) {
    std::string sent;
    for (const int step : steps) {
        sent += zivive::BuildCommand(step, view.Values.at(step));
    }
    return sent;
}

// Whole runs against the simulator on COM5.

struct RunCase {
    const char* Name;
    std::vector<std::wstring> SimArgs;
    std::string_view Caption;
    int Progress;
    std::vector<int> StepsSent; // the commands the simulator read, in order
    std::optional<zivive::FailureReason::Kind> Failure;
    int FailedStep;
    const char* ReasonHas;
    int Gone; // WM_PORT_GONE posts
};

void PrintTo(const RunCase& c, std::ostream* out) {
    *out << c.Name;
}

class SerialRun : public testing::TestWithParam<RunCase> {};

TEST_P(SerialRun, EndsAsTheDeviceAnswers) {
    const RunCase& c = GetParam();
    SimProcess sim(5, c.SimArgs);
    Bench bench;
    bench.RunToEnd();

    EXPECT_FALSE(bench.Port.IsOpen());
    EXPECT_FALSE(bench.View.Locked);
    EXPECT_EQ(bench.View.Caption, c.Caption);
    EXPECT_EQ(bench.View.Progress, c.Progress);
    EXPECT_EQ(bench.Posted[WM_PORT_GONE], c.Gone);
    EXPECT_EQ(bench.Stale, 0);
    if (c.Failure) {
        ASSERT_TRUE(bench.Run.Failure().has_value());
        EXPECT_EQ(bench.Run.Failure()->What, *c.Failure);
        EXPECT_EQ(bench.Run.Failure()->Step, c.FailedStep);
        EXPECT_NE(bench.View.Reason.find(c.ReasonHas), std::string::npos) << bench.View.Reason;
    } else {
        EXPECT_FALSE(bench.Run.Failure().has_value()) << bench.View.Reason;
    }
    // The device was lost: said once, in words that name the port.
    ASSERT_EQ(bench.View.Errors.size(), std::size_t(c.Gone));
    if (c.Gone > 0) {
        EXPECT_EQ(
            bench.View.Errors[0].rfind("Lost the connection to Com5: the line was hung up.", 0), 0u)
            << bench.View.Errors[0];
    }
    sim.Stop();
    EXPECT_EQ(sim.Capture(), Commands(c.StepsSent, bench.View)) << sim.Log();
}

using Kind = zivive::FailureReason::Kind;

INSTANTIATE_TEST_SUITE_P(
    Sim, SerialRun,
    testing::Values(
        RunCase{"Success", {}, zivive::StatusUpdated, 4, {1, 2, 3}, std::nullopt, 0, "", 0},
        RunCase{"ErrorAtStep2",
                {L"--step", L"2=error"},
                zivive::StatusFailed,
                2,
                {1, 2, 2},
                Kind::Refused,
                2,
                "refused the APN user name",
                0},
        RunCase{"CmeErrorAtStep3",
                {L"--step", L"3=+CME ERROR: 3"},
                zivive::StatusFailed,
                3,
                {1, 2, 3, 3},
                Kind::Refused,
                3,
                "+CME ERROR: 3",
                0},
        RunCase{"SilenceAfterTheResend",
                {L"--default", L"silent"},
                zivive::StatusFailed,
                1,
                {1, 1},
                Kind::NoAnswer,
                1,
                "did not answer the APN server (step 1 of 3, sent twice)",
                0},
        RunCase{"HangUpMidRun",
                {L"--close-after", L"1"},
                zivive::StatusFailed,
                1,
                {1},
                Kind::DeviceGone,
                1,
                "lost at the APN server",
                1}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.Name); });

// Opening: what the user is told when a port does not open.

TEST(SerialOpen, MissingPortListsThePortsWindowsKnows) {
    const std::vector<int> known = zivive::win32::KnownPorts();
    for (const int mapped : {5, 6, 7, 8}) {
        EXPECT_NE(std::find(known.begin(), known.end(), mapped), known.end()) << mapped;
    }
    Bench bench;
    bench.Number = 9; // Com9: not mapped in the test prefix
    try {
        bench.Run.Start(bench.Number);
        FAIL() << "Com9 opened";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("Cannot open Com9: it does not exist."), std::string::npos)
            << message;
        EXPECT_NE(message.find("Com5, Com6, Com7, Com8"), std::string::npos) << message;
        EXPECT_NE(message.find("Pick one of those, or plug the device in."), std::string::npos);
    }
    EXPECT_FALSE(bench.Port.IsOpen());
    EXPECT_FALSE(bench.View.Locked);
}

// The values of the registry key Windows lists its serial ports in, each
// read as any other COM port's name is (ComNumber): a value with more after
// the number, or blanks or a sign before it, names no port, and no number
// overflows. The key here is the test's own, below HKEY_CURRENT_USER.
TEST(SerialOpen, KnownPortsReadTheRegistryValuesAsComPortNames) {
    const std::wstring path =
        L"Software\\zivive-tests\\serialcomm-" + std::to_wstring(::GetCurrentProcessId());
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                &key, nullptr),
              ERROR_SUCCESS);
    // One a value, as Windows names them: "\Device\Serial0", ...
    const std::wstring ports[] = {L"COM5",           L"com12", L"COM07", L"COM300",
                                  L"COM99999999999", L"COM9x", L"COM 8", L"COM+6",
                                  L"COM0",           L"LPT1",  L"COM5"};
    DWORD index = 0;
    for (const std::wstring& port : ports) {
        const std::wstring name = L"\\Device\\Serial" + std::to_wstring(index++);
        EXPECT_EQ(::RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(port.c_str()),
                                   static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    // A value of another type names no port either.
    EXPECT_EQ(::RegSetValueExW(key, L"\\Device\\Serial99", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&index), sizeof index),
              ERROR_SUCCESS);
    ::RegCloseKey(key);

    const std::vector<int> known = zivive::win32::KnownPorts(HKEY_CURRENT_USER, path.c_str());
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\zivive-tests"); // when no other run has one
    EXPECT_EQ(known, (std::vector<int>{5, 7, 12, 300, zivive::ComNumberLimit}));
}

TEST(SerialOpen, MappedPortWithoutItsDeviceIsRefusedClearly) {
    // COM6 is mapped to a link no simulator made. Wine opens the name and
    // then cannot read its line settings; Windows says the file is missing.
    ComPort port(nullptr);
    try {
        port.Open(6);
        FAIL() << "Com6 opened without a device";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_TRUE(message.find("Cannot open Com6: no serial port answers there") == 0 ||
                    message.find("Cannot open Com6: it does not exist") == 0)
            << message;
    }
    EXPECT_FALSE(port.IsOpen());
}

// Stands in for the system's open with a given error.
struct RefusingSystem : zivive::win32::Win32PortSystem {
    DWORD Error = ERROR_ACCESS_DENIED;
    HANDLE Open(const std::wstring&) override {
        ::SetLastError(Error);
        return INVALID_HANDLE_VALUE;
    }
};

TEST(SerialOpen, RefusedOpensSayWhatToDo) {
    const struct {
        DWORD Error;
        const char* Says;
    } cases[] = {
        {ERROR_ACCESS_DENIED, "Cannot open Com5: it is in use by another program"},
        {ERROR_SHARING_VIOLATION, "Cannot open Com5: it is in use by another program"},
        {ERROR_PRIVILEGE_NOT_HELD, "Cannot open Com5: this user may not open it"},
        {ERROR_FILE_NOT_FOUND, "Cannot open Com5: it does not exist. Ports on this computer:"},
        {ERROR_GEN_FAILURE, "(error 31)."},
    };
    for (const auto& c : cases) {
        auto system = std::make_shared<RefusingSystem>();
        system->Error = c.Error;
        ComPort port(nullptr, system);
        try {
            port.Open(5);
            ADD_FAILURE() << "opened despite error " << c.Error;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.Says), std::string::npos)
                << c.Error << ": " << error.what();
        }
        EXPECT_FALSE(port.IsOpen());
    }
    // Busy: the user is told to close the other program and try again.
    EXPECT_NE(zivive::win32::OpenFailureMessage(5, ERROR_ACCESS_DENIED, {})
                  .find("Close it and press Update again."),
              std::string::npos);
    EXPECT_NE(
        zivive::win32::OpenFailureMessage(3, ERROR_GEN_FAILURE, {}).find("Cannot open Com3: "),
        std::string::npos);
}

// Records the name asked for, and refuses it as a port that is not there.
struct NamingSystem : zivive::win32::Win32PortSystem {
    std::wstring Name;
    HANDLE Open(const std::wstring& name) override {
        Name = name;
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
};

// An entry opens the COM port that ports.conf maps it to, and is named with it.
TEST(SerialOpen, AnEntryOpensTheComPortOfItsMap) {
    const struct {
        const char* Line;
        std::uint16_t Entry;
        const wchar_t* Asked; // empty: nothing is opened
        const char* Says;
    } cases[] = {
        {"Com2=COM17", 2, L"\\\\.\\COM17", "Cannot open Com2 (COM17): it does not exist."},
        {"Com2=com23", 2, L"\\\\.\\COM23", "Cannot open Com2 (com23): it does not exist."},
        {"Com2=COM17", 3, L"\\\\.\\COM3", "Cannot open Com3: it does not exist."},
        {"Com2=\\\\.\\COM255", 2, L"\\\\.\\COM255",
         "Cannot open Com2 (COM255): it does not exist."},
        {"Com4=/dev/ttyUSB0", 4, L"",
         "Cannot open Com4: /dev/ttyUSB0 is not the name of a COM port."},
        {"Com4=COM0", 4, L"", "Cannot open Com4: COM0 is not the name of a COM port."},
        // A COM port all the same, beyond those the program opens.
        {"Com2=COM300", 2, L"",
         "Cannot open Com2 (COM300): the program opens the COM ports COM1 to COM255 only; give the "
         "adapter a number in that range in Device Manager (the port's Properties, Port Settings, "
         "Advanced) and use that in the Com2 line of ports.conf."},
        {"Com2=com123456789", 2, L"",
         "Cannot open Com2 (com123456789): the program opens the COM ports COM1 to COM255 only;"},
    };
    for (const auto& c : cases) {
        auto system = std::make_shared<NamingSystem>();
        ComPort port(nullptr, system);
        port.SetPorts(zivive::PortMap::Parse(c.Line, "ports.conf", zivive::DeviceNaming::Windows));
        try {
            port.Open(c.Entry);
            ADD_FAILURE() << c.Line << ": opened";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).find(c.Says), 0u) << c.Line << ": " << error.what();
        }
        EXPECT_EQ(system->Name, c.Asked) << c.Line;
        EXPECT_FALSE(port.IsOpen());
    }
}

TEST(SerialOpen, PortNumbersOutsideTheListAreRefused) {
    for (const std::uint16_t number : {0, 17}) {
        ComPort port(nullptr);
        EXPECT_THROW(port.Open(number), std::runtime_error) << number;
        EXPECT_FALSE(port.IsOpen());
    }
}

// Records what the link asks of the system.
struct RecordingSystem : zivive::win32::Win32PortSystem {
    std::wstring Name;
    DCB Asked{};
    COMMTIMEOUTS Timeouts{};
    HANDLE Open(const std::wstring& name) override {
        Name = name;
        return Win32PortSystem::Open(name);
    }
    BOOL SetState(HANDLE port, DCB& dcb) override {
        Asked = dcb;
        return Win32PortSystem::SetState(port, dcb);
    }
    BOOL SetTimeouts(HANDLE port, COMMTIMEOUTS& timeouts) override {
        Timeouts = timeouts;
        return Win32PortSystem::SetTimeouts(port, timeouts);
    }
};

TEST(SerialOpen, AsksForTheDevicesLineSettings) {
    SimProcess sim(5, {});
    auto system = std::make_shared<RecordingSystem>();
    ComPort port(nullptr, system);
    port.Open(5);

    EXPECT_EQ(system->Name, L"\\\\.\\COM5");
    const DCB& asked = system->Asked;
    EXPECT_EQ(asked.BaudRate, DWORD(CBR_9600));
    EXPECT_EQ(asked.ByteSize, 8);
    EXPECT_EQ(asked.Parity, NOPARITY);
    EXPECT_EQ(asked.StopBits, ONESTOPBIT);
    EXPECT_TRUE(asked.fBinary);
    EXPECT_FALSE(asked.fOutxCtsFlow || asked.fOutxDsrFlow || asked.fOutX || asked.fInX ||
                 asked.fDsrSensitivity);
    EXPECT_EQ(asked.fDtrControl, DWORD(DTR_CONTROL_DISABLE));
    EXPECT_EQ(asked.fRtsControl, DWORD(RTS_CONTROL_DISABLE));
    EXPECT_EQ(system->Timeouts.ReadIntervalTimeout, 20u);
    EXPECT_EQ(system->Timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(system->Timeouts.ReadTotalTimeoutConstant, 0u);

    // What the line reports back. Wine has no exclusive open, so a second
    // handle can read it while the link holds the port.
    const HANDLE second = ::CreateFileW(L"\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    DCB line{};
    line.DCBlength = sizeof line;
    ASSERT_TRUE(::GetCommState(second, &line));
    ::CloseHandle(second);
    EXPECT_EQ(line.BaudRate, DWORD(CBR_9600));
    EXPECT_EQ(line.ByteSize, 8);
    EXPECT_EQ(line.Parity, NOPARITY);
    EXPECT_EQ(line.StopBits, ONESTOPBIT);
    EXPECT_FALSE(line.fOutxCtsFlow || line.fOutX || line.fInX);
    // Wine reads DTR and RTS back as enabled on a pseudo-terminal, which has
    // no modem lines: only what the link asked for above can be checked.
    RecordProperty("ReadBackDtrControl", int(line.fDtrControl));
    RecordProperty("ReadBackRtsControl", int(line.fRtsControl));
}

// Whether to keep a line open is the run's rule (see the core's tests): the
// link opens afresh when asked, and closing twice changes nothing.
TEST(SerialOpen, OpenAgainMakesANewLineAndCloseTwiceChangesNothing) {
    SimProcess sim(5, {});
    ComPort port(nullptr);
    port.Open(5);
    const WPARAM line = 1; // the first opening
    ASSERT_TRUE(port.IsCurrentLine(line));
    port.Open(5);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_FALSE(port.IsCurrentLine(line)) << "the first line kept";
    EXPECT_TRUE(port.IsCurrentLine(line + 1));
    port.Close();
    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.IsCurrentLine(line + 1));
    EXPECT_THROW(port.PutString("AT\r"), std::runtime_error);
}

// Sending.

// Leaves every write pending until it is cancelled; all else is the system's.
struct HeldWritesSystem : zivive::win32::Win32PortSystem {
    std::mutex Mutex;
    std::set<OVERLAPPED*> Held;
    std::set<OVERLAPPED*> Cancelled;
    std::vector<std::string> Written;

    BOOL Write(HANDLE, const void* data, DWORD size, OVERLAPPED& overlapped) override {
        const std::lock_guard lock(Mutex);
        Written.emplace_back(static_cast<const char*>(data), size);
        Held.insert(&overlapped);
        ::SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    BOOL Result(HANDLE port, OVERLAPPED& overlapped, DWORD& sent, BOOL wait) override {
        {
            const std::lock_guard lock(Mutex);
            if (Held.count(&overlapped) != 0) {
                const bool cancelled = Cancelled.count(&overlapped) != 0;
                if (cancelled) {
                    Held.erase(&overlapped);
                }
                EXPECT_TRUE(cancelled || !wait) << "would wait forever";
                ::SetLastError(cancelled ? ERROR_OPERATION_ABORTED : ERROR_IO_INCOMPLETE);
                return FALSE;
            }
        }
        return Win32PortSystem::Result(port, overlapped, sent, wait);
    }
    BOOL Cancel(HANDLE port, OVERLAPPED* overlapped) override {
        {
            const std::lock_guard lock(Mutex);
            if (overlapped == nullptr) {
                Cancelled = Held;
            }
        }
        return Win32PortSystem::Cancel(port, overlapped);
    }
};

TEST(SerialSend, RefusesWholeTextsPastTheQueueLimit) {
    SimProcess sim(5, {});
    auto system = std::make_shared<HeldWritesSystem>();
    ComPort port(nullptr, system);
    port.Open(5);

    EXPECT_THROW(port.PutString(std::string(ComPort::OutSize + 1, 'a')), std::runtime_error);
    EXPECT_EQ(port.BytesToWrite(), 0u);
    port.PutString(std::string(4000, 'b'));
    try {
        port.PutString(std::string(97, 'c'));
        ADD_FAILURE() << "4097 bytes queued";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("the buffer holds 4096"), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(port.BytesToWrite(), 4000u);
    port.PutString(std::string(96, 'd'));
    EXPECT_EQ(port.BytesToWrite(), ComPort::OutSize);
    EXPECT_EQ(system->Written.size(), 2u); // the refused texts never reached the system

    port.Close(); // cancels the held writes and waits for them
    EXPECT_TRUE(system->Held.empty());
    EXPECT_EQ(port.BytesToWrite(), 0u);
}

TEST(SerialSend, WrittenBytesLeaveTheQueueAndReachTheDevice) {
    SimProcess sim(5, {});
    ComPort port(nullptr);
    port.Open(5);
    const std::string full = std::string(ComPort::OutSize - 1, 'x') + "\r";
    port.PutString(full);
    EXPECT_TRUE(SimProcess::WaitFor([&] { return port.BytesToWrite() == 0; }, 5s));
    port.PutString("AT\r"); // room again once the system took the rest
    EXPECT_TRUE(SimProcess::WaitFor([&] { return sim.Capture() == full + "AT\r"; }, 5s))
        << sim.Capture().size();
}

// Reading.

TEST(SerialRead, MessagesFromAnEarlierLineAreIgnoredAfterReopening) {
    SimProcess com5(5, {});
    SimProcess com6(6, {});
    Bench bench;
    std::vector<WPARAM> lines;
    bench.Window.OnPortMessage = [&](UINT message, WPARAM line) {
        if (message == WM_PORT_RECEIVED) {
            lines.push_back(line);
        }
    };
    bench.Port.Open(5);
    bench.Port.PutString("AT\r");
    // The answer is posted, not yet handled, when the port moves to COM6.
    ASSERT_TRUE(SimProcess::WaitFor([&] { return bench.Port.BytesWaiting() > 0; }, 5s));
    bench.Port.Open(6);
    ASSERT_TRUE(bench.Port.IsOpen());
    EXPECT_EQ(bench.Port.BytesWaiting(), 0u) << "bytes of the old line kept";
    MessageWindow::Pump(200ms);
    ASSERT_FALSE(lines.empty());
    EXPECT_FALSE(bench.Port.IsCurrentLine(lines.front()));

    lines.clear();
    bench.Port.PutString("AT\r");
    ASSERT_TRUE(SimProcess::WaitFor(
        [&] {
            MessageWindow::Pump(10ms);
            return !lines.empty();
        },
        5s));
    EXPECT_TRUE(bench.Port.IsCurrentLine(lines.front()));
    std::string answer;
    while (bench.Port.BytesWaiting() > 0) {
        answer += bench.Port.GetChar();
    }
    EXPECT_NE(answer.find("OK"), std::string::npos) << answer;
    EXPECT_THROW(bench.Port.GetChar(), std::runtime_error);
    EXPECT_NE(com6.Capture().find("AT\r"), std::string::npos);
}

// CPU time the process has used.
std::chrono::milliseconds CpuTime() {
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](FILETIME time) {
        return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return std::chrono::milliseconds((ticks(kernel) + ticks(user)) / 10000);
}

TEST(SerialRead, AnIdleLineDoesNotSpin) {
    SimProcess sim(5, {});
    ComPort port(nullptr);
    port.Open(5);
    const auto before = CpuTime();
    std::this_thread::sleep_for(1s);
    const auto used = CpuTime() - before;
    RecordProperty("IdleCpuMs", int(used.count()));
    EXPECT_LT(used.count(), 200) << "the reader busy-loops on an idle line";
}

} // namespace
