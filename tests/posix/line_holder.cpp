// Opens a serial line as a second program would, for the lock's tests:
//   posix_line_holder DEVICE hold   opens it, prints "ready" and waits to be killed
//   posix_line_holder DEVICE once   opens and closes it; exit 0 when that worked,
//                                   3 when the line is busy, 1 for any other failure

#include "OpenError.h"
#include "SerialLine.h"

#include <cstdio>
#include <string_view>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3 || (std::string_view(argv[2]) != "hold" && std::string_view(argv[2]) != "once")) {
        std::fprintf(stderr, "usage: posix_line_holder DEVICE hold|once\n");
        return 2;
    }
    zivive::posix::SerialLine line;
    try {
        line.Open(argv[1]);
    } catch (const zivive::posix::LineOpenError& e) {
        std::fprintf(stderr, "cannot open %s: %s (kind %d, holder %lld %s)\n", argv[1], e.what(),
                     static_cast<int>(e.Facts().What), static_cast<long long>(e.Facts().HolderPid),
                     e.Facts().HolderProgram.c_str());
        return e.Facts().What == zivive::OpenFailure::Kind::Busy ? 3 : 1;
    }
    if (std::string_view(argv[2]) == "hold") {
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) {
            ::pause();
        }
    }
    line.Close();
    return 0;
}
