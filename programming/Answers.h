#pragma once

// Reading the device's answers. A command line is answered by one final
// result code on a line of its own: "OK" accepts; "ERROR", "+CME ERROR: ..."
// and "+CMS ERROR: ..." refuse. Lines end at CR or LF. The device's echo of a
// command (a line starting with "AT"), empty lines and any other text are no
// answer.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace zivive {

struct ResultCode {
    bool Ok = false;
    std::string Line; // as received, without its line end
};

// What one received line is: a result code, or nothing (echo, blank, other text).
std::optional<ResultCode> ReadResultCode(std::string_view line);

// Splits the received bytes into lines and keeps the result codes among them
// in the order they came.
class AnswerReader {
  public:
    // Longest line kept; the rest of a longer line is counted, not stored.
    static constexpr std::size_t MaxLine = 256;

    // Lines are kept in buffers of a fixed size that are wiped, not just
    // emptied: an echo may hold the password.
    AnswerReader();
    ~AnswerReader();
    AnswerReader(const AnswerReader&) = delete;
    AnswerReader& operator=(const AnswerReader&) = delete;

    void Feed(char byte);
    // The text so far is all there is for now (a tick tests it): an "OK" that
    // stands alone on its line counts although its line end is still on the
    // way. The line end, when it comes, does not make it count twice.
    void TakeTrailingOk();
    // The oldest result code not yet taken.
    std::optional<ResultCode> Next();

    // The last line since ForgetText that was neither a result code, an echo
    // nor blank; the line still arriving counts too. Empty when there was none.
    std::string OtherText() const;
    void ForgetText();

    // Forget everything, wiping it: the line read so far, the result codes not
    // taken and the other text. The next byte starts a line.
    void Reset();

  private:
    void EndLine();

    std::string Line_;
    std::size_t LineLength_ = 0; // may exceed Line_.size() for a long line
    bool LineTaken_ = false;     // its "OK" was taken before its line end came
    std::deque<ResultCode> Ready_;
    std::string Other_;
};

// Device text made fit to show: code-page bytes as UTF-8, control characters
// as '?', at most `maxChars` characters with "..." when cut.
std::string ShowableDeviceText(std::string_view bytes, std::size_t maxChars = 60);

} // namespace zivive
