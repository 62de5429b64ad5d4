#pragma once

// The times in the comments the program writes into ports.conf (", first
// seen TIME:"), made comparable in a test whose run gives them now.

#include "NewPorts.h"

#include <ctime>
#include <string>

namespace timedtext {

// `text` with the time each comment the program wrote gives as "TIME" where
// it is the clock's now (within a minute); another time stays as it is, or
// with `markOthers` reads "WRONG TIME".
inline std::string Timed(std::string text, bool markOthers) {
    const std::time_t now = std::time(nullptr);
    const std::string earliest = zivive::GivenTime(now - 60);
    const std::string latest = zivive::GivenTime(now + 60);
    const std::string seen = ", first seen ";
    const std::size_t size = earliest.size();
    for (std::size_t at = text.find(seen); at != std::string::npos; at = text.find(seen, at + 1)) {
        const std::string when = text.substr(at + seen.size(), size);
        if (text.compare(at + seen.size() + size, 1, ":") != 0) {
            continue;
        }
        if (when >= earliest && when <= latest) {
            text.replace(at + seen.size(), size, "TIME");
        } else if (markOthers) {
            text.replace(at + seen.size(), size, "WRONG TIME");
        }
    }
    return text;
}

} // namespace timedtext

// `text` with every time the program wrote as "TIME" when it is now, else
// as "WRONG TIME": for files whose every comment this run wrote.
inline std::string Timed(std::string text) {
    return timedtext::Timed(std::move(text), true);
}

// `text` with the times the program wrote now as "TIME"; other times, as
// in lines the test wrote itself, stay as they are.
inline std::string TimedWhereNow(std::string text) {
    return timedtext::Timed(std::move(text), false);
}
