/*
 * Ties a numbered port to its serial line: calls are checked and handed to Line_, and failures
 * become messages in the port's wording. Events() gives the poll flags to wait for, Readable() and
 * Writable() act on the outcome, and TakeLoss() collects a hang-up as a message. When Trace_ is
 * set, openings, closings and traffic also pass through LineTrace_, whose lines Emit() hands to
 * the sink.
 */
#include "LinePort.h"
#include "DeviceNode.h"

#include "OpenError.h"
#include "PortList.h"
#include "PortNumber.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <stdexcept>

#include <poll.h>
#include <sys/time.h>

namespace zivive::posix {

std::int64_t LocalMsOfDay() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    const std::time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    // Wall-clock time, so 01:02:03.004 gives 3723004; the value starts again from 0 at midnight
    // and can jump when the clock is set.
    return ((static_cast<std::int64_t>(local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec) *
               1000 +
           now.tv_nsec / 1000000;
}

LinePort::LinePort(PortMap ports, PortWording wording, TraceSink trace)
    : Ports_(std::move(ports)), Wording_(std::move(wording)), Trace_(std::move(trace)) {}

LinePort::~LinePort() {
    Close();
}

void LinePort::Open(std::uint16_t number) {
    Close();
    // Stored before the check and the opening, so after a failure Describe() works with the number
    // last asked for.
    ComNumber_ = number;
    CheckPortNumber(ComNumber_);
    try {
        Line_.Open(Ports_.Device(ComNumber_));
    } catch (const LineOpenError& e) {
        const OpenFailure& failure = e.Facts();
        // A busy line or an error of the system needs no list of the ports present.
        const bool withPresent =
            failure.What != OpenFailure::Kind::Busy && failure.What != OpenFailure::Kind::Other;
        throw std::runtime_error(OpenFailureMessage(
            ComNumber_, Ports_.Device(ComNumber_), failure, PortsConfOf(Ports_), Wording_,
            withPresent ? std::optional(PresentPorts()) : std::nullopt, Ports_));
    }
    ++Openings_;
    if (Trace_) {
        Emit(LineTrace_.Opened(LocalMsOfDay(), Describe()));
    }
}

void LinePort::Close() {
    // Traced while the line is still open; on a closed port this adds no line, so Open() and the
    // destructor can call Close() without asking first.
    if (IsOpen() && Trace_) {
        Emit(LineTrace_.Closed(LocalMsOfDay(), Describe()));
    }
    LineTrace_.Forget();
    Line_.Close(); // gives the line its settings back, lets go of it, wipes its buffers
}

void LinePort::PutString(std::string_view text) {
    if (!IsOpen()) {
        throw std::runtime_error(NotOpenMessage(Describe()));
    }
    if (!Line_.Send(text)) {
        throw std::runtime_error(
            TooLongForBufferMessage(Describe(), text.size(), SerialLine::OutSize));
    }
    if (Trace_) {
        Emit(LineTrace_.Sent(LocalMsOfDay(), Describe(), text));
    }
}

char LinePort::GetChar() {
    if (!IsOpen() || Line_.Waiting() == 0) {
        throw std::runtime_error(NothingWaitingMessage(Describe()));
    }
    return Line_.GetChar();
}

void LinePort::HideInTrace(std::string_view secret) {
    // Kept only while it is needed: a port that traces nothing keeps no copy.
    if (Trace_) {
        LineTrace_.SetSecret(secret);
    }
}

std::string LinePort::AdapterHint(int number, const FailureReason& failure) const {
    return zivive::AdapterHint(failure, number, Ports_, PresentPorts, Wording_);
}

short LinePort::Events() const {
    // POLLOUT only on demand: a line with room for output would otherwise end each poll at once.
    return static_cast<short>(POLLIN | (Line_.WantsWrite() ? POLLOUT : 0));
}

void LinePort::Readable(short revents, const std::function<void(std::size_t)>& received) {
    // Marks off bytes left unread earlier: with 5 left over and 8 waiting after Receive(), only
    // the last 3 are traced.
    const std::size_t before = Line_.Waiting();
    std::size_t waiting = Line_.Receive();
    if (waiting > before && Trace_) {
        Emit(LineTrace_.Received(LocalMsOfDay(), Describe(), Line_.Unread().substr(before)));
    }
    if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && !Line_.HungUp()) {
        Line_.WaitReady(0); // notes the hang-up the poll saw
    }
    // A callback that closes and reopens the port leaves IsOpen() true; only the changed count
    // shows that `waiting` belongs to an earlier opening.
    const std::uint64_t opening = Openings_;
    while (waiting > 0) {
        // Capped at 65535: 70000 waiting bytes would be reported as 65535, and once those are
        // taken the next round reports 4465.
        received(std::min<std::size_t>(waiting, std::numeric_limits<std::uint16_t>::max()));
        if (opening != Openings_ || !IsOpen()) {
            return; // the receiver closed the port, or opened it again
        }
        const std::size_t left = Line_.Waiting();
        // Another round needs the count to have shrunk, or a receiver that takes nothing would
        // keep the loop running forever.
        if (left >= waiting) {
            break; // the receiver left them; new data will call again
        }
        waiting = left;
    }
}

void LinePort::Writable() {
    Line_.Flush();
}

std::optional<std::string> LinePort::TakeLoss() {
    if (!IsOpen()) {
        return std::nullopt;
    }
    if (const std::optional<std::string> why = Line_.TakeHangUp()) {
        return LineLostMessage(Describe(), *why, Wording_);
    }
    return std::nullopt;
}

void LinePort::Quiet() {
    if (Trace_) {
        Emit(LineTrace_.Quiet(LocalMsOfDay(), Describe()));
    }
}

std::string LinePort::Describe() const {
    // Looked up at each call, so the label follows a link that has come to point at another node.
    const std::string device = Ports_.Device(ComNumber_);
    return PortLabel(ComNumber_, device, Wording_.ByPath, posix::DeviceNode(device));
}

void LinePort::Emit(const LineTrace::Lines& lines) const {
    for (const std::string& line : lines) {
        Trace_(line);
    }
}

} // namespace zivive::posix
