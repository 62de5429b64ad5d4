/*
 * Wraps a setting value in quotes behind its step's prefix and closes it with CR; a step outside
 * 1..3 throws.
 */
#include "Commands.h"

#include <stdexcept>

namespace zivive {

std::string_view CommandPrefix(int step) {
    switch (step) {
    case 1:
        return "AT%UDL00=";
    case 2:
        return "AT%UDL01=";
    case 3:
        return "AT%UDL02=";
    }
    throw std::out_of_range("command step must be 1..3");
}

std::string BuildCommand(int step, std::string_view value) {
    const std::string_view prefix = CommandPrefix(step);
    std::string line;
    // The full size, 9 + n + 3 bytes, is reserved so that no outgrown buffer keeps a copy of the
    // value.
    line.reserve(prefix.size() + value.size() + 3);
    line.append(prefix);
    line.push_back('"');
    line.append(value);
    line.push_back('"');
    line.push_back('\r');
    return line;
}

} // namespace zivive
