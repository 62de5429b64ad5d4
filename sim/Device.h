#pragma once

// What the simulated device makes of the bytes it reads, and what it says
// back: no terminal, no clock, so that the main loop stays about the line.

#include "Options.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zivive::sim {

struct Command {
    std::uint64_t Number; // 1, 2, 3 ... over the device's life
    std::string Bytes;    // as received, CR included
    Reply Answer;         // how the device answers it
};

class Device {
  public:
    Device(const Options& options, std::uint32_t seed);

    // Takes bytes read from the line; returns the commands they complete, in
    // order. Bytes after the last CR wait for the next call.
    std::vector<Command> Take(std::string_view bytes);

    // The bytes of a reply on the line (empty when silent).
    std::string BytesOf(const Reply& reply);

  private:
    const Reply& ReplyFor(std::uint64_t number, std::string_view command) const;

    const Options& Opts;
    std::string Partial;
    std::uint64_t Count = 0;
    std::mt19937 Random;
};

// The step a command belongs to by its fixed text: 1..3, or 0 for none.
int StepOf(std::string_view command);

// The bytes as the log shows them: the core's byte escapes (EscapedBytes),
// "\x07", "\r", "\\".
std::string Escape(std::string_view bytes);

// "<seconds, 6 decimals> #<number> <escaped command>\n"
std::string LogLine(double seconds, std::uint64_t number, std::string_view command);

} // namespace zivive::sim
