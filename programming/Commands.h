#pragma once

// The three commands that store the packet-data settings in the device, and
// the rule that decides whether the device accepted the latest one.
//
// All texts here are byte strings: one byte per character, in the 8-bit code
// page the device uses. Nothing is trimmed, escaped or converted.

#include <string>
#include <string_view>

namespace zivive {

// Steps of a run that send a command: 1 = APN server, 2 = APN user name,
// 3 = APN password.
constexpr int FirstCommandStep = 1;
constexpr int LastCommandStep = 3;

// The fixed text of a step's command ("AT%UDL00=" .. "AT%UDL02=").
std::string_view CommandPrefix(int step);

// The whole command line for a step: prefix, '"', value, '"', CR.
// A value of n bytes gives n + 12 bytes. `step` must be 1..3.
std::string BuildCommand(int step, std::string_view value);

// True when `received` holds "OK" (capital O, capital K, adjacent) outside
// the device's echo of the command. `echo` is the latest command as sent,
// without its CR: a device that echoes its input must not be taken as
// accepting just because the echoed value happens to contain "OK". Not
// searched are every whole copy of `echo`, a beginning of `echo` that ends
// the text (the rest is still on its way) and an end of `echo` that begins it
// (the start was cleared away by a resend).
bool IsAccepted(std::string_view received, std::string_view echo);

} // namespace zivive
