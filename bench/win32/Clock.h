#pragma once

// Milliseconds on the performance counter, for the Windows benches.

#include <windows.h>

inline double Now() {
    static const double msPerCount = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return 1000.0 / static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) * msPerCount;
}
