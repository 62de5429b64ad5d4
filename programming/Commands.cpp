#include "Commands.h"

#include <algorithm>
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

namespace {

// Length of the longest proper prefix of `echo` that `text` ends with.
std::size_t EchoHeadAtEnd(std::string_view text, std::string_view echo) {
    for (std::size_t n = std::min(text.size(), echo.size() - 1); n > 0; --n) {
        if (text.substr(text.size() - n) == echo.substr(0, n)) {
            return n;
        }
    }
    return 0;
}

// Length of the longest proper suffix of `echo` that `text` starts with.
std::size_t EchoTailAtStart(std::string_view text, std::string_view echo) {
    for (std::size_t n = std::min(text.size(), echo.size() - 1); n > 0; --n) {
        if (text.substr(0, n) == echo.substr(echo.size() - n)) {
            return n;
        }
    }
    return 0;
}

} // namespace

bool IsAccepted(std::string_view received, std::string_view echo) {
    // Mark every byte that belongs to the device's echo of the command: each
    // whole copy (copies may overlap), the head of an echo still arriving at
    // the end, and the tail of an echo cut by the resend at the start.
    std::vector<bool> inEcho(received.size(), false);
    if (!echo.empty()) {
        const auto mark = [&](std::size_t from, std::size_t count) {
            std::fill_n(inEcho.begin() + static_cast<std::ptrdiff_t>(from), count, true);
        };
        for (auto at = received.find(echo); at != std::string_view::npos;
             at = received.find(echo, at + 1)) {
            mark(at, echo.size());
        }
        const std::size_t head = EchoHeadAtEnd(received, echo);
        mark(received.size() - head, head);
        mark(0, EchoTailAtStart(received, echo));
    }
    for (std::size_t i = 0; i + 1 < received.size(); ++i) {
        if (received[i] == 'O' && received[i + 1] == 'K' && !inEcho[i] && !inEcho[i + 1]) {
            return true;
        }
    }
    return false;
}

} // namespace zivive
