#pragma once

// The Linux zivive-sim run from a Windows test under Wine, on the link that
// the Wine prefix maps to "Com n" (ZIVIVE_WINE_LINKS "/com<n>").
//
// Wine starts a Unix program but gives no process handle for it, so the
// simulator runs under /bin/sh, which writes the simulator's process id to
// "sim-com<n>.pid" beside the link and its exit status to "sim-com<n>.exit"
// when it ends. Stop sends SIGTERM through /bin/kill and waits for that
// status. The simulator's log (".log"), what it read (".capture") and its
// standard output (".out") stay there until the next simulator on the port.
// (Not "com<n>.log": Windows opens any "COMn.ext" as the port COMn.)
//
// Needs the macros ZIVIVE_SIM and ZIVIVE_WINE_LINKS (Unix paths).

#include "Text.h"

#include <windows.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zivive::test {

class SimProcess {
  public:
    // Starts the simulator on the link of "Com comNumber" with `args` (its
    // own options, e.g. {L"--step", L"2=error"}); returns once the link
    // exists. Throws std::runtime_error when it does not appear within 10 s.
    SimProcess(int comNumber, std::vector<std::wstring> args)
        : Link_(std::string(ZIVIVE_WINE_LINKS) + "/com" + std::to_string(comNumber)),
          Files_(std::string(ZIVIVE_WINE_LINKS) + "/sim-com" + std::to_string(comNumber)) {
        if (std::string_view(ZIVIVE_SIM).empty()) {
            throw std::runtime_error("no zivive-sim to start: configure the Windows build with "
                                     "-DZIVIVE_SIM=<the Linux build>/sim/zivive-sim");
        }
        for (const char* suffix : {".pid", ".exit", ".log", ".capture", ".out"}) {
            ::DeleteFileW(WindowsPath(Files_ + suffix).c_str());
        }
        std::vector<std::wstring> argv = {
            L"/bin/sh",
            L"-c",
            L"base=$1; shift; \"$@\" >\"$base.out\" 2>&1 </dev/null & echo $! >\"$base.pid\"; "
            L"wait $!; echo $? >\"$base.exit.tmp\"; mv \"$base.exit.tmp\" \"$base.exit\"",
            L"sh",
            zivive::win32::Widen(Files_),
            zivive::win32::Widen(ZIVIVE_SIM),
            L"--link",
            zivive::win32::Widen(Link_),
            L"--log",
            zivive::win32::Widen(Files_ + ".log"),
            L"--capture",
            zivive::win32::Widen(Files_ + ".capture")};
        argv.insert(argv.end(), args.begin(), args.end());
        Run(argv);
        Pid_ = WaitForFile(".pid", std::chrono::seconds(10));
        if (!WaitFor([this] { return LinkExists() || Exited(); }, std::chrono::seconds(10)) ||
            !LinkExists()) {
            const std::string out = Read(".out");
            Stop();
            throw std::runtime_error("zivive-sim made no link at " + Link_ + ": " + out);
        }
    }

    ~SimProcess() { Stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Stops the simulator (SIGTERM) and waits, at most 10 s, until it has
    // exited; does nothing more once it has.
    void Stop() {
        if (Pid_.empty() || Exited()) {
            return;
        }
        Run({L"/bin/kill", L"-TERM", zivive::win32::Widen(Pid_)});
        WaitExited(std::chrono::seconds(10));
    }

    // Waits until the simulator has exited by itself (e.g. --close-after).
    bool WaitExited(std::chrono::milliseconds timeout) {
        return WaitFor([this] { return Exited(); }, timeout);
    }
    bool Exited() const { return !Read(".exit").empty(); }
    // The simulator's exit status, -1 while it runs.
    int ExitCode() const {
        const std::string status = Read(".exit");
        return status.empty() ? -1 : std::stoi(status);
    }

    // One line per command the simulator answered.
    std::string Log() const { return Read(".log"); }
    // Every byte it read from the line, raw.
    std::string Capture() const { return Read(".capture"); }
    // Its standard output and error.
    std::string Output() const { return Read(".out"); }
    // The link's Unix path.
    const std::string& Link() const { return Link_; }
    // Whether the link is there. Looked up in a listing of its folder: the
    // path itself names the port COMn, whatever the folder.
    bool LinkExists() const {
        const std::size_t slash = Link_.rfind('/');
        const std::wstring name = zivive::win32::Widen(Link_.substr(slash + 1));
        WIN32_FIND_DATAW entry{};
        const HANDLE find =
            ::FindFirstFileW(WindowsPath(Link_.substr(0, slash) + "/*").c_str(), &entry);
        bool found = false;
        for (bool more = find != INVALID_HANDLE_VALUE; more && !found;
             more = ::FindNextFileW(find, &entry)) {
            found = ::lstrcmpiW(entry.cFileName, name.c_str()) == 0;
        }
        if (find != INVALID_HANDLE_VALUE) {
            ::FindClose(find);
        }
        return found;
    }

    // A Unix path as Wine's drive Z: shows it.
    static std::wstring WindowsPath(const std::string& unixPath) {
        std::wstring path = L"Z:" + zivive::win32::Widen(unixPath);
        for (wchar_t& c : path) {
            if (c == L'/') {
                c = L'\\';
            }
        }
        return path;
    }

    // Polls `done` every 10 ms until it holds or `timeout` passes.
    template <typename Done> static bool WaitFor(Done done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // One argument quoted as the C runtime's command-line parser reads it back.
    static std::wstring Quote(const std::wstring& arg) {
        std::wstring quoted = L"\"";
        std::size_t slashes = 0;
        for (const wchar_t c : arg) {
            if (c == L'\\') {
                ++slashes;
                continue;
            }
            quoted.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
            slashes = 0;
            quoted += c;
        }
        quoted.append(slashes * 2, L'\\');
        return quoted + L"\"";
    }

    // Starts the Unix program argv[0] (Wine returns no handle to wait on).
    // Its end is seen only by what it does.
    static void Run(const std::vector<std::wstring>& argv) {
        std::wstring commandLine = Quote(L"Z:" + argv[0]);
        for (std::size_t i = 1; i < argv.size(); ++i) {
            commandLine += L" " + Quote(argv[i]);
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process)) {
            throw std::runtime_error("cannot start a Unix program (error " +
                                     std::to_string(::GetLastError()) + ")");
        }
        if (process.hProcess != nullptr) {
            ::CloseHandle(process.hProcess);
        }
        if (process.hThread != nullptr) {
            ::CloseHandle(process.hThread);
        }
    }

  private:
    std::string Read(const char* suffix) const {
        const HANDLE file = ::CreateFileW(WindowsPath(Files_ + suffix).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return {};
        }
        std::string text;
        char chunk[4096];
        DWORD got = 0;
        while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
            text.append(chunk, got);
        }
        ::CloseHandle(file);
        return text;
    }

    // The file's first line once it is complete (ends in a newline).
    std::string WaitForFile(const char* suffix, std::chrono::milliseconds timeout) {
        std::string text;
        WaitFor(
            [&] {
                text = Read(suffix);
                return text.find('\n') != std::string::npos;
            },
            timeout);
        const std::size_t end = text.find('\n');
        if (end == std::string::npos) {
            throw std::runtime_error("zivive-sim did not start for " + Link_);
        }
        return text.substr(0, end);
    }

    std::string Link_;
    std::string Files_; // the simulator's files, less their suffix
    std::string Pid_;
};

} // namespace zivive::test
