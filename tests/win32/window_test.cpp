// Whole runs of the real zivive-programmer.exe, driven from this process the
// way a user would drive it: text set in the boxes, entries picked in the
// choosers (CB_SETCURSEL plus the CBN_SELCHANGE a user's pick sends), the
// Update button clicked, keys pressed (SendInput, to the program's window
// brought to the front), and the status line, the bar, the focus and the
// error box read back. The device is zivive-sim on COM7 or COM8.
//
// Setting a box's text with WM_SETTEXT counts as an edit by the user: the
// window tells its own filling of the boxes apart from every other change.
//
// With ZIVIVE_SCREENSHOT=<file.bmp> set, the successful run also saves a
// picture of the window, as a 24-bit BMP.
//
// The layout at another DPI: Wine takes the DPI from LogPixels in
// HKCU\Control Panel\Desktop when a process starts, so a program started
// while a test holds the value there runs at that DPI.

#include "ListedPorts.h"
#include "OperatorTable.h"
#include "PluggedPort.h"
#include "SimProcess.h"
#include "Text.h"
#include "resource.h"

#include <windows.h>

#include <commctrl.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zivive::test::SimProcess;
using zivive::win32::Narrow;
using zivive::win32::Widen;

constexpr wchar_t Caption[] = L"Zivive Programmer V1.0";

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

// The first visible top-level window of process `pid` with class `className`.
HWND FindProcessWindow(DWORD pid, const std::wstring& className) {
    struct Search {
        DWORD Pid;
        const std::wstring* Class;
        HWND Found;
    } search{pid, &className, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == s->Pid && ::IsWindowVisible(window) && ClassOf(window) == *s->Class) {
                s->Found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

LRESULT Send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    DWORD_PTR result = 0;
    if (!::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result)) {
        ADD_FAILURE() << "message " << message << " was not answered within 5 s";
    }
    return static_cast<LRESULT>(result);
}

std::wstring TextOf(HWND window) {
    wchar_t text[512] = {};
    Send(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
    return text;
}

// A place of a control inside its parent's client area.
RECT PlaceOf(HWND control) {
    RECT place;
    ::GetWindowRect(control, &place);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(control), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// A folder of its own for the program's user files, removed at the end.
class AppData {
  public:
    AppData() {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        Root_ = std::filesystem::path(temp) /
                ("zivive-window-test-" + std::to_string(::GetCurrentProcessId()));
        std::filesystem::remove_all(Root_);
        std::filesystem::create_directories(Folder());
    }
    ~AppData() {
        std::error_code ignored;
        std::filesystem::remove_all(Root_, ignored);
    }
    const std::filesystem::path& Root() const { return Root_; }
    std::filesystem::path Folder() const { return Root_ / "zivive-programmer"; }
    void WriteTable(const std::string& text) const {
        std::ofstream(Folder() / "operators.tsv", std::ios::binary) << text;
    }

  private:
    std::filesystem::path Root_;
};

// The DPI the programs started while it lives run at (Wine's LogPixels);
// the value the prefix had before comes back at the end.
class ScreenDpi {
  public:
    explicit ScreenDpi(DWORD dpi) {
        DWORD size = sizeof Before_;
        Had_ = ::RegGetValueW(HKEY_CURRENT_USER, Key, Value, RRF_RT_REG_DWORD, nullptr, &Before_,
                              &size) == ERROR_SUCCESS;
        Set(dpi);
    }
    ~ScreenDpi() {
        if (Had_) {
            Set(Before_);
        } else {
            ::RegDeleteKeyValueW(HKEY_CURRENT_USER, Key, Value);
        }
    }
    ScreenDpi(const ScreenDpi&) = delete;
    ScreenDpi& operator=(const ScreenDpi&) = delete;

  private:
    static void Set(DWORD dpi) {
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, Key, Value, REG_DWORD, &dpi, sizeof dpi),
                  ERROR_SUCCESS);
    }
    static constexpr wchar_t Key[] = L"Control Panel\\Desktop";
    static constexpr wchar_t Value[] = L"LogPixels";
    bool Had_ = false;
    DWORD Before_ = 0;
};

// The running program and its window.
class Programmer {
  public:
    explicit Programmer(const AppData& appData) {
        ::SetEnvironmentVariableW(L"APPDATA", appData.Root().c_str());
        std::wstring commandLine = L"\"" + SimProcess::WindowsPath(ZIVIVE_PROGRAMMER_EXE) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &Process_)) {
            throw std::runtime_error("cannot start " + std::string(ZIVIVE_PROGRAMMER_EXE));
        }
        SimProcess::WaitFor(
            [this] { return (Window_ = FindProcessWindow(Process_.dwProcessId, L"TForm1")); }, 20s);
        if (Window_ == nullptr) {
            throw std::runtime_error("the program's window did not appear within 20 s");
        }
        Panel_ = ::GetDlgItem(Window_, IDC_PANEL1);
    }

    ~Programmer() { Close(); }
    Programmer(const Programmer&) = delete;
    Programmer& operator=(const Programmer&) = delete;

    // Closes the window and waits for the process to end; its exit code, or
    // -1 when it had to be ended by force.
    int Close() {
        if (Process_.hProcess == nullptr) {
            return ExitCode_;
        }
        ::PostMessageW(Window_, WM_CLOSE, 0, 0);
        if (::WaitForSingleObject(Process_.hProcess, 10000) == WAIT_OBJECT_0) {
            DWORD code = 0;
            ::GetExitCodeProcess(Process_.hProcess, &code);
            ExitCode_ = static_cast<int>(code);
        } else {
            ::TerminateProcess(Process_.hProcess, 1);
            ::WaitForSingleObject(Process_.hProcess, 5000);
        }
        ::CloseHandle(Process_.hProcess);
        ::CloseHandle(Process_.hThread);
        Process_.hProcess = nullptr;
        return ExitCode_;
    }

    HWND Window() const { return Window_; }
    DWORD Pid() const { return Process_.dwProcessId; }
    // A control by its id, in the window or in the panel.
    HWND Item(int id) const {
        HWND item = ::GetDlgItem(Window_, id);
        return item != nullptr ? item : ::GetDlgItem(Panel_, id);
    }
    std::wstring Text(int id) const { return TextOf(Item(id)); }
    void SetText(int id, const std::wstring& text) const {
        Send(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // Picks entry `index` of a chooser as a user does: the selection moves and
    // the chooser tells its parent.
    void Pick(int id, int index) const {
        HWND chooser = Item(id);
        Send(chooser, CB_SETCURSEL, static_cast<WPARAM>(index));
        Send(::GetParent(chooser), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
             reinterpret_cast<LPARAM>(chooser));
    }
    // Posted, not sent: the click may end in a modal error box.
    void Click(int id) const { ::PostMessageW(Item(id), BM_CLICK, 0, 0); }
    // Presses Update and waits until the run has begun: a click is posted, so
    // the status line may still show the result of the run before.
    bool StartRun() const {
        Click(IDC_UPDATEBTN);
        return SimProcess::WaitFor([&] { return Text(IDC_STATUSLAB) == L"Status: Programming"; },
                                   5s);
    }
    int Progress() const { return static_cast<int>(Send(Item(IDC_PROGRESSBAR1), PBM_GETPOS)); }

    // Waits for the status line to show "Status: Updated" or "Status: Failed".
    std::wstring WaitForResult() const {
        std::wstring status;
        SimProcess::WaitFor(
            [&] {
                status = Text(IDC_STATUSLAB);
                return status == L"Status: Updated" || status == L"Status: Failed";
            },
            15s);
        return status;
    }
    bool WaitForUpdateEnabled() const {
        return SimProcess::WaitFor([&] { return ::IsWindowEnabled(Item(IDC_UPDATEBTN)) != 0; }, 5s);
    }
    // The program's error box, or nullptr when none shows within `timeout`.
    HWND WaitForErrorBox(std::chrono::milliseconds timeout) const {
        HWND box = nullptr;
        SimProcess::WaitFor(
            [&] {
                box = FindProcessWindow(Process_.dwProcessId, L"#32770");
                return box != nullptr;
            },
            timeout);
        return box;
    }

  private:
    PROCESS_INFORMATION Process_{};
    HWND Window_ = nullptr;
    HWND Panel_ = nullptr;
    int ExitCode_ = -1;
};

// The message of the error box `box`, which is then dismissed with OK.
std::wstring DismissErrorBox(HWND box) {
    EXPECT_EQ(TextOf(box), L"Riduzo");
    const std::wstring message = TextOf(::GetDlgItem(box, 0xFFFF));
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(SimProcess::WaitFor([box] { return !::IsWindow(box); }, 5s));
    return message;
}

// The command the program sends at `step` (1..3) for the code page bytes `value`.
std::string Command(int step, const std::string& value) {
    return "AT%UDL0" + std::to_string(step - 1) + "=\"" + value + "\"\r";
}

// The window as it is on the screen, as a 24-bit BMP file.
void SaveScreenshot(HWND window, const std::wstring& file) {
    ::SetForegroundWindow(window);
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    ::Sleep(300); // the window paints in its own process: give it a moment
    RECT frame;
    ::GetWindowRect(window, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP picture = ::CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = ::SelectObject(memory, picture);
    ::BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
    ::SelectObject(memory, old);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height; // bottom-up, as BMP files keep their rows
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const int stride = (width * 3 + 3) & ~3;
    std::vector<char> pixels(static_cast<std::size_t>(stride) * height);
    ::GetDIBits(memory, picture, 0, height, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
                DIB_RGB_COLORS);
    ::DeleteObject(picture);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);

    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42; // "BM"
    header.bfOffBits = sizeof header + sizeof info;
    header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(std::filesystem::path(file), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
}

std::wstring ScreenshotFile() {
    const char* path = std::getenv("ZIVIVE_SCREENSHOT");
    if (path == nullptr || *path == '\0') {
        return {};
    }
    return path[0] == '/' ? SimProcess::WindowsPath(path) : Widen(path);
}

constexpr int Com7 = 6; // the port chooser's entry for "Com7"
constexpr int Com8 = 7;

TEST(WindowRun, PickedAndEditedValuesGoOutAndTheRunSucceeds) {
    AppData appData;
    SimProcess sim(7, {});
    Programmer app(appData);
    const auto& vodafone = zivive::BuiltInOperators().at(2);
    app.Pick(IDC_OPERATORCOMBO, 2);
    EXPECT_EQ(app.Text(IDC_APNSERVER), zivive::win32::FromCodePage(vodafone.APNServer));
    // An edited value goes out as edited, in the device's code page.
    app.SetText(IDC_APNUSERNAME, L"nutzer \u00e9\u20ac");
    app.Pick(IDC_PORTCOMBO, Com7);
    ASSERT_TRUE(app.StartRun());
    EXPECT_EQ(app.WaitForResult(), L"Status: Updated");
    EXPECT_EQ(app.Progress(), 4);
    EXPECT_TRUE(app.WaitForUpdateEnabled());
    if (const std::wstring file = ScreenshotFile(); !file.empty()) {
        SaveScreenshot(app.Window(), file);
    }
    EXPECT_EQ(app.Close(), 0);
    sim.Stop();
    EXPECT_EQ(sim.Capture(), Command(1, vodafone.APNServer) + Command(2, "nutzer \xE9\x80") +
                                 Command(3, vodafone.APNPassword));
}

// One program, runs one after another against differently minded devices:
// each run starts afresh whatever the one before left.
TEST(WindowRun, EndsAsTheDeviceAnswers) {
    struct Case {
        std::vector<std::wstring> SimArgs;
        const wchar_t* Status;
        int Progress;
        const char* Sent; // the command steps that went out, in order
    };
    const Case cases[] = {
        {{L"--step", L"2=error"}, L"Status: Failed", 2, "122"},
        {{}, L"Status: Updated", 4, "123"},
        {{L"--step", L"3=silent"}, L"Status: Failed", 3, "1233"},
        {{L"--step", L"1=+CME ERROR: 3"}, L"Status: Failed", 1, "11"},
    };
    AppData appData;
    Programmer app(appData);
    app.SetText(IDC_APNSERVER, L"apn.example");
    app.Pick(IDC_PORTCOMBO, Com7);
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.SimArgs.empty() ? L"(all ok)" : c.SimArgs.back()));
        SimProcess sim(7, c.SimArgs);
        ASSERT_TRUE(app.WaitForUpdateEnabled());
        ASSERT_TRUE(app.StartRun());
        EXPECT_EQ(app.WaitForResult(), c.Status);
        EXPECT_EQ(app.Progress(), c.Progress);
        ASSERT_TRUE(app.WaitForUpdateEnabled());
        sim.Stop();
        std::string expected;
        for (const char* step = c.Sent; *step != '\0'; ++step) {
            const int n = *step - '0';
            expected += Command(n, n == 1 ? "apn.example" : "");
        }
        EXPECT_EQ(sim.Capture(), expected);
    }
    EXPECT_EQ(app.Close(), 0);
}

TEST(WindowRun, PortThatCannotBeOpenedShowsTheErrorAndTheProgramGoesOn) {
    AppData appData;
    Programmer app(appData);
    app.Pick(IDC_PORTCOMBO, Com8);
    app.Click(IDC_UPDATEBTN);
    HWND box = app.WaitForErrorBox(10s);
    ASSERT_NE(box, nullptr);
    // The serial link's own words, naming the port the user picked.
    EXPECT_NE(DismissErrorBox(box).find(L"Com8"), std::wstring::npos);
    EXPECT_TRUE(::IsWindow(app.Window()));
    EXPECT_EQ(app.Text(IDC_STATUSLAB), L"Status:");
    EXPECT_EQ(app.Progress(), 0);

    // With a device on the port now, the same program runs to the end.
    SimProcess sim(8, {});
    ASSERT_TRUE(app.WaitForUpdateEnabled());
    ASSERT_TRUE(app.StartRun());
    EXPECT_EQ(app.WaitForResult(), L"Status: Updated");
    EXPECT_EQ(app.WaitForErrorBox(0ms), nullptr);
    EXPECT_EQ(app.Close(), 0);
}

// An entry whose ports.conf line names a COM port beyond those the program
// opens: the box says so in zivive-cli's words, with how to renumber the
// port, and nothing is opened.
TEST(WindowRun, AnEntryMappedBeyondTheComPortsOpenedSaysHowToRenumberIt) {
    AppData appData;
    std::ofstream(appData.Folder() / "ports.conf", std::ios::binary) << "Com5=COM300\r\n";
    Programmer app(appData);
    app.Pick(IDC_PORTCOMBO, 4); // Com5
    app.Click(IDC_UPDATEBTN);
    HWND box = app.WaitForErrorBox(10s);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Narrow(DismissErrorBox(box)),
              "Cannot open Com5 (COM300): the program opens the COM ports COM1 to COM255 only; "
              "give the adapter a number in that range in Device Manager (the port's Properties, "
              "Port Settings, Advanced) and use that in the Com5 line of " +
                  Narrow((appData.Folder() / "ports.conf").wstring()) + ".");
    EXPECT_EQ(app.Text(IDC_STATUSLAB), L"Status:");
    EXPECT_EQ(app.Progress(), 0);
    EXPECT_EQ(app.Close(), 0);
}

// The tip the program shows for `control` (a child of `parent`), read from
// its tooltip window through memory in the program's process.
std::wstring TipOf(const Programmer& app, HWND parent, HWND control) {
    struct Search {
        DWORD Pid;
        HWND Found;
    } search{app.Pid(), nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == s->Pid && ClassOf(window) == TOOLTIPS_CLASSW) {
                s->Found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.Found == nullptr) {
        return L"(no tooltip window)";
    }
    constexpr std::size_t TextSize = 512;
    HANDLE process =
        ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, app.Pid());
    if (process == nullptr) {
        return L"(process not open)";
    }
    auto* remote =
        static_cast<char*>(::VirtualAllocEx(process, nullptr, sizeof(TTTOOLINFOW) + TextSize * 2,
                                            MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = parent;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = reinterpret_cast<wchar_t*>(remote + sizeof tool);
    std::wstring text(TextSize, L'\0');
    ::WriteProcessMemory(process, remote, &tool, sizeof tool, nullptr);
    ::WriteProcessMemory(process, remote + sizeof tool, text.data(), TextSize * 2, nullptr);
    ::SendMessageW(search.Found, TTM_GETTEXTW, TextSize, reinterpret_cast<LPARAM>(remote));
    ::ReadProcessMemory(process, remote + sizeof tool, text.data(), TextSize * 2, nullptr);
    ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    ::CloseHandle(process);
    text.resize(text.find(L'\0'));
    return text;
}

TEST(WindowPorts, ThePortChoosersTipSaysWhatTheChosenEntryOpens) {
    AppData appData;
    std::ofstream(appData.Folder() / "ports.conf", std::ios::binary)
        << "Com3=COM7\r\nCom4=COM200\r\nCom5=\\\\.\\com7\r\n";
    Programmer app(appData);
    HWND panel = app.Item(IDC_PANEL1);
    HWND chooser = app.Item(IDC_PORTCOMBO);
    const struct {
        int Index;
        const wchar_t* Tip;
    } rows[] = {
        {2, L"Opens COM7"},                         // a line of ports.conf, a port Windows knows
        {3, L"Opens COM200 (no device there now)"}, // a line naming a port that is not there
        {4, L"Opens \\\\.\\com7"}, // the same port by its device name, in another case
        {Com7, L"Opens COM7"},     // no line: the entry's own port
        {Com8 + 8, L"Opens COM16 (no device there now)"},
    };
    for (const auto& row : rows) {
        app.Pick(IDC_PORTCOMBO, row.Index);
        EXPECT_EQ(TipOf(app, panel, chooser), row.Tip) << "entry " << row.Index + 1;
    }
    EXPECT_EQ(app.Close(), 0);
}

// The dialog colour of every program started while it lives
// (COLOR_BTNFACE, which the status line is drawn on); the colour before
// comes back at the end. Wine keeps it for the session's programs that
// start after it is set.
class DialogColour {
  public:
    explicit DialogColour(COLORREF colour) : Before_(::GetSysColor(COLOR_BTNFACE)) { Set(colour); }
    ~DialogColour() { Set(Before_); }
    DialogColour(const DialogColour&) = delete;
    DialogColour& operator=(const DialogColour&) = delete;

  private:
    static void Set(COLORREF colour) {
        const int element = COLOR_BTNFACE;
        ASSERT_TRUE(::SetSysColors(1, &element, &colour));
    }
    COLORREF Before_;
};

// The colours of the pixels `control` shows on the screen now.
std::set<COLORREF> ColoursOnScreen(HWND control) {
    RECT place;
    ::GetWindowRect(control, &place);
    const int width = place.right - place.left;
    const int height = place.bottom - place.top;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP picture = ::CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = ::SelectObject(memory, picture);
    ::BitBlt(memory, 0, 0, width, height, screen, place.left, place.top, SRCCOPY);
    std::set<COLORREF> colours;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            colours.insert(::GetPixel(memory, x, y));
        }
    }
    ::SelectObject(memory, old);
    ::DeleteObject(picture);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return colours;
}

// On a black dialog colour, as Windows' high-contrast black theme has it,
// the status line's green and red are the lighter ones made for dark
// windows (11.2:1 and 7.6:1 there), not the designed #008000 and #FF0000
// (4.1:1, too little for small text, and 5.3:1).
TEST(WindowColours, OnABlackDialogColourTheStatusLineTakesTheColoursThatReadThere) {
    DialogColour black(RGB(0, 0, 0));
    AppData appData;
    Programmer app(appData);
    ::SetForegroundWindow(app.Window());
    HWND status = app.Item(IDC_STATUSLAB);
    app.SetText(IDC_APNSERVER, L"apn.example");
    app.Pick(IDC_PORTCOMBO, Com7);
    const struct {
        std::vector<std::wstring> SimArgs;
        const wchar_t* Status;
        COLORREF Shown;
        COLORREF Designed;
        const wchar_t* Tip; // the status line's tip
    } runs[] = {
        {{}, L"Status: Updated", RGB(0x5C, 0xD6, 0x5C), RGB(0x00, 0x80, 0x00), L""},
        {{L"--step", L"1=error"},
         L"Status: Failed",
         RGB(0xFF, 0x6B, 0x6B),
         RGB(0xFF, 0x00, 0x00),
         L"The device refused the APN server (step 1 of 3, sent twice): \"ERROR\". It accepted "
         L"no value."},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(Narrow(run.Status));
        SimProcess sim(7, run.SimArgs);
        ASSERT_TRUE(app.WaitForUpdateEnabled());
        ASSERT_TRUE(app.StartRun());
        ASSERT_EQ(app.WaitForResult(), run.Status);
        // The window paints in its own process: wait for the text to be drawn.
        std::set<COLORREF> colours;
        EXPECT_TRUE(SimProcess::WaitFor(
            [&] {
                colours = ColoursOnScreen(status);
                return colours.contains(run.Shown);
            },
            5s));
        EXPECT_TRUE(colours.contains(RGB(0, 0, 0))) << "the status line is on the dialog colour";
        EXPECT_FALSE(colours.contains(run.Designed));
        EXPECT_EQ(TipOf(app, app.Item(IDC_PANEL1), status), run.Tip);
        ASSERT_TRUE(app.WaitForUpdateEnabled());
        sim.Stop();
    }
    EXPECT_EQ(app.Close(), 0);
}

// Every unit brought its own adapter: Com1..Com16 went to COM41..COM56.
// COM42 (Com2's) has gone and COM60 comes: when the list opens, Com2 is
// given to it again, the box says so, and the tip says what the file maps now.
TEST(WindowListedPorts, AnEntryGivenAgainIsToldAndItsTipSaysWhatTheFileMapsNow) {
    AppData appData;
    std::string before;
    for (int n = 1; n <= 16; ++n) {
        const std::string entry = "Com" + std::to_string(n);
        before +=
            "# USB Serial Port (FTDI), first seen 2026-12-30 10:" + std::string(n < 10 ? "0" : "") +
            std::to_string(n) + ":00 UTC: given " + entry + "\r\n" + entry + "=COM" +
            std::to_string(40 + n) + "\r\n";
    }
    const std::filesystem::path conf = appData.Folder() / "ports.conf";
    std::ofstream(conf, std::ios::binary) << before;
    zivive::test::ListedPorts listed(
        {41, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 60});
    ASSERT_TRUE(listed.Ok());
    Programmer app(appData);
    HWND panel = app.Item(IDC_PANEL1);
    HWND chooser = app.Item(IDC_PORTCOMBO);
    // Posted: the list closes for a modal box.
    ::PostMessageW(chooser, CB_SHOWDROPDOWN, TRUE, 0);
    HWND box = app.WaitForErrorBox(10s);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Narrow(DismissErrorBox(box)),
              "Com2 now opens serial adapter COM60; before, it opened USB Serial Port (FTDI), at "
              "COM42, which is not plugged in now; written to " +
                  Narrow(conf.wstring()) + ".");
    std::ifstream in(conf, std::ios::binary);
    const std::string after(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(after.find("given Com2\r\nCom2=COM60\r\n"), std::string::npos) << after;
    const struct {
        int Index;
        const wchar_t* Tip;
    } rows[] = {{0, L"Opens COM41"}, {1, L"Opens COM60"}, {2, L"Opens COM43"}};
    for (const auto& row : rows) {
        app.Pick(IDC_PORTCOMBO, row.Index);
        EXPECT_EQ(TipOf(app, panel, chooser), row.Tip) << "entry " << row.Index + 1;
    }
    EXPECT_EQ(app.Close(), 0);
}

// The text of `file`, as bytes.
std::string FileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The entry a "ComN=COM<com>" line of `conf` gives, or 0.
int EntryGiven(const std::string& conf, int com) {
    const std::string device = "=COM" + std::to_string(com) + "\r\n";
    const std::size_t at = conf.find(device);
    const std::size_t line = at == std::string::npos ? at : conf.rfind('\n', at);
    if (at == std::string::npos || line == std::string::npos ||
        conf.compare(line + 1, 3, "Com") != 0) {
        return 0;
    }
    return std::atoi(conf.c_str() + line + 4);
}

// Adapters plugged in and pulled out while the window is open (COM17 and
// COM18, see PluggedPort.h). Wine sends no device notice when a port comes
// or goes, so the test sends the window the notices Windows broadcasts to
// every top-level window: once they have settled, the window has looked at
// the ports again, as it does when the list opens: the tips say what is
// there now, and an adapter seen for the first time has its entry. Without
// a notice the tip stays as the last look left it.
TEST(WindowListedPorts, DeviceNoticesRefreshTheTipsAndGiveANewAdapterItsEntry) {
    zivive::test::PluggedPort::UnplugAll();
    AppData appData;
    const std::filesystem::path conf = appData.Folder() / "ports.conf";
    std::ofstream(conf, std::ios::binary) << "Com9=COM17\r\n";
    Programmer app(appData);
    HWND panel = app.Item(IDC_PANEL1);
    HWND chooser = app.Item(IDC_PORTCOMBO);
    constexpr int Com9 = 8;
    app.Pick(IDC_PORTCOMBO, Com9);
    EXPECT_EQ(TipOf(app, panel, chooser), L"Opens COM17 (no device there now)");

    auto com17 = std::make_unique<zivive::test::PluggedPort>(17);
    zivive::test::PluggedPort com18(18);
    ASSERT_TRUE(com17->Listed() && com18.Listed());
    // Picked again without a notice: the window has not looked yet.
    app.Pick(IDC_PORTCOMBO, Com9);
    EXPECT_EQ(TipOf(app, panel, chooser), L"Opens COM17 (no device there now)");

    // A burst, as Windows sends for one adapter plugged in.
    for (const WPARAM event : {DBT_DEVNODES_CHANGED, DBT_DEVNODES_CHANGED, DBT_DEVICEARRIVAL}) {
        Send(app.Window(), WM_DEVICECHANGE, event, 0);
    }
    std::wstring tip;
    EXPECT_TRUE(SimProcess::WaitFor(
        [&] { return (tip = TipOf(app, panel, chooser)) == L"Opens COM17"; }, 10s))
        << Narrow(tip);
    // COM18 is new: it has the lowest free entry, in the file, and that
    // entry's tip names it.
    int given = 0;
    EXPECT_TRUE(
        SimProcess::WaitFor([&] { return (given = EntryGiven(FileText(conf), 18)) != 0; }, 10s))
        << FileText(conf);
    EXPECT_GE(given, 1);
    EXPECT_LE(given, 16);
    EXPECT_NE(given, 9);
    if (given >= 1 && given <= 16) {
        app.Pick(IDC_PORTCOMBO, given - 1);
        EXPECT_EQ(TipOf(app, panel, chooser), L"Opens COM18");
    }
    // No box: an entry given for the first time is no news to tell.
    EXPECT_EQ(app.WaitForErrorBox(0ms), nullptr);

    // Pulled out: the notice that it went.
    com17->Unplug();
    com17.reset();
    app.Pick(IDC_PORTCOMBO, Com9);
    Send(app.Window(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
    EXPECT_TRUE(SimProcess::WaitFor(
        [&] { return (tip = TipOf(app, panel, chooser)) == L"Opens COM17 (no device there now)"; },
        10s))
        << Narrow(tip);
    EXPECT_EQ(app.Close(), 0);
}

TEST(WindowPresets, APickFillsTheBoxesAndTheProgramsOwnSelectionDoesNot) {
    AppData appData;
    Programmer app(appData);
    // As created: "Com1" and "Custom" chosen, the boxes empty.
    EXPECT_EQ(app.Text(IDC_PORTCOMBO), L"Com1");
    EXPECT_EQ(Send(app.Item(IDC_PORTCOMBO), CB_GETCOUNT), 16);
    EXPECT_EQ(app.Text(IDC_OPERATORCOMBO), L"Custom");
    for (const int box : {IDC_APNSERVER, IDC_APNUSERNAME, IDC_APNPASSWORD}) {
        EXPECT_EQ(app.Text(box), L"");
    }
    const zivive::OperatorTable& table = zivive::BuiltInOperators();
    ASSERT_EQ(Send(app.Item(IDC_OPERATORCOMBO), CB_GETCOUNT), static_cast<LRESULT>(table.size()));
    app.SetText(IDC_APNSERVER, L"typed by hand");
    // Every row in turn, then "Custom" again, which empties what a row filled.
    std::vector<int> picks;
    for (std::size_t row = 1; row < table.size(); ++row) {
        picks.push_back(static_cast<int>(row));
    }
    picks.push_back(0);
    for (const int row : picks) {
        SCOPED_TRACE(table[row].Caption);
        app.Pick(IDC_OPERATORCOMBO, row);
        EXPECT_EQ(app.Text(IDC_OPERATORCOMBO), zivive::win32::FromCodePage(table[row].Caption));
        EXPECT_EQ(app.Text(IDC_APNSERVER), zivive::win32::FromCodePage(table[row].APNServer));
        EXPECT_EQ(app.Text(IDC_APNUSERNAME), zivive::win32::FromCodePage(table[row].APNUserName));
        // The password box masks its text; its length still shows.
        EXPECT_EQ(Send(app.Item(IDC_APNPASSWORD), WM_GETTEXTLENGTH),
                  static_cast<LRESULT>(table[row].APNPassword.size()));
    }
    EXPECT_EQ(Send(app.Item(IDC_APNPASSWORD), EM_GETPASSWORDCHAR) != 0, true);
}

TEST(WindowPresets, TheUsersTableReplacesTheBuiltInOneAndABadOneIsReported) {
    AppData appData;
    {
        appData.WriteTable("Caption\tAPNServer\tAPNUserName\tAPNPassword\n"
                           "Mine\tapn.mine\tme\tsecret\n");
        Programmer app(appData);
        EXPECT_EQ(Send(app.Item(IDC_OPERATORCOMBO), CB_GETCOUNT), 1);
        app.Pick(IDC_OPERATORCOMBO, 0);
        EXPECT_EQ(app.Text(IDC_APNSERVER), L"apn.mine");
        EXPECT_EQ(app.WaitForErrorBox(0ms), nullptr);
    }
    appData.WriteTable("Caption\tAPNServer\tAPNUserName\tAPNPassword\nBroken\tonly two\n");
    const auto expected = zivive::LoadOperators(appData.Folder());
    ASSERT_TRUE(expected.Error.has_value());
    Programmer app(appData);
    HWND box = app.WaitForErrorBox(10s);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Narrow(DismissErrorBox(box)), *expected.Error);
    EXPECT_EQ(Send(app.Item(IDC_OPERATORCOMBO), CB_GETCOUNT),
              static_cast<LRESULT>(zivive::BuiltInOperators().size()));
}

TEST(WindowBoxes, LetInOnlyCharactersOfTheCodePage) {
    struct Case {
        wchar_t Typed;
        bool Kept;
    };
    const Case cases[] = {
        {L'a', true},       {L'\u00e9', true},  {L'\u20ac', true}, // a, e acute, euro: bytes exist
        {L'\u4e2d', false}, {L'\u0100', false},                    // no byte in the code page
        {L'\xD83D', false}, {L'\x7F', false}, // half a surrogate pair; a control character
    };
    AppData appData;
    Programmer app(appData);
    for (const int id : {IDC_APNSERVER, IDC_APNPASSWORD}) {
        HWND box = app.Item(id);
        std::wstring kept;
        for (const Case& c : cases) {
            Send(box, WM_CHAR, c.Typed, 1);
            if (c.Kept) {
                kept += c.Typed;
            }
        }
        EXPECT_EQ(Send(box, WM_GETTEXTLENGTH), static_cast<LRESULT>(kept.size()));
        if (id == IDC_APNSERVER) {
            EXPECT_EQ(app.Text(id), kept);
        }
    }
}

TEST(WindowBoxes, APasteWithACharacterOutsideTheCodePageIsRefusedWhole) {
    AppData appData;
    Programmer app(appData);
    const auto paste = [&](const std::wstring& text) {
        ASSERT_TRUE(::OpenClipboard(nullptr));
        ::EmptyClipboard();
        HGLOBAL data = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
        std::copy_n(text.c_str(), text.size() + 1, static_cast<wchar_t*>(::GlobalLock(data)));
        ::GlobalUnlock(data);
        ::SetClipboardData(CF_UNICODETEXT, data);
        ::CloseClipboard();
        Send(app.Item(IDC_APNSERVER), WM_PASTE);
    };
    paste(L"caf\u00e9");
    EXPECT_EQ(app.Text(IDC_APNSERVER), L"caf\u00e9");
    paste(L"ab\u4e2dcd");
    EXPECT_EQ(app.Text(IDC_APNSERVER), L"caf\u00e9");
}

// Keys pressed as a user presses them: SendInput puts them in the system's
// input, which takes them to the focused control of the foreground window,
// the program's. The tests read the focused control of the program's thread
// with GetGUIThreadInfo. Input is handled in order, so once a key that moves
// the focus has moved it, every key sent before it has been handled.
class Keyboard {
  public:
    explicit Keyboard(const Programmer& app) : App_(app) {}

    // Brings the program's window to the front, its focus on a control.
    bool Focus() const {
        ::SetForegroundWindow(App_.Window());
        return SimProcess::WaitFor(
            [&] { return ::GetForegroundWindow() == App_.Window() && Focused() != 0; }, 5s);
    }
    // The id of the control that has the keyboard focus in the program, 0 for none.
    int Focused() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(App_.Window(), nullptr), &info) ||
            info.hwndFocus == nullptr) {
            return 0;
        }
        return ::GetDlgCtrlID(info.hwndFocus);
    }
    // The top-level window that has the keyboard focus in the program.
    HWND Active() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        ::GetGUIThreadInfo(::GetWindowThreadProcessId(App_.Window(), nullptr), &info);
        return info.hwndActive;
    }

    // Other tests' programs run beside this one and may take the front
    // (the system's input goes to the foreground window): before a key is
    // sent, the program's window, or its error box, is put back in front.
    void Front() const {
        const DWORD thread = ::GetWindowThreadProcessId(App_.Window(), nullptr);
        const auto ours = [thread] {
            HWND front = ::GetForegroundWindow();
            return front != nullptr && ::GetWindowThreadProcessId(front, nullptr) == thread;
        };
        if (ours()) {
            return;
        }
        wchar_t name[128] = L"";
        if (HWND front = ::GetForegroundWindow(); front != nullptr) {
            ::GetClassNameW(front, name, 128);
        }
        std::wcerr << L"the front was taken (" << name << L"): the program put back in front\n";
        HWND active = Active();
        ::SetForegroundWindow(active != nullptr ? active : App_.Window());
        SimProcess::WaitFor(ours, 5s);
    }
    void Down(WORD key, bool extended = false) const {
        Front();
        Send(key, extended ? KEYEVENTF_EXTENDEDKEY : 0);
    }
    void Up(WORD key, bool extended = false) const {
        Send(key, KEYEVENTF_KEYUP | (extended ? KEYEVENTF_EXTENDEDKEY : 0));
    }
    void Press(WORD key, bool extended = false) const {
        Down(key, extended);
        Up(key, extended);
    }
    // Tab, or Shift+Tab, and the control the focus moved to (0 when it did not move).
    int Tab(bool back = false) const {
        const int from = Focused();
        if (back) {
            Down(VK_SHIFT);
        }
        Press(VK_TAB);
        if (back) {
            Up(VK_SHIFT);
        }
        int to = from;
        SimProcess::WaitFor([&] { return (to = Focused()) != from; }, 5s);
        return to != from ? to : 0;
    }
    // Tabs on until control `id` has the focus; false when it never gets it.
    bool TabTo(int id) const {
        for (int press = 0; press < 8 && Focused() != id; ++press) {
            Tab();
        }
        return Focused() == id;
    }

  private:
    static void Send(WORD key, DWORD flags) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
        input.ki.dwFlags = flags;
        EXPECT_EQ(::SendInput(1, &input, sizeof input), 1u) << "key " << key;
    }

    const Programmer& App_;
};

// The three commands of a run with the values the keyboard tests type in.
constexpr char KeyRunCommands[] = "AT%UDL00=\"internet\"\rAT%UDL01=\"web\"\rAT%UDL02=\"secret\"\r";

// Enter in each value box and on the focused button, keypad Enter, and Space
// on the button, each press one run; a held-down Enter, whose repeats come on
// during the run and after it, starts one; Enter pressed again during a run
// does nothing.
TEST(WindowKeys, EnterOrSpacePressesUpdateOnceWhileItMayBePressed) {
    enum class Keys { Enter, KeypadEnter, Space, HeldEnter, EnterAgainDuringTheRun };
    struct Case {
        const char* Name;
        int Target; // where the key goes
        Keys Pressed;
    };
    const Case cases[] = {
        {"Enter in APN Server", IDC_APNSERVER, Keys::Enter},
        {"Enter in APN User Name", IDC_APNUSERNAME, Keys::Enter},
        {"Enter in APN Password", IDC_APNPASSWORD, Keys::Enter},
        {"Enter on the Update button", IDC_UPDATEBTN, Keys::Enter},
        {"keypad Enter in APN User Name", IDC_APNUSERNAME, Keys::KeypadEnter},
        {"keypad Enter on the Update button", IDC_UPDATEBTN, Keys::KeypadEnter},
        {"Space on the Update button", IDC_UPDATEBTN, Keys::Space},
        {"held-down Enter in APN Server", IDC_APNSERVER, Keys::HeldEnter},
        {"held-down Enter on the Update button", IDC_UPDATEBTN, Keys::HeldEnter},
        {"Enter again during the run, in APN Password", IDC_APNPASSWORD,
         Keys::EnterAgainDuringTheRun},
    };
    AppData appData;
    Programmer app(appData);
    app.SetText(IDC_APNSERVER, L"internet");
    app.SetText(IDC_APNUSERNAME, L"web");
    app.SetText(IDC_APNPASSWORD, L"secret");
    app.Pick(IDC_PORTCOMBO, Com7);
    const Keyboard keys(app);
    ASSERT_TRUE(keys.Focus());
    const auto programming = [&] {
        return SimProcess::WaitFor(
            [&] { return app.Text(IDC_STATUSLAB) == L"Status: Programming"; }, 5s);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SimProcess sim(7, {});
        ASSERT_TRUE(app.WaitForUpdateEnabled());
        ASSERT_TRUE(keys.TabTo(c.Target));
        switch (c.Pressed) {
        case Keys::Enter:
            keys.Press(VK_RETURN);
            break;
        case Keys::KeypadEnter:
            keys.Press(VK_RETURN, true);
            break;
        case Keys::Space:
            keys.Press(VK_SPACE);
            break;
        case Keys::HeldEnter:
        case Keys::EnterAgainDuringTheRun:
            keys.Down(VK_RETURN);
            break;
        }
        if (!programming()) {
            ADD_FAILURE() << "no run started";
            keys.Up(VK_RETURN);
            continue;
        }
        if (c.Pressed == Keys::HeldEnter) {
            // The key repeats during the run, and on after it, once Update may be pressed again.
            for (int repeat = 0; repeat < 4; ++repeat) {
                keys.Down(VK_RETURN);
            }
            EXPECT_EQ(app.WaitForResult(), L"Status: Updated");
            ASSERT_TRUE(app.WaitForUpdateEnabled());
            for (int repeat = 0; repeat < 4; ++repeat) {
                keys.Down(VK_RETURN);
            }
            keys.Up(VK_RETURN);
        } else if (c.Pressed == Keys::EnterAgainDuringTheRun) {
            keys.Up(VK_RETURN);
            // Once the first command is out, a run started again would send it again.
            EXPECT_TRUE(SimProcess::WaitFor([&] { return app.Progress() >= 1; }, 5s));
            keys.Press(VK_RETURN);
            EXPECT_EQ(app.WaitForResult(), L"Status: Updated");
            ASSERT_TRUE(app.WaitForUpdateEnabled());
        } else {
            EXPECT_EQ(app.WaitForResult(), L"Status: Updated");
            ASSERT_TRUE(app.WaitForUpdateEnabled());
        }
        // Once the focus has moved on, the keys before Tab have all been
        // handled: none of them started a run after this one.
        EXPECT_NE(keys.Tab(), 0);
        EXPECT_EQ(app.Text(IDC_STATUSLAB), L"Status: Updated");
        sim.Stop();
        EXPECT_EQ(sim.Capture(), KeyRunCommands);
    }
    EXPECT_EQ(app.WaitForErrorBox(0ms), nullptr);
    EXPECT_EQ(app.Close(), 0);
}

// Enter with Shift or Ctrl held presses nothing, in a box or on the button.
// The port cannot be opened: a press would bring up the error box.
TEST(WindowKeys, EnterWithShiftOrCtrlPressesNothing) {
    struct Case {
        const char* Name;
        int Target;
        WORD Modifier;
    };
    const Case cases[] = {
        {"Shift+Enter in APN Server", IDC_APNSERVER, VK_SHIFT},
        {"Ctrl+Enter in APN Password", IDC_APNPASSWORD, VK_CONTROL},
        {"Shift+Enter on the Update button", IDC_UPDATEBTN, VK_SHIFT},
        {"Ctrl+Enter on the Update button", IDC_UPDATEBTN, VK_CONTROL},
    };
    AppData appData;
    Programmer app(appData);
    app.SetText(IDC_APNSERVER, L"internet");
    app.SetText(IDC_APNPASSWORD, L"secret");
    app.Pick(IDC_PORTCOMBO, Com8);
    const Keyboard keys(app);
    ASSERT_TRUE(keys.Focus());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(keys.TabTo(c.Target));
        keys.Down(c.Modifier);
        keys.Press(VK_RETURN);
        keys.Up(c.Modifier);
        // Tab is handled after the keys before it.
        EXPECT_NE(keys.Tab(), 0);
        if (HWND box = app.WaitForErrorBox(0ms); box != nullptr) {
            ADD_FAILURE() << "Update was pressed: " << Narrow(DismissErrorBox(box));
        }
        EXPECT_EQ(app.Text(IDC_STATUSLAB), L"Status:");
        EXPECT_EQ(app.Text(IDC_APNSERVER), L"internet");
        EXPECT_EQ(Send(app.Item(IDC_APNPASSWORD), WM_GETTEXTLENGTH), 6);
    }
    EXPECT_EQ(app.Close(), 0);
}

// Tab goes through the six controls in order and wraps round; Shift+Tab goes
// back the same way.
TEST(WindowKeys, TabAndShiftTabGoThroughTheControlsInOrder) {
    const int order[] = {IDC_APNSERVER, IDC_APNUSERNAME, IDC_APNPASSWORD,
                         IDC_UPDATEBTN, IDC_PORTCOMBO,   IDC_OPERATORCOMBO};
    AppData appData;
    Programmer app(appData);
    const Keyboard keys(app);
    ASSERT_TRUE(keys.Focus());
    ASSERT_TRUE(keys.TabTo(IDC_APNSERVER));
    std::vector<int> forward;
    std::vector<int> back;
    for (std::size_t i = 0; i < std::size(order); ++i) {
        forward.push_back(keys.Tab());
    }
    for (std::size_t i = 0; i < std::size(order); ++i) {
        back.push_back(keys.Tab(true));
    }
    EXPECT_EQ(forward, (std::vector<int>{IDC_APNUSERNAME, IDC_APNPASSWORD, IDC_UPDATEBTN,
                                         IDC_PORTCOMBO, IDC_OPERATORCOMBO, IDC_APNSERVER}));
    EXPECT_EQ(back, (std::vector<int>{IDC_OPERATORCOMBO, IDC_PORTCOMBO, IDC_UPDATEBTN,
                                      IDC_APNPASSWORD, IDC_APNUSERNAME, IDC_APNSERVER}));
}

// Escape closes the error box as OK does, and the window goes on, the focus
// back on the control that had it, whether a click or Enter brought the box up.
TEST(WindowKeys, EscapeClosesTheErrorBox) {
    struct Case {
        const char* Name;
        int Focus;  // the control that has the focus when Update is pressed
        bool Click; // pressed by a click, else by Enter
    };
    const Case cases[] = {
        {"a click on Update", IDC_UPDATEBTN, true},
        {"Enter in APN User Name", IDC_APNUSERNAME, false},
        {"Enter on the Update button", IDC_UPDATEBTN, false},
    };
    AppData appData;
    Programmer app(appData);
    app.Pick(IDC_PORTCOMBO, Com8); // nothing there: the port cannot be opened
    const Keyboard keys(app);
    ASSERT_TRUE(keys.Focus());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(keys.TabTo(c.Focus));
        if (c.Click) {
            app.Click(IDC_UPDATEBTN);
        } else {
            keys.Press(VK_RETURN);
        }
        HWND box = app.WaitForErrorBox(10s);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(TextOf(box), L"Riduzo");
        EXPECT_NE(TextOf(::GetDlgItem(box, 0xFFFF)).find(L"Com8"), std::wstring::npos);
        ASSERT_TRUE(SimProcess::WaitFor([&] { return keys.Active() == box; }, 5s));
        keys.Press(VK_ESCAPE);
        EXPECT_TRUE(SimProcess::WaitFor([box] { return !::IsWindow(box); }, 5s));
        EXPECT_TRUE(SimProcess::WaitFor([&] { return keys.Focused() == c.Focus; }, 5s))
            << "focus on " << keys.Focused();
        EXPECT_EQ(app.Text(IDC_STATUSLAB), L"Status:");
        EXPECT_EQ(app.WaitForErrorBox(0ms), nullptr);
    }
    EXPECT_EQ(app.Close(), 0);
}

// The window as designed at 96 DPI.
struct Place {
    int Id;
    RECT Design; // left, top, width, height in the parent's client area
    bool Label;  // a label may be larger than designed, to fit its caption
};
const Place places[] = {
    {IDC_LABEL1, {16, 32, 59, 13}, true},    {IDC_APNSERVER, {112, 24, 265, 21}, false},
    {IDC_LABEL2, {16, 64, 81, 13}, true},    {IDC_APNUSERNAME, {112, 56, 265, 21}, false},
    {IDC_LABEL3, {16, 96, 74, 13}, true},    {IDC_APNPASSWORD, {112, 88, 265, 21}, false},
    {IDC_PANEL1, {0, 208, 398, 85}, false},  {IDC_UPDATEBTN, {8, 8, 97, 49}, false},
    {IDC_LABEL4, {112, 13, 46, 13}, true},   {IDC_PORTCOMBO, {160, 8, 73, 21}, false},
    {IDC_LABEL5, {112, 37, 44, 13}, true},   {IDC_OPERATORCOMBO, {160, 32, 225, 21}, false},
    {IDC_STATUSLAB, {240, 8, 48, 16}, true}, {IDC_PROGRESSBAR1, {8, 64, 377, 17}, false},
};
constexpr SIZE DesignedClient = {398, 293};
constexpr int DesignedPanelHeight = 85;

TEST(WindowLayout, ControlsSitAsDesignedAndThePanelFollowsTheBottomEdge) {
    ScreenDpi screen(96);
    AppData appData;
    Programmer app(appData);
    HWND window = app.Window();
    RECT client;
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right, DesignedClient.cx);
    EXPECT_EQ(client.bottom, DesignedClient.cy);
    RECT frame;
    ::GetWindowRect(window, &frame);
    EXPECT_NEAR((frame.left + frame.right) / 2, ::GetSystemMetrics(SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR((frame.top + frame.bottom) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2, 1);
    for (const Place& p : places) {
        SCOPED_TRACE("control " + std::to_string(p.Id));
        const RECT place = PlaceOf(app.Item(p.Id));
        EXPECT_EQ(place.left, p.Design.left);
        EXPECT_EQ(place.top, p.Design.top);
        EXPECT_EQ(place.bottom - place.top, p.Design.bottom);
        if (p.Label) {
            EXPECT_GE(place.right - place.left, p.Design.right);
        } else {
            EXPECT_EQ(place.right - place.left, p.Design.right);
        }
    }

    // Tab goes through the boxes, then into the panel, and round again.
    const int tabOrder[] = {IDC_APNSERVER, IDC_APNUSERNAME,   IDC_APNPASSWORD, IDC_UPDATEBTN,
                            IDC_PORTCOMBO, IDC_OPERATORCOMBO, IDC_APNSERVER};
    for (std::size_t i = 0; i + 1 < std::size(tabOrder); ++i) {
        EXPECT_EQ(::GetNextDlgTabItem(window, app.Item(tabOrder[i]), FALSE),
                  app.Item(tabOrder[i + 1]))
            << "after control " << tabOrder[i];
    }

    // Larger and smaller: the panel keeps to the bottom edge at its height over
    // the full width, the bar keeps its margins, the rest stays.
    const RECT server = PlaceOf(app.Item(IDC_APNSERVER));
    for (const SIZE grow : {SIZE{120, 70}, SIZE{-60, -40}}) {
        ::SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left + grow.cx,
                       frame.bottom - frame.top + grow.cy, SWP_NOMOVE | SWP_NOZORDER);
        ::GetClientRect(window, &client);
        ASSERT_EQ(client.right, 398 + grow.cx);
        const RECT panel = PlaceOf(app.Item(IDC_PANEL1));
        EXPECT_EQ(panel.left, 0);
        EXPECT_EQ(panel.top, client.bottom - 85);
        EXPECT_EQ(panel.right, client.right);
        EXPECT_EQ(panel.bottom, client.bottom);
        const RECT bar = PlaceOf(app.Item(IDC_PROGRESSBAR1));
        EXPECT_EQ(bar.left, 8);
        EXPECT_EQ(bar.top, 64);
        EXPECT_EQ(bar.right, client.right - 13);
        EXPECT_EQ(bar.bottom, 81);
        const RECT serverNow = PlaceOf(app.Item(IDC_APNSERVER));
        EXPECT_TRUE(::EqualRect(&serverNow, &server));
        const RECT button = PlaceOf(app.Item(IDC_UPDATEBTN));
        EXPECT_EQ(button.left, 8);
        EXPECT_EQ(button.top, 8);
    }
}

// `designed` pixels at 96 DPI at `dpi`, unrounded.
double Scaled(LONG designed, int dpi) {
    return designed * dpi / 96.0;
}

// A caption's size in the designed font of its kind (the window's 8 pt
// "MS Sans Serif", the status line's bold 13 px) at `dpi`, measured here.
SIZE CaptionExtent(const std::wstring& caption, bool status, int dpi) {
    const int pixels = ::MulDiv(status ? 13 : 11, dpi, 96);
    HFONT font = ::CreateFontW(-pixels, 0, 0, 0, status ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                               DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                               DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
    HDC dc = ::CreateCompatibleDC(nullptr);
    const HGDIOBJ old = ::SelectObject(dc, font);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);
    ::DeleteObject(font);
    return size;
}

// How wide `text` is in the font of the program's value box `id`: the box
// places its characters, the last one closing the text.
int BoxTextWidth(const Programmer& app, int id, const std::wstring& text) {
    app.SetText(id, text + L"|");
    const auto x = [&](std::size_t index) {
        return static_cast<short>(LOWORD(Send(app.Item(id), EM_POSFROMCHAR, index)));
    };
    const int width = x(text.size()) - x(0);
    app.SetText(id, L"");
    return width;
}

// No label reaches into the control right of it.
void ExpectNoLabelCovers(const Programmer& app) {
    const std::pair<int, int> besides[] = {
        {IDC_LABEL1, IDC_APNSERVER},     {IDC_LABEL2, IDC_APNUSERNAME},
        {IDC_LABEL3, IDC_APNPASSWORD},   {IDC_LABEL4, IDC_PORTCOMBO},
        {IDC_LABEL5, IDC_OPERATORCOMBO}, {IDC_PORTCOMBO, IDC_STATUSLAB},
    };
    for (const auto& [left, right] : besides) {
        EXPECT_LE(PlaceOf(app.Item(left)).right, PlaceOf(app.Item(right)).left)
            << "control " << left << " overlaps control " << right;
    }
}

// Everything of the window in its place for `dpi`: each control at its
// designed place scaled (within rounding), each label large enough for its
// caption and clear of the control right of it, the fonts at the DPI.
void ExpectLaidOutFor(const Programmer& app, int dpi) {
    SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
    RECT client;
    ::GetClientRect(app.Window(), &client);
    const double panelHeight = Scaled(DesignedPanelHeight, dpi);
    for (const Place& p : places) {
        SCOPED_TRACE("control " + std::to_string(p.Id));
        const RECT place = PlaceOf(app.Item(p.Id));
        // Left, top, width and height as designed, scaled.
        const double left = Scaled(p.Design.left, dpi), height = Scaled(p.Design.bottom, dpi);
        double top = Scaled(p.Design.top, dpi), width = Scaled(p.Design.right, dpi);
        // The panel keeps to the bottom over the full width, and the bar its margins in it.
        if (p.Id == IDC_PANEL1) {
            top = client.bottom - panelHeight;
            width = client.right;
        } else if (p.Id == IDC_PROGRESSBAR1) {
            width = client.right - Scaled(8 + 13, dpi);
        }
        EXPECT_NEAR(place.left, left, 2);
        EXPECT_NEAR(place.top, top, 2);
        if (p.Label) {
            const std::wstring caption = TextOf(app.Item(p.Id));
            const SIZE text = CaptionExtent(caption, p.Id == IDC_STATUSLAB, dpi);
            EXPECT_GE(place.right - place.left, std::max<double>(width - 2, text.cx))
                << Narrow(caption);
            EXPECT_GE(place.bottom - place.top, std::max<double>(height - 2, text.cy))
                << Narrow(caption);
        } else if (p.Id == IDC_PORTCOMBO || p.Id == IDC_OPERATORCOMBO) {
            // A chooser is never lower than its font needs: at some sizes a
            // few pixels more than the design scaled.
            EXPECT_NEAR(place.right - place.left, width, 2);
            EXPECT_GE(place.bottom - place.top, height - 2);
        } else {
            EXPECT_NEAR(place.right - place.left, width, 2);
            EXPECT_NEAR(place.bottom - place.top, height, 2);
        }
    }
    EXPECT_LE(PlaceOf(app.Item(IDC_PORTCOMBO)).bottom, PlaceOf(app.Item(IDC_OPERATORCOMBO)).top)
        << "the port chooser reaches into the operator chooser";
    ExpectNoLabelCovers(app);
    // The program's font is the designed one at the DPI: its boxes set a
    // caption as wide as it measures here.
    for (const int label : {IDC_LABEL1, IDC_LABEL2, IDC_LABEL5}) {
        const std::wstring caption = TextOf(app.Item(label));
        EXPECT_NEAR(BoxTextWidth(app, IDC_APNSERVER, caption),
                    CaptionExtent(caption, false, dpi).cx, 1)
            << Narrow(caption);
    }
}

TEST(WindowDpi, StartedAtADpiTheWindowIsTheDesignScaled) {
    for (const int dpi : {96, 144}) {
        ScreenDpi screen(static_cast<DWORD>(dpi));
        AppData appData;
        Programmer app(appData);
        SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
        RECT client;
        ::GetClientRect(app.Window(), &client);
        EXPECT_NEAR(client.right, Scaled(DesignedClient.cx, dpi), 1);
        EXPECT_NEAR(client.bottom, Scaled(DesignedClient.cy, dpi), 1);
        ExpectLaidOutFor(app, dpi);
        // A status caption longer than the designed label still fits.
        SimProcess sim(8, {L"--step", L"1=error"});
        app.Pick(IDC_PORTCOMBO, Com8);
        ASSERT_TRUE(app.StartRun());
        ASSERT_EQ(app.WaitForResult(), L"Status: Failed");
        ExpectLaidOutFor(app, dpi);
    }
}

// WM_DPICHANGED as Windows sends it when the window moves to a monitor of
// another DPI: the place it suggests, in the program's own memory.
void ChangeDpi(const Programmer& app, int dpi, const RECT& suggested) {
    HANDLE process = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, app.Pid());
    ASSERT_NE(process, nullptr);
    void* remote = ::VirtualAllocEx(process, nullptr, sizeof suggested, MEM_COMMIT | MEM_RESERVE,
                                    PAGE_READWRITE);
    ASSERT_NE(remote, nullptr);
    ASSERT_TRUE(::WriteProcessMemory(process, remote, &suggested, sizeof suggested, nullptr));
    Send(app.Window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote));
    ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    ::CloseHandle(process);
}

TEST(WindowDpi, OnAMonitorOfAnotherDpiTheWindowScalesAnewInTheSuggestedPlace) {
    ScreenDpi screen(96);
    AppData appData;
    Programmer app(appData);
    RECT frame;
    ::GetWindowRect(app.Window(), &frame);
    for (const int dpi : {144, 192, 120, 96}) {
        // In proportion to the DPI, as Windows suggests (half as large again
        // from 96 to 144 DPI).
        const RECT suggested = {frame.left + 10, frame.top + 10,
                                frame.left + 10 + ::MulDiv(frame.right - frame.left, dpi, 96),
                                frame.top + 10 + ::MulDiv(frame.bottom - frame.top, dpi, 96)};
        ChangeDpi(app, dpi, suggested);
        RECT now;
        ::GetWindowRect(app.Window(), &now);
        EXPECT_TRUE(::EqualRect(&now, &suggested)) << "at " << dpi << " DPI";
        ExpectLaidOutFor(app, dpi);
    }
}

// A caption longer than its space, as another font may make one: the window
// lays itself out anew at the next DPI change (here to the same DPI).
TEST(WindowDpi, ALongerCaptionPushesItsControlsAlongInsteadOfCoveringThem) {
    ScreenDpi screen(96);
    AppData appData;
    Programmer app(appData);
    const RECT userName = PlaceOf(app.Item(IDC_APNUSERNAME));
    const RECT port = PlaceOf(app.Item(IDC_PORTCOMBO));
    const RECT operators = PlaceOf(app.Item(IDC_OPERATORCOMBO));
    app.SetText(IDC_LABEL2, L"APN user name (the login):");
    app.SetText(IDC_LABEL4, L"Serial port to use:");
    RECT frame;
    ::GetWindowRect(app.Window(), &frame);
    ChangeDpi(app, 96, frame);
    for (const int label : {IDC_LABEL2, IDC_LABEL4}) {
        const std::wstring caption = TextOf(app.Item(label));
        const RECT place = PlaceOf(app.Item(label));
        EXPECT_GE(place.right - place.left, CaptionExtent(caption, false, 96).cx)
            << Narrow(caption);
    }
    ExpectNoLabelCovers(app);
    // The boxes' column moved right, keeping its right edge; so did the
    // choosers' column, the port chooser keeping its width.
    const RECT userNameNow = PlaceOf(app.Item(IDC_APNUSERNAME));
    EXPECT_GT(userNameNow.left, userName.left);
    EXPECT_EQ(userNameNow.right, userName.right);
    EXPECT_EQ(PlaceOf(app.Item(IDC_APNSERVER)).left, userNameNow.left);
    const RECT portNow = PlaceOf(app.Item(IDC_PORTCOMBO));
    EXPECT_GT(portNow.left, port.left);
    EXPECT_EQ(portNow.right - portNow.left, port.right - port.left);
    const RECT operatorsNow = PlaceOf(app.Item(IDC_OPERATORCOMBO));
    EXPECT_EQ(operatorsNow.left, portNow.left);
    EXPECT_EQ(operatorsNow.right, operators.right);
}

// A resource of the exe.
std::string_view ResourceOf(HMODULE exe, const wchar_t* type, int id) {
    HRSRC found = ::FindResourceW(exe, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) {
        return {};
    }
    return {static_cast<const char*>(::LockResource(::LoadResource(exe, found))),
            ::SizeofResource(exe, found)};
}

TEST(ProgramResources, TheIconHasEverySizeWindowsAsksFor) {
    const std::wstring exePath = SimProcess::WindowsPath(ZIVIVE_PROGRAMMER_EXE);
    HMODULE exe = ::LoadLibraryExW(exePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(exe, nullptr);
    // The icon group: a 6-byte header, then 14 bytes per image, whose first
    // byte is the width (0 for 256).
    const std::string_view group = ResourceOf(exe, RT_GROUP_ICON, IDI_ZIVIVE);
    ASSERT_GE(group.size(), 6u);
    const auto count = static_cast<std::size_t>(static_cast<unsigned char>(group[4]));
    ASSERT_EQ(group.size(), 6 + 14 * count);
    std::set<int> sizes;
    for (std::size_t i = 0; i < count; ++i) {
        const int width = static_cast<unsigned char>(group[6 + 14 * i]);
        sizes.insert(width == 0 ? 256 : width);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 20, 24, 32, 40, 48, 64, 256}));
    // Each loads at its own size, none stretched from another.
    for (const int side : sizes) {
        HICON icon = static_cast<HICON>(
            ::LoadImageW(exe, MAKEINTRESOURCEW(IDI_ZIVIVE), IMAGE_ICON, side, side, 0));
        ASSERT_NE(icon, nullptr) << side;
        ICONINFO info{};
        ASSERT_TRUE(::GetIconInfo(icon, &info));
        BITMAP colour{};
        ::GetObjectW(info.hbmColor, sizeof colour, &colour);
        EXPECT_EQ(colour.bmWidth, side);
        ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
        ::DestroyIcon(icon);
    }
    ::FreeLibrary(exe);
}

TEST(ProgramResources, TheVersionNamesTheMakerAndTheLicensesCopyright) {
    const std::wstring exePath = SimProcess::WindowsPath(ZIVIVE_PROGRAMMER_EXE);
    std::vector<char> version(::GetFileVersionInfoSizeW(exePath.c_str(), nullptr));
    ASSERT_FALSE(version.empty());
    ASSERT_TRUE(::GetFileVersionInfoW(exePath.c_str(), 0, static_cast<DWORD>(version.size()),
                                      version.data()));
    const auto field = [&](const std::wstring& name) {
        wchar_t* value = nullptr;
        UINT length = 0;
        const std::wstring path = L"\\StringFileInfo\\040904B0\\" + name;
        if (!::VerQueryValueW(version.data(), path.c_str(), reinterpret_cast<void**>(&value),
                              &length) ||
            value == nullptr) {
            return std::wstring(L"(none)");
        }
        return std::wstring(value);
    };
    // The copyright line of the licence that comes with the program.
    std::ifstream license(std::filesystem::path(SimProcess::WindowsPath(ZIVIVE_LICENSE)));
    std::string line;
    while (std::getline(license, line) && line.rfind("Copyright (c) ", 0) != 0) {
    }
    ASSERT_FALSE(line.empty()) << "no copyright line in " << ZIVIVE_LICENSE;
    EXPECT_EQ(field(L"LegalCopyright"), L"Copyright (C) " + Widen(line.substr(14)));
    EXPECT_EQ(field(L"CompanyName"), L"Zivive");
    EXPECT_EQ(field(L"ProductName"), L"Zivive Programmer");
    EXPECT_EQ(field(L"FileDescription"), L"Zivive Programmer");
    EXPECT_EQ(field(L"OriginalFilename"), L"zivive-programmer.exe");
}

TEST(ProgramResources, TheManifestAsksForPerMonitorDpi) {
    // Read the way Windows reads it when the program starts.
    const std::wstring exePath = SimProcess::WindowsPath(ZIVIVE_PROGRAMMER_EXE);
    ACTCTXW context{};
    context.cbSize = sizeof context;
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = exePath.c_str();
    context.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
    HANDLE manifest = ::CreateActCtxW(&context);
    ASSERT_NE(manifest, INVALID_HANDLE_VALUE);
    const auto setting = [&](const wchar_t* name, const wchar_t* schema) {
        wchar_t value[128] = {};
        SIZE_T written = 0;
        if (!::QueryActCtxSettingsW(0, manifest, schema, name, value, std::size(value), &written)) {
            return std::wstring(L"(none)");
        }
        return std::wstring(value);
    };
    EXPECT_EQ(setting(L"dpiAware", nullptr), L"true/pm");
    EXPECT_EQ(setting(L"dpiAwareness", L"http://schemas.microsoft.com/SMI/2016/WindowsSettings"),
              L"PerMonitorV2, PerMonitor");
    ::ReleaseActCtx(manifest);
}

} // namespace
