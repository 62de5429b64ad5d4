#include "Device.h"

#include "Printable.h"

#include <array>
#include <cstdio>
#include <utility>

namespace zivive::sim {

namespace {

constexpr char Cr = '\r';
constexpr std::array<std::string_view, 3> StepPrefixes{"AT%UDL00=", "AT%UDL01=", "AT%UDL02="};

} // namespace

Device::Device(const Options& options, std::uint32_t seed) : Opts(options), Random(seed) {}

std::vector<Command> Device::Take(std::string_view bytes) {
    std::vector<Command> done;
    for (char c : bytes) {
        Partial.push_back(c);
        if (c == Cr) {
            // Counting comes before the lookup, so the first command is number 1; a command sent
            // again gets a new number.
            ++Count;
            // The reply is chosen while Partial still holds the command; the exchange below then
            // empties it for the next one. "AT\rAT" yields one command and leaves "AT" waiting.
            Reply answer = ReplyFor(Count, Partial);
            done.push_back({Count, std::exchange(Partial, {}), std::move(answer)});
        }
    }
    return done;
}

const Reply& Device::ReplyFor(std::uint64_t number, std::string_view command) const {
    // A rule for the number wins over one for the step, which wins over the default.
    if (const auto rule = Opts.ByNumber.find(number); rule != Opts.ByNumber.end()) {
        return rule->second;
    }
    if (const int step = StepOf(command); step != 0 && Opts.ByStep[step - 1]) {
        return *Opts.ByStep[step - 1];
    }
    return Opts.Default;
}

std::string Device::BytesOf(const Reply& reply) {
    switch (reply.Kind) {
    case ReplyKind::Ok:
        return "\r\nOK\r\n";
    case ReplyKind::Error:
        return "\r\nERROR\r\n";
    case ReplyKind::Text:
        return "\r\n" + reply.Text + "\r\n";
    case ReplyKind::Bytes:
        return reply.Text;
    case ReplyKind::Silent:
        return {};
    case ReplyKind::Garbage:
        break;
    }
    // Any byte may come, but never an O directly followed by a K, and the
    // noise never ends in an O: whatever the device sends next starts with
    // CR, a command's first byte or more noise, so no "OK" can form across
    // the seam either.
    std::uniform_int_distribution<int> length(24, 48);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string noise(static_cast<std::size_t>(length(Random)), '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) {
        char c = 0;
        do {
            c = static_cast<char>(byte(Random));
        } while ((c == 'K' && i > 0 && noise[i - 1] == 'O') || (c == 'O' && i + 1 == noise.size()));
        noise[i] = c;
    }
    return noise;
}

int StepOf(std::string_view command) {
    for (std::size_t i = 0; i < StepPrefixes.size(); ++i) {
        if (command.starts_with(StepPrefixes[i])) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

std::string Escape(std::string_view bytes) {
    return EscapedBytes(bytes);
}

std::string LogLine(double seconds, std::uint64_t number, std::string_view command) {
    // Only the time and number go through the fixed buffer; the command is appended as a string,
    // so its length is not limited here. Command 3, "AT\r", at 1.5 seconds begins "1.500000 #3 ".
    std::array<char, 64> head{};
    std::snprintf(head.data(), head.size(), "%.6f #%llu ", seconds,
                  static_cast<unsigned long long>(number));
    return head.data() + Escape(command) + "\n";
}

} // namespace zivive::sim
