#pragma once

// The serial adapter without an event loop of its own: a port of the PC,
// chosen as "Com1".."Com16", opened as a SerialLine. The caller waits on
// Fd() for Events() and calls Readable() and Writable(); received bytes and
// a lost device are handed to the callbacks. Its messages are the core's
// (PortWords.h), its trace the core's LineTrace with the local time of day.

#include "LineTrace.h"
#include "PortFacts.h"
#include "PortMap.h"
#include "PortWords.h"
#include "SerialLine.h"
#include "SerialLink.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zivive::posix {

// Milliseconds since local midnight, now.
std::int64_t LocalMsOfDay();

class LinePort : public SerialLink {
  public:
    // `trace`: where trace lines go ("HH:MM:SS.mmm PORT what"); none: no trace.
    using TraceSink = std::function<void(const std::string&)>;
    LinePort(PortMap ports, PortWording wording, TraceSink trace = {});
    ~LinePort() override;
    LinePort(const LinePort&) = delete;
    LinePort& operator=(const LinePort&) = delete;

    void Open(std::uint16_t number) override;
    void Close() override;
    bool IsOpen() const override { return Line_.IsOpen(); }
    void PutString(std::string_view text) override;
    char GetChar() override;
    void HideInTrace(std::string_view secret) override;

    std::uint16_t ComNumber() const { return ComNumber_; }
    const PortMap& Ports() const { return Ports_; }
    // Entry `number` opens `device` from its next opening on.
    void Aim(std::uint16_t number, const std::string& device) { Ports_.Map(number, device); }
    std::string AdapterHint(int number, const FailureReason& failure) const;

    // What to wait for on Fd(): input, and room while bytes wait; nothing
    // (-1) when closed or hung up.
    int Fd() const { return Line_.IsOpen() && !Line_.HungUp() ? Line_.Fd() : -1; }
    short Events() const;
    // Counts the openings, so that a caller can tell its own.
    std::uint64_t Openings() const { return Openings_; }

    // The line is readable (or hung up): takes its bytes; `received` is
    // called with the count waiting until it takes none or the port closes.
    void Readable(short revents, const std::function<void(std::size_t)>& received);
    // The line has room: sends what waits.
    void Writable();
    // The hang-up message, once per opening, when the line has hung up.
    std::optional<std::string> TakeLoss();

    // When a burst of received bytes waits for the line to be quiet: the
    // caller calls Quiet() once it has been for LineTrace::QuietMs.
    bool TraceWaiting() const { return Trace_ && LineTrace_.Waiting(); }
    void Quiet();

  private:
    std::string Describe() const;
    void Emit(const LineTrace::Lines& lines) const;

    PortMap Ports_;
    PortWording Wording_;
    TraceSink Trace_;
    std::uint16_t ComNumber_ = 0;
    std::uint64_t Openings_ = 0;
    SerialLine Line_;
    LineTrace LineTrace_;
};

} // namespace zivive::posix
