#pragma once

// Reading the device's answers. A command line is answered by one final
// result code on a line of its own: "OK" accepts; "ERROR", "+CME ERROR: ..."
// and "+CMS ERROR: ..." refuse. Lines end at CR or LF. NUL bytes, spaces and
// tabs before or after a result code are line noise (LineNoise.h) and do not
// count; any other text beside it makes the line no answer. The device's echo of a
// command (a line starting with "AT"), blank lines and any other text are no
// answer.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace zivive {

struct ResultCode {
    bool Ok = false;
    std::string Line; // as received, without its line end and the noise around it
    bool Cut = false; // the line was longer than AnswerReader::MaxLine: Line is its start
    // An "OK" taken before its line end came (AnswerReader::TakeTrailingOk).
    bool Provisional = false;
};

// What one received line is: a result code, or nothing (echo, blank, other text).
std::optional<ResultCode> ReadResultCode(std::string_view line);

// Text the device sent that is no answer, or a line that went on past its OK.
struct DeviceText {
    std::string Bytes; // without its line end and the noise around it
    bool Cut = false;  // longer than AnswerReader::MaxLine: Bytes is its start

    bool operator==(const DeviceText&) const = default;
};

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
    // way, provisionally. True when it took one. The line end, when it comes,
    // does not make it count twice; anything but noise before it withdraws
    // the OK (TakeWithdrawal).
    bool TakeTrailingOk();
    // The oldest result code not yet taken.
    std::optional<ResultCode> Next();
    // True once when the line of the latest OK taken provisionally has gone
    // on with something other than noise or its line end: that OK is no
    // answer after all.
    bool TakeWithdrawal();
    // That line, as far as it has come.
    DeviceText WithdrawnLine() const;

    // The last line since ForgetText that was neither a result code, an echo
    // nor blank; the line still arriving counts too. Empty when there was none.
    DeviceText OtherText() const;
    void ForgetText();

    // Forget everything, wiping it: the line read so far, the result codes not
    // taken, the withdrawn line and the other text. The next byte starts a line.
    void Reset();

  private:
    void EndLine();
    // The line so far, noise around it dropped.
    DeviceText Current() const;
    // The same, copied into `into`'s own buffer (MaxLine bytes, reserved),
    // so that device text never moves to a buffer let go unwiped.
    void KeepLine(DeviceText& into) const;

    std::string Line_;
    std::size_t LineLength_ = 0; // may exceed Line_.size() for a long line
    bool LineTaken_ = false;     // its "OK" was taken before its line end came
    bool Withdrawing_ = false;   // ... and the line went on: the OK is withdrawn
    bool WithdrawalDue_ = false; // TakeWithdrawal has not said so yet
    std::deque<ResultCode> Ready_;
    DeviceText Other_;
    DeviceText Withdrawn_; // the withdrawn line, once it ended
};

// Device text made fit to show: code-page bytes as UTF-8, control characters
// as '?', at most `maxChars` characters with "..." when cut.
std::string ShowableDeviceText(std::string_view bytes, std::size_t maxChars = 60);

} // namespace zivive
