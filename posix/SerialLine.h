#pragma once

// A serial line on one descriptor: opened, locked, set to 9600 bit/s 8N1
// raw and read and written without blocking. The caller waits on Fd() (poll,
// a socket notifier) and calls Receive() when it is readable and Flush()
// when it is writable while WantsWrite().
//
// What crosses the line may hold the password: it passes through two fixed
// buffers only, and every byte is wiped once it has been taken or sent, and
// at Close().

#include "LineLock.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>

namespace zivive::posix {

class SerialLine {
  public:
    // Bytes taken from the line at a time.
    static constexpr std::size_t InSize = 4096;
    // Bytes that may wait to be sent.
    static constexpr std::size_t OutSize = 4096;

    SerialLine() = default;
    ~SerialLine() { Close(); }
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens the serial line at `device` (any name or node of it) and takes
    // it for this process, or throws LineOpenError with the facts. An open
    // line is closed first.
    void Open(const std::string& device);
    // Gives the line its settings back while it is still ours, then lets go
    // of it. Closing a closed line does nothing.
    void Close() noexcept;
    bool IsOpen() const { return Fd_ >= 0; }
    // The descriptor to wait on; -1 when closed.
    int Fd() const { return Fd_; }

    // Takes what the line has into the receive buffer, as far as it has
    // room, and returns how many bytes are waiting there for GetChar().
    std::size_t Receive();
    std::size_t Waiting() const { return Filled_ - Taken_; }
    // The waiting bytes themselves, in the receive buffer: valid until the
    // next Receive(), GetChar() or Close().
    std::string_view Unread() const { return {In_.data() + Taken_, Filled_ - Taken_}; }
    // The next waiting byte; throws std::logic_error when none waits. The
    // buffer is wiped when its last byte is taken.
    char GetChar();

    // Sends all of `text`, in order after what still waits, without
    // waiting: what the line does not take now waits for Flush(). False,
    // and nothing of it sent, when it does not fit beside what waits.
    // Throws std::logic_error when the line is closed.
    [[nodiscard]] bool Send(std::string_view text);
    // Bytes wait to be sent: wait for the line to be writable, then Flush().
    bool WantsWrite() const { return Pending_ > 0; }
    // Bytes that Send() accepted and the line has not taken yet.
    std::size_t Pending() const { return Pending_; }
    void Flush();

    // Waits up to `timeoutMs` (-1: no limit) for input, for room when bytes
    // wait to be sent, or for the line to hang up. False on timeout. A line
    // that has hung up is waited on no more.
    bool WaitReady(int timeoutMs);

    // Why the line hung up (its far end closed, the device went away),
    // exactly once per opening: empty before, and after it has been told.
    std::optional<std::string> TakeHangUp();
    bool HungUp() const { return Lost_; }

  private:
    void NoteHangUp(std::string why);
    void NoteHangUp(int error);
    // Writes what the line takes now; returns how much that was. An error
    // ends the line: everything counts as gone.
    std::size_t Write(const char* bytes, std::size_t size);
    void WipeBuffers() noexcept;

    int Fd_ = -1;
    LineLock Lock_;
    termios Saved_{};
    std::array<char, InSize> In_{};
    std::size_t Filled_ = 0; // bytes received into In_
    std::size_t Taken_ = 0;  // ... of them handed out
    std::array<char, OutSize> Out_{};
    std::size_t Pending_ = 0; // bytes waiting in Out_
    bool Lost_ = false;
    bool Told_ = false;
    std::string LostWhy_;
};

} // namespace zivive::posix
