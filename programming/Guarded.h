#pragma once

// The boundary of every event handler: what a handler throws is reported,
// never unwound through the event loop.

#include <exception>
#include <string_view>
#include <utility>

namespace zivive {

// The message for an error that carries none.
inline constexpr std::string_view UnexpectedError = "An unexpected error occurred.";

// Runs `handler`; a std::exception that leaves it goes to `report` with its
// message, anything else with UnexpectedError. Should `report` fail too, the
// error is dropped: the handler's caller goes on.
template <typename Handler, typename Report>
void Guarded(Handler&& handler, Report&& report) noexcept {
    try {
        try {
            std::forward<Handler>(handler)();
        } catch (const std::exception& e) {
            report(std::string_view(e.what()));
        } catch (...) {
            report(UnexpectedError);
        }
    } catch (...) {
    }
}

} // namespace zivive
