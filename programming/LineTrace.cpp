/*
 * Builds the trace messages of a serial line and returns them for the caller to output. Received
 * bytes pass through their mask into ReceivedShown_ and wait there until Flush makes one message
 * of them, when the line is quiet, a command is sent, the line closes or the text grows long. Each
 * direction has its own mask, and both are given the same secret.
 */
#include "LineTrace.h"

#include <cstdio>

namespace zivive {

std::string LineTrace::Line(std::int64_t msOfDay, std::string_view port, std::string_view what) {
    const auto ms = static_cast<long long>(msOfDay);
    char time[32];
    // 3723004 ms gives 01:02:03.004; the hours wrap at 24.
    std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld.%03lld", ms / 3600000 % 24,
                  ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    std::string line = time;
    line += ' ';
    line += port;
    line += ' ';
    line += what;
    return line;
}

LineTrace::Lines LineTrace::Opened(std::int64_t msOfDay, std::string_view port) {
    return {Line(msOfDay, port, "opened, 9600 bit/s 8N1")};
}

LineTrace::Lines LineTrace::Sent(std::int64_t msOfDay, std::string_view port,
                                 std::string_view text) {
    Lines lines;
    // Flushed first, so that the trace keeps the order of events on the line.
    Flush(msOfDay, port, lines);
    std::string shown = SentMask_.Feed(text);
    shown += SentMask_.Finish(); // a command is whole
    lines.push_back(Line(msOfDay, port, "sent: " + shown));
    return lines;
}

LineTrace::Lines LineTrace::Received(std::int64_t msOfDay, std::string_view port,
                                     std::string_view bytes) {
    Lines lines;
    if (!Since_) {
        // The time of the burst's first bytes, which its message will carry; later bytes leave it
        // alone.
        Since_ = msOfDay;
    }
    ReceivedShown_ += ReceivedMask_.Feed(bytes);
    if (ReceivedShown_.size() >= ReceivedLineMax) {
        Flush(msOfDay, port, lines);
    }
    return lines;
}

LineTrace::Lines LineTrace::Quiet(std::int64_t msOfDay, std::string_view port) {
    Lines lines;
    Flush(msOfDay, port, lines);
    return lines;
}

LineTrace::Lines LineTrace::Closed(std::int64_t msOfDay, std::string_view port) {
    Lines lines;
    // Bytes held back as the possible start of the password are hidden.
    ReceivedShown_ += ReceivedMask_.Finish();
    Flush(msOfDay, port, lines);
    lines.push_back(Line(msOfDay, port, "closed"));
    Forget();
    return lines;
}

void LineTrace::Forget() {
    ReceivedShown_.clear();
    Since_.reset();
    SentMask_.Forget();
    ReceivedMask_.Forget();
}

void LineTrace::SetSecret(std::string_view secret) {
    SentMask_.SetSecret(secret);
    ReceivedMask_.SetSecret(secret);
}

void LineTrace::Flush(std::int64_t msOfDay, std::string_view port, Lines& lines) {
    if (!ReceivedShown_.empty()) {
        lines.push_back(Line(Since_.value_or(msOfDay), port, "received: " + ReceivedShown_));
        ReceivedShown_.clear();
    }
    // Reset even when there was no text to show, as when the mask holds all the bytes back;
    // otherwise Waiting would stay true.
    Since_.reset();
}

} // namespace zivive
