// What a look at the ports present costs: the station looks once a tick
// (every 500 ms), so a look must take a small part of a tick. The file opens
// of a look: `strace -c -e trace=openat zivive-scan-bench 1` less those of
// `zivive-scan-bench 0`.
//
//   zivive-scan-bench [LOOKS]      (default 200)

#include "PortList.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    const int looks = argc > 1 ? std::atoi(argv[1]) : 200;
    std::size_t ports = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < looks; ++i) {
        ports = zivive::posix::PresentPorts().size();
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (looks > 0) {
        std::printf("a look at the ports present: %.3f ms (mean of %d), %zu ports\n", ms / looks,
                    looks, ports);
    }
    std::printf("ttys handed to udev: %zu\n",
                zivive::posix::PortCandidates("/sys/class/tty").size());
    return 0;
}
