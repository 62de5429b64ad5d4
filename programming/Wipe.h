#pragma once

// Buffers that held a secret (a command with the password, the device's echo
// of it) are overwritten before they are let go, so that the secret does not
// linger in freed memory.

#include <cstddef>
#include <string>

namespace zivive {

// Overwrites `size` bytes from `bytes` with zeros, in a way the compiler
// does not leave out.
void WipeBytes(char* bytes, std::size_t size) noexcept;

// Overwrites every byte `text` owns, its whole capacity, then empties it.
void Wipe(std::string& text) noexcept;

// Appends `byte` to `text`. When `text` is full it moves to a buffer twice as
// large by hand and wipes the one it leaves, instead of letting it be freed as
// it is.
void AppendWiping(std::string& text, char byte);

// Wipes a string when it goes out of scope, however the scope is left.
class WipeOnExit {
  public:
    explicit WipeOnExit(std::string& text) : Text_(text) {}
    ~WipeOnExit() { Wipe(Text_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    std::string& Text_;
};

} // namespace zivive
