#include "StopSignals.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace zivive::posix {

namespace {

// The pipe's write end, for the handler.
volatile std::sig_atomic_t WriteEnd = -1;

extern "C" void WriteSignalNumber(int signal) {
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    // Non-blocking: should the pipe ever be full, a stop is already waiting in it.
    [[maybe_unused]] const ssize_t written = ::write(WriteEnd, &number, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals() {
    if (::pipe2(Pipe_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without the pipe the signals keep their default action: the program
        // still stops, only without closing the port first.
        Pipe_ = {-1, -1};
        return;
    }
    WriteEnd = Pipe_[1];

    struct sigaction action {};
    action.sa_handler = WriteSignalNumber;
    // Handlers do not interrupt one another: each signal's number is in the
    // pipe before the next handler runs, so the pipe holds them in the order
    // they were delivered and the first one stays first.
    sigemptyset(&action.sa_mask);
    for (const int signal : Caught) {
        sigaddset(&action.sa_mask, signal);
    }
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < Caught.size(); ++i) {
        struct sigaction current {};
        if (::sigaction(Caught[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        Installed_[i] = ::sigaction(Caught[i], &action, &Previous_[i]) == 0;
    }
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < Caught.size(); ++i) {
        if (Installed_[i]) {
            ::sigaction(Caught[i], &Previous_[i], nullptr);
        }
    }
    if (Pipe_[0] >= 0) {
        WriteEnd = -1;
        ::close(Pipe_[0]);
        ::close(Pipe_[1]);
    }
}

std::optional<int> StopSignals::Drain() {
    if (Pipe_[0] < 0) {
        return std::nullopt;
    }
    unsigned char numbers[16];
    ssize_t n = 0;
    int first = 0;
    while ((n = ::read(Pipe_[0], numbers, sizeof numbers)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0 && first == 0) {
            first = numbers[0];
        }
    }
    if (first == 0 || Reported_) {
        return std::nullopt;
    }
    Reported_ = true;
    return first;
}

} // namespace zivive::posix
