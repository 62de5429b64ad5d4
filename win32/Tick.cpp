#include "Tick.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace zivive::win32 {

namespace {

// Not in every SDK's headers; Windows 10 1803 and later know it.
constexpr DWORD HighResolutionTimer = 0x00000002;

HANDLE MakeTimer() {
    HANDLE timer =
        ::CreateWaitableTimerExW(nullptr, nullptr, HighResolutionTimer, TIMER_ALL_ACCESS);
    if (timer == nullptr) {
        timer = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    return timer;
}

long long Now() {
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return now.QuadPart;
}

} // namespace

Tick::Tick(HWND notify, UINT message, int periodMs, WPARAM tag)
    : Notify_(notify), Message_(message), Tag_(tag) {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    Frequency_ = frequency.QuadPart;
    PeriodCounts_ = Frequency_ * periodMs / 1000;
    Timer_ = MakeTimer();
    Stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (Timer_ == nullptr || Stop_ == nullptr || PeriodCounts_ <= 0) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(Timer_);
        ::CloseHandle(Stop_);
        throw std::runtime_error("The timer cannot be created (error " + std::to_string(error) +
                                 ").");
    }
    Thread_ = std::thread([this] { Run(); });
}

Tick::~Tick() {
    ::SetEvent(Stop_);
    Thread_.join();
    ::CloseHandle(Timer_);
    ::CloseHandle(Stop_);
}

void Tick::Run() noexcept {
    const long long start = Now();
    long long k = 1;
    const HANDLE handles[] = {Stop_, Timer_};
    for (;;) {
        // The due time is fixed on the monotonic clock; the timer is armed with
        // what remains of it (negative: relative, in 100 ns units).
        const long long remaining = start + k * PeriodCounts_ - Now();
        LARGE_INTEGER due;
        due.QuadPart = -(remaining > 0 ? remaining * 10'000'000 / Frequency_ : 0);
        if (!::SetWaitableTimer(Timer_, &due, 0, nullptr, nullptr, FALSE) ||
            ::WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
            return;
        }
        ::PostMessageW(Notify_, Message_, Tag_, 0);
        // The next due time still ahead: periods already past are skipped.
        k = std::max(k + 1, (Now() - start) / PeriodCounts_ + 1);
    }
}

} // namespace zivive::win32
