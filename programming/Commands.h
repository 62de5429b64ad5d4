#pragma once

// The three commands that store the packet-data settings in the device.
// Answers.h reads what the device says to them.
//
// All texts here are byte strings: one byte per character, in the 8-bit code
// page the device uses. Nothing is trimmed, escaped or converted.

#include <cstddef>
#include <string>
#include <string_view>

namespace zivive {

// Steps of a run that send a command: 1 = APN server, 2 = APN user name,
// 3 = APN password.
constexpr int FirstCommandStep = 1;
constexpr int LastCommandStep = 3;

// The most bytes one command may take on the line; a value whose command
// would be longer cannot be stored. Every shell's send buffer holds this much.
inline constexpr std::size_t MaxCommandBytes = 4096;
// The longest value a step's command can carry: MaxCommandBytes less the
// prefix, the two quotes and the CR (the same 12 bytes for every step).
inline constexpr std::size_t MaxValueBytes = MaxCommandBytes - 12;

// The fixed text of a step's command ("AT%UDL00=" .. "AT%UDL02=").
std::string_view CommandPrefix(int step);

// The whole command line for a step: prefix, '"', value, '"', CR.
// A value of n bytes gives n + 12 bytes. `step` must be 1..3.
std::string BuildCommand(int step, std::string_view value);

} // namespace zivive
