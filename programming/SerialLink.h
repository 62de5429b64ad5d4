#pragma once

// What a programming run needs of a serial port. A shell supplies the system
// calls behind it; which port to open, and when, is the core's (see
// ProgrammingRun::Start and FormPresenter::ChoosePort).

#include <cstdint>
#include <string_view>

namespace zivive {

class SerialLink {
  public:
    virtual ~SerialLink() = default;

    // Opens "Com<number>" (1..PortCount). A link that is open is closed
    // first. Throws std::exception with a message on failure, and the link
    // then stays closed.
    virtual void Open(std::uint16_t number) = 0;
    // Closes the link; closing a closed one does nothing.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Queue all of `text` for sending, in order, without waiting. Throws, and
    // queues nothing, when the transmit buffer lacks room for all of it.
    virtual void PutString(std::string_view text) = 0;
    // The next received byte. Called only for bytes the link said are waiting.
    virtual char GetChar() = 0;
    // `secret`, the password, is about to be sent: a link that shows what
    // crosses it (a trace) hides these bytes wherever they appear, in both
    // directions, until it closes; then it wipes them.
    virtual void HideInTrace([[maybe_unused]] std::string_view secret) {}
};

} // namespace zivive
