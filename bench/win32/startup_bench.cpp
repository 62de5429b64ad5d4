// Measures the start-up of the Windows shell: CreateProcessW until its main
// window (class TForm1, the program's caption) exists and is visible, polled
// every millisecond, and the process's working set then; then WM_CLOSE until
// the process has exited. The first run is reported on its own: it loads what
// the later ones find cached. With BARE (the bare window of bench/win32/bare.cpp)
// the runs alternate, PROGRAM then BARE, and the ratios of each pair are given.
//
//   startup_bench PROGRAM [RUNS [BARE]]   (Windows paths; default 10 runs)

#include "Clock.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A window is matched by class and caption together, both exactly as the program creates them; if
// either differs, the wait runs to its timeout.
struct Target {
    const wchar_t* Class;
    const wchar_t* Caption;
};
constexpr Target kTool{L"TForm1", L"Zivive Programmer V1.0"};
constexpr Target kBare{L"ZiviveBareWindow", L"Bare window"};
constexpr DWORD kWindowTimeoutMs = 30000;
// Bounds the wait after WM_CLOSE and also the wait after a forced TerminateProcess.
constexpr DWORD kExitTimeoutMs = 10000;

// The length -1 makes the count include the terminating null: "ab" gives n = 3, and the final
// resize leaves 2 characters. If the conversion fails, n is 0, the max keeps one character to
// drop, and the result is empty.
std::wstring Wide(const char* s) {
    const int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(std::max(n, 1)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

// The program's main window once it is visible, else null.
HWND VisibleMainWindow(DWORD pid, const Target& target) {
    // Passing the last match back in continues the search after it. Another process may own a
    // window of the same class and caption, hence the check of the owner.
    for (HWND w = FindWindowExW(nullptr, nullptr, target.Class, target.Caption); w;
         w = FindWindowExW(nullptr, w, target.Class, target.Caption)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid && IsWindowVisible(w)) {
            return w;
        }
    }
    return nullptr;
}

// Ok means the window was shown and the process then ended in time after WM_CLOSE. WindowMs can be
// set while Ok is false, so test Ok before using the times.
struct Run {
    bool Ok = false;
    double WindowMs = 0;      // CreateProcessW to the visible window
    double ExitMs = 0;        // WM_CLOSE to the process's exit
    double WorkingSetMiB = 0; // when the window became visible
};

[[noreturn]] void Die(const char* why, DWORD code) {
    std::fprintf(stderr, "startup_bench: %s (%lu)\n", why, code);
    std::exit(1);
}

// Waits for the window; false, with the reason printed, if it does not come.
bool AwaitWindow(const PROCESS_INFORMATION& pi, const Target& target, HWND& window) {
    const double end = Now() + kWindowTimeoutMs;
    while (!(window = VisibleMainWindow(pi.dwProcessId, target))) {
        DWORD code = 0;
        // A zero timeout just asks whether the process has ended, so an early exit is reported at
        // once instead of after the full window timeout.
        if (WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
            GetExitCodeProcess(pi.hProcess, &code);
            std::printf("  exited with code %lu before showing its window\n", code);
            return false;
        }
        if (Now() > end) {
            std::printf("  no visible window after %lu ms\n", kWindowTimeoutMs);
            TerminateProcess(pi.hProcess, 1);
            // TerminateProcess does not wait for the end, so this does, to keep the old process
            // from overlapping the next run.
            WaitForSingleObject(pi.hProcess, kExitTimeoutMs);
            return false;
        }
        Sleep(1);
    }
    return true;
}

// Starts the program, waits for its window through AwaitWindow, then closes it and waits for the
// exit. A failed start ends the whole bench; later failures come back as a Run with Ok false.
Run Once(const std::wstring& program, const Target& target) {
    // Quoted so that a path with spaces stays one argument. CreateProcessW may write to this
    // buffer, so it must be a modifiable string.
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    Run run;
    const double started = Now();
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi)) {
        Die("CreateProcessW failed", GetLastError());
    }
    HWND window = nullptr;
    if (AwaitWindow(pi, target, window)) {
        // Read before the memory query, so that the query's own cost stays out of the start-up
        // time.
        run.WindowMs = Now() - started;
        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof memory;
        if (GetProcessMemoryInfo(pi.hProcess, &memory, sizeof memory)) {
            run.WorkingSetMiB = static_cast<double>(memory.WorkingSetSize) / (1024.0 * 1024.0);
        }
        const double closing = Now();
        // Posting returns without waiting for the window to handle the message; the end is seen on
        // the process handle.
        PostMessageW(window, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(pi.hProcess, kExitTimeoutMs) == WAIT_OBJECT_0) {
            run.ExitMs = Now() - closing;
            run.Ok = true;
        } else {
            std::printf("  still running %lu ms after WM_CLOSE: terminated\n", kExitTimeoutMs);
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, kExitTimeoutMs);
        }
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return run;
}

struct Summary {
    double Median, Min, Max;
};

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 3, 1, 2, 10 gives 2.5. The list must not be empty; Row and Pairs check that first.
Summary Summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

void Row(const char* name, const std::vector<double>& v) {
    if (v.empty()) {
        std::printf("%-30s no runs\n", name);
        return;
    }
    const Summary s = Summarize(v);
    std::printf("%-30s %10.1f (%6.1f-%6.1f)\n", name, s.Median, s.Min, s.Max);
}

} // namespace

// PROGRAM and BARE in alternating pairs, after one unmeasured run of each.
int Pairs(const std::wstring& program, const std::wstring& bare, int runs) {
    // The results of these two runs are dropped; they load what the measured pairs then find
    // cached.
    Once(program, kTool);
    Once(bare, kBare);
    std::vector<double> toolMs, bareMs, toolMiB, bareMiB, timeRatios, memoryRatios;
    std::printf("%d alternating pairs\n%4s %10s %10s %7s %10s %10s %7s\n", runs, "pair", "tool ms",
                "bare ms", "ratio", "tool MiB", "bare MiB", "ratio");
    for (int i = 0; i < runs; ++i) {
        const Run tool = Once(program, kTool);
        const Run plain = Once(bare, kBare);
        // One failed run drops its whole pair, so the six lists stay equally long and an index
        // means the same pair in each.
        if (!tool.Ok || !plain.Ok) {
            std::printf("%4d failed\n", i + 1);
            continue;
        }
        toolMs.push_back(tool.WindowMs);
        bareMs.push_back(plain.WindowMs);
        toolMiB.push_back(tool.WorkingSetMiB);
        bareMiB.push_back(plain.WorkingSetMiB);
        timeRatios.push_back(tool.WindowMs / plain.WindowMs);
        memoryRatios.push_back(tool.WorkingSetMiB / plain.WorkingSetMiB);
        std::printf("%4d %10.1f %10.1f %7.3f %10.2f %10.2f %7.3f\n", i + 1, tool.WindowMs,
                    plain.WindowMs, timeRatios.back(), tool.WorkingSetMiB, plain.WorkingSetMiB,
                    memoryRatios.back());
    }
    if (toolMs.empty()) {
        return 1;
    }
    std::printf("%-30s %28s\n", "", "median (min-max)");
    Row("tool: to visible window, ms", toolMs);
    Row("bare: to visible window, ms", bareMs);
    Row("tool: working set, MiB", toolMiB);
    Row("bare: working set, MiB", bareMiB);
    // The two kinds of ratio can differ. Times of 100/50, 300/100 and 120/100 have medians 120 and
    // 100, ratio 1.2, while the ratios within the pairs are 2, 3 and 1.2, median 2.
    std::printf("ratio, medians: start-up %.3f, memory %.3f\n",
                Summarize(toolMs).Median / Summarize(bareMs).Median,
                Summarize(toolMiB).Median / Summarize(bareMiB).Median);
    std::printf("ratio within each pair: start-up median %.3f, memory median %.3f\n",
                Summarize(timeRatios).Median, Summarize(memoryRatios).Median);
    return static_cast<int>(toolMs.size()) == runs ? 0 : 1;
}

int main(int argc, char* argv[]) {
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    // atoi gives 0 for text that is no number, so such a RUNS ends here too.
    if (argc < 2 || runs < 1) {
        std::fprintf(stderr, "usage: startup_bench PROGRAM [RUNS [BARE]]\n");
        return 2;
    }
    const std::wstring program = Wide(argv[1]);
    if (argc > 3) {
        return Pairs(program, Wide(argv[3]), runs);
    }
    std::vector<Run> all;
    for (int i = 0; i < runs; ++i) {
        all.push_back(Once(program, kTool));
    }
    std::vector<double> warmWindow, warmExit;
    // Starts at 1 to leave out the first run, which is printed separately. With RUNS 1 both lists
    // stay empty and Row prints "no runs".
    for (size_t i = 1; i < all.size(); ++i) {
        if (all[i].Ok) {
            warmWindow.push_back(all[i].WindowMs);
            warmExit.push_back(all[i].ExitMs);
        }
    }
    const auto ok = std::count_if(all.begin(), all.end(), [](const Run& r) { return r.Ok; });
    std::printf("%d runs, %ld with the window shown and closed\n", runs, static_cast<long>(ok));
    std::printf("%-30s %28s\n", "", "median (min-max), ms");
    if (all[0].Ok) {
        std::printf("%-30s %10.1f\n", "first run: to visible window", all[0].WindowMs);
        std::printf("%-30s %10.1f\n", "first run: WM_CLOSE to exit", all[0].ExitMs);
    } else {
        std::printf("%-30s failed\n", "first run");
    }
    Row("later runs: to visible window", warmWindow);
    Row("later runs: WM_CLOSE to exit", warmExit);
    // The first run counts here as well: 9 good runs of 10 give exit code 1.
    return ok == runs ? 0 : 1;
}
