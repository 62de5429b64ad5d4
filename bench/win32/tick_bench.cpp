// Measures the window's 500 ms tick: a Tick posting to a message-only window,
// timed with QueryPerformanceCounter as each message comes out of the queue,
// and for comparison SetTimer's WM_TIMER at the same period. Prints the
// spacing between messages and the drift of the last one from where TICKS
// periods after the first should put it.
//
//   tick_bench [TICKS]      (default 40; TICKS spacings per row)

#include "Tick.h"

#include "Clock.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kPeriodMs = 500;
constexpr UINT kTickMessage = WM_APP + 40;
constexpr UINT_PTR kTimerId = 1;

HWND MessageWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZiviveTickBench";
    RegisterClassW(&wc);
    return CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           wc.hInstance, nullptr);
}

// Times of the first `count` messages `message` that reach `window`, or fewer
// if they stop coming before the deadline. Everything else is dispatched.
std::vector<double> Collect(HWND window, UINT message, int count, DWORD deadlineMs) {
    std::vector<double> times;
    const double end = Now() + deadlineMs;
    while (static_cast<int>(times.size()) < count && Now() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.hwnd == window && msg.message == message) {
                times.push_back(Now());
            } else {
                DispatchMessageW(&msg);
            }
        }
        const double left = end - Now();
        if (static_cast<int>(times.size()) < count && left > 0) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left) + 1, QS_ALLINPUT);
        }
    }
    return times;
}

void Report(const char* name, const std::vector<double>& times, int ticks, double started) {
    if (times.size() < 2) {
        std::printf("%-24s %zu messages in %.0f ms: no spacing to measure\n", name, times.size(),
                    (ticks + 2.0) * kPeriodMs);
        return;
    }
    std::vector<double> gaps;
    double worst = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        gaps.push_back(times[i] - times[i - 1]);
        worst = std::max(worst, std::abs(gaps.back() - kPeriodMs));
    }
    std::sort(gaps.begin(), gaps.end());
    const size_t n = gaps.size();
    const double median = n % 2 ? gaps[n / 2] : (gaps[n / 2 - 1] + gaps[n / 2]) / 2;
    const double drift = times.back() - times.front() - static_cast<double>(n) * kPeriodMs;
    std::printf("%-24s %zu spacings: median %.2f ms (%+.2f), min %.2f, max %.2f, "
                "worst deviation %.2f ms; drift after %zu: %+.2f ms; first %.2f ms after start\n",
                name, n, median, median - kPeriodMs, gaps.front(), gaps.back(), worst, n, drift,
                times.front() - started);
    if (static_cast<int>(n) < ticks) {
        std::printf("%-24s only %zu of %d spacings arrived\n", "", n, ticks);
    }
}

// One row: `start` sets the timer going, `stop` ends it after ticks + 1 messages.
void Row(const char* name, HWND window, UINT message, int ticks, const std::function<void()>& start,
         const std::function<void()>& stop) {
    const double started = Now();
    start();
    const std::vector<double> times =
        Collect(window, message, ticks + 1, static_cast<DWORD>((ticks + 2) * kPeriodMs));
    stop();
    Report(name, times, ticks, started);
}

} // namespace

int main(int argc, char* argv[]) {
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 40;
    if (ticks < 1) {
        std::fprintf(stderr, "usage: tick_bench [TICKS]\n");
        return 2;
    }
    const HWND window = MessageWindow();
    if (!window) {
        std::fprintf(stderr, "tick_bench: no message window (error %lu)\n", GetLastError());
        return 1;
    }
    std::printf("%d ticks of %d ms per row, timed at the message loop (QueryPerformanceCounter)\n",
                ticks, kPeriodMs);

    std::unique_ptr<zivive::win32::Tick> tick;
    Row(
        "Tick (waitable timer)", window, kTickMessage, ticks,
        [&] { tick = std::make_unique<zivive::win32::Tick>(window, kTickMessage, kPeriodMs); },
        [&] { tick.reset(); });
    Row(
        "SetTimer / WM_TIMER", window, WM_TIMER, ticks,
        [&] { SetTimer(window, kTimerId, kPeriodMs, nullptr); },
        [&] { KillTimer(window, kTimerId); });

    DestroyWindow(window);
    return 0;
}
