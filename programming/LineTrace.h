#pragma once

// The trace of a serial line as messages: one per opening, per command sent,
// per burst of bytes received and per closing, each "HH:MM:SS.mmm PORT what",
// the password hidden (see TraceMask.h). The shell gives the time of day of
// each event and tells when the line has been quiet for QuietMs since the last
// bytes received, which ends a burst.

#include "TraceMask.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivive {

class LineTrace {
  public:
    // A burst of received bytes ends when the line has been quiet this long
    // (at 9600 bit/s a byte takes about a millisecond).
    static constexpr int QuietMs = 10;
    // Longest received text in one message; a longer burst takes several.
    static constexpr std::size_t ReceivedLineMax = 200;

    using Lines = std::vector<std::string>;

    // `msOfDay`: milliseconds since local midnight. `port`: the port as
    // messages name it.
    Lines Opened(std::int64_t msOfDay, std::string_view port);
    // A whole command sent; what came in before it is traced before it.
    Lines Sent(std::int64_t msOfDay, std::string_view port, std::string_view text);
    // Bytes received. A burst long enough is traced at once; otherwise
    // Waiting() holds until the line has been quiet for QuietMs, then
    // Quiet() traces it.
    Lines Received(std::int64_t msOfDay, std::string_view port, std::string_view bytes);
    // True while received bytes wait for the line to be quiet.
    bool Waiting() const { return Since_.has_value(); }
    Lines Quiet(std::int64_t msOfDay, std::string_view port);
    // The line closes: what was held back is hidden, then "closed". The
    // secret is forgotten.
    Lines Closed(std::int64_t msOfDay, std::string_view port);
    // Forgets everything without tracing it.
    void Forget();
    // The password is about to be sent: hidden in both directions.
    void SetSecret(std::string_view secret);

    // "HH:MM:SS.mmm PORT what".
    static std::string Line(std::int64_t msOfDay, std::string_view port, std::string_view what);

  private:
    void Flush(std::int64_t msOfDay, std::string_view port, Lines& lines);

    TraceMask SentMask_{TraceMask::Side::Sent};
    TraceMask ReceivedMask_{TraceMask::Side::Received};
    std::string ReceivedShown_;
    std::optional<std::int64_t> Since_;
};

} // namespace zivive
