#include "Commands.h"

#include <stdexcept>
#include <vector>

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
    line.reserve(prefix.size() + value.size() + 3);
    line.append(prefix);
    line.push_back('"');
    line.append(value);
    line.push_back('"');
    line.push_back('\r');
    return line;
}

bool IsAccepted(std::string_view received, std::string_view echo) {
    // Mark every byte that lies inside some copy of the echo (copies may overlap).
    std::vector<bool> inEcho(received.size(), false);
    if (!echo.empty()) {
        for (auto at = received.find(echo); at != std::string_view::npos;
             at = received.find(echo, at + 1)) {
            for (std::size_t i = at; i < at + echo.size(); ++i) {
                inEcho[i] = true;
            }
        }
    }
    for (std::size_t i = 0; i + 1 < received.size(); ++i) {
        if (received[i] == 'O' && received[i + 1] == 'K' && !inEcho[i] && !inEcho[i + 1]) {
            return true;
        }
    }
    return false;
}

} // namespace zivive
