#include "StopSignals.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zivive::posix {

namespace {

// The write end of the pipe each signal is caught into, for the handler.
volatile std::sig_atomic_t WriteEnds[NSIG] = {};

extern "C" void WriteSignalNumber(int signal) {
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    // Non-blocking: should the pipe ever be full, a signal is already waiting in it.
    [[maybe_unused]] const ssize_t written = ::write(WriteEnds[signal], &number, 1);
    errno = saved;
}

} // namespace

SignalPipe::SignalPipe(std::span<const int> signals) {
    if (::pipe2(Pipe_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        Error_ = errno;
        Pipe_ = {-1, -1};
        return;
    }
    Action_.sa_handler = WriteSignalNumber;
    // Handlers do not interrupt one another: each signal's number is in the
    // pipe before the next handler runs, so the pipe holds them in the order
    // they were delivered and the first one stays first.
    sigemptyset(&Action_.sa_mask);
    for (const int signal : signals) {
        sigaddset(&Action_.sa_mask, signal);
    }
    Action_.sa_flags = SA_RESTART;
    for (const int signal : signals) {
        Caught caught;
        caught.Signal = signal;
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            WriteEnds[signal] = Pipe_[1];
            caught.Installed = ::sigaction(signal, &Action_, &caught.Previous) == 0;
        }
        Caught_.push_back(caught);
    }
}

SignalPipe::~SignalPipe() {
    for (const Caught& caught : Caught_) {
        if (caught.Installed) {
            ::sigaction(caught.Signal, &caught.Previous, nullptr);
            WriteEnds[caught.Signal] = -1;
        }
    }
    if (Pipe_[0] >= 0) {
        ::close(Pipe_[0]);
        ::close(Pipe_[1]);
    }
}

bool SignalPipe::Pending() const {
    pollfd ready{Pipe_[0], POLLIN, 0};
    return Pipe_[0] >= 0 && ::poll(&ready, 1, 0) > 0;
}

std::vector<int> SignalPipe::Drain() {
    std::vector<int> signals;
    if (Pipe_[0] < 0) {
        return signals;
    }
    unsigned char numbers[16];
    ssize_t n = 0;
    while ((n = ::read(Pipe_[0], numbers, sizeof numbers)) > 0 || (n < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < n; ++i) {
            signals.push_back(numbers[i]);
        }
    }
    return signals;
}

void SignalPipe::TakeDefault(int signal) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    ::sigaction(signal, &Action_, nullptr);
}

std::optional<int> StopSignals::Drain() {
    const std::vector<int> signals = Pipe_.Drain();
    if (signals.empty() || Reported_) {
        return std::nullopt;
    }
    Reported_ = true;
    return signals.front();
}

} // namespace zivive::posix
