#pragma once

// A steady tick: posts `message` (wParam the tick's tag, lParam 0) to a window every
// `periodMs` milliseconds from construction to destruction, from a thread of
// its own that sleeps on a waitable timer. The k-th tick is due at the start
// plus k periods, on the monotonic clock, so that lateness does not add up;
// a period the thread could not keep (a stalled machine) is skipped, not
// made up for with a burst of ticks.

#include <windows.h>

#include <thread>

namespace zivive::win32 {

class Tick {
  public:
    // Throws std::runtime_error when the timer or the thread cannot be made.
    Tick(HWND notify, UINT message, int periodMs, WPARAM tag = 0);
    ~Tick();
    Tick(const Tick&) = delete;
    Tick& operator=(const Tick&) = delete;

  private:
    void Run() noexcept;

    HWND Notify_;
    UINT Message_;
    WPARAM Tag_;
    long long PeriodCounts_; // the period in performance counter counts
    long long Frequency_;    // performance counter counts per second
    HANDLE Timer_ = nullptr;
    HANDLE Stop_ = nullptr;
    std::thread Thread_;
};

} // namespace zivive::win32
