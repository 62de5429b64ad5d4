#pragma once

// The port entries the user chooses from, "Com1".."Com16".

#include <stdexcept>
#include <string>

namespace zivive {

// The chooser offers Com1 to Com16.
inline constexpr int PortCount = 16;

inline constexpr bool IsPortNumber(int number) {
    return number >= 1 && number <= PortCount;
}

// "Cannot open Com17: choose a port from Com1 to Com16."
inline std::string PortRangeMessage(int number) {
    return "Cannot open Com" + std::to_string(number) + ": choose a port from Com1 to Com" +
           std::to_string(PortCount) + ".";
}

// Throws std::runtime_error with PortRangeMessage when `number` is no entry of the chooser.
inline void CheckPortNumber(int number) {
    if (!IsPortNumber(number)) {
        throw std::runtime_error(PortRangeMessage(number));
    }
}

} // namespace zivive
