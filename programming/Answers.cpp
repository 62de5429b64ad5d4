#include "Answers.h"

#include "CodePage.h"
#include "LineNoise.h"
#include "Printable.h"
#include "Utf8.h"
#include "Wipe.h"

namespace zivive {

namespace {

// `line` without the noise before it and, unless it was cut short (the rest
// of it is unknown), after it.
std::string_view Trimmed(std::string_view line, bool cut = false) {
    while (!line.empty() && IsLineNoise(line.front())) {
        line.remove_prefix(1);
    }
    while (!cut && !line.empty() && IsLineNoise(line.back())) {
        line.remove_suffix(1);
    }
    return line;
}

bool IsEcho(std::string_view line) {
    return Trimmed(line).starts_with("AT");
}

void Forget(DeviceText& text) {
    Wipe(text.Bytes);
    text.Cut = false;
}

} // namespace

std::optional<ResultCode> ReadResultCode(std::string_view line) {
    line = Trimmed(line);
    // "OK" and "ERROR" must be the whole trimmed line, so "OK 5" is no result code; the "+CME" and
    // "+CMS" forms need only their start to match, as their details follow.
    if (line == "OK") {
        return ResultCode{true, std::string(line)};
    }
    if (line == "ERROR" || line.starts_with("+CME ERROR:") || line.starts_with("+CMS ERROR:")) {
        return ResultCode{false, std::string(line)};
    }
    return std::nullopt;
}

AnswerReader::AnswerReader() {
    Line_.reserve(MaxLine);
    Other_.Bytes.reserve(MaxLine);
    Withdrawn_.Bytes.reserve(MaxLine);
}

AnswerReader::~AnswerReader() {
    Reset();
}

void AnswerReader::Feed(char byte) {
    if (byte == '\r' || byte == '\n') {
        EndLine();
        return;
    }
    if (LineTaken_ && !Withdrawing_ && !IsLineNoise(byte)) {
        Withdrawing_ = true;
        WithdrawalDue_ = true;
    }
    if (Line_.size() < MaxLine) {
        Line_.push_back(byte);
    }
    ++LineLength_;
}

DeviceText AnswerReader::Current() const {
    const bool cut = LineLength_ > MaxLine;
    return DeviceText{std::string(Trimmed(Line_, cut)), cut};
}

void AnswerReader::KeepLine(DeviceText& into) const {
    Forget(into);
    // Set after Forget, which clears the flag, and before Trimmed, which needs it.
    into.Cut = LineLength_ > MaxLine;
    into.Bytes.append(Trimmed(Line_, into.Cut)); // fits: both hold MaxLine bytes
}

void AnswerReader::EndLine() {
    if (LineTaken_) {
        if (Withdrawing_) {
            KeepLine(Withdrawn_);
        }
    } else if (!Trimmed(Line_).empty()) {
        if (auto code = ReadResultCode(Line_)) {
            code->Cut = LineLength_ > MaxLine;
            Ready_.push_back(std::move(*code));
        } else if (!IsEcho(Line_)) {
            KeepLine(Other_);
        }
    }
    Wipe(Line_);
    LineLength_ = 0;
    LineTaken_ = false;
    Withdrawing_ = false;
}

bool AnswerReader::TakeTrailingOk() {
    // A line already taken is refused, so repeated ticks do not queue the same OK twice.
    if (LineTaken_ || Trimmed(Line_) != "OK") {
        return false;
    }
    ResultCode ok{true, "OK"};
    ok.Provisional = true;
    Ready_.push_back(std::move(ok));
    LineTaken_ = true;
    // The withdrawal state belongs to the latest provisional OK, so what is left from an earlier
    // one goes.
    WithdrawalDue_ = false;
    Forget(Withdrawn_);
    return true;
}

std::optional<ResultCode> AnswerReader::Next() {
    if (Ready_.empty()) {
        return std::nullopt;
    }
    ResultCode code = std::move(Ready_.front());
    Wipe(Ready_.front().Line); // a short line stays behind in the queue's own memory
    Ready_.pop_front();
    return code;
}

bool AnswerReader::TakeWithdrawal() {
    const bool due = WithdrawalDue_;
    WithdrawalDue_ = false;
    return due;
}

DeviceText AnswerReader::WithdrawnLine() const {
    // Until the withdrawn line ends, its text is still in Line_; EndLine then moves it to
    // Withdrawn_.
    return LineTaken_ && Withdrawing_ ? Current() : Withdrawn_;
}

DeviceText AnswerReader::OtherText() const {
    // An unfinished line is judged by what has come so far: "+CM" counts as other text until it
    // has grown into "+CME ERROR:".
    if (!LineTaken_ && !Trimmed(Line_).empty() && !IsEcho(Line_) && !ReadResultCode(Line_)) {
        return Current();
    }
    return Other_;
}

void AnswerReader::ForgetText() {
    Forget(Other_);
}

void AnswerReader::Reset() {
    Wipe(Line_);
    LineLength_ = 0;
    LineTaken_ = false;
    Withdrawing_ = false;
    WithdrawalDue_ = false;
    for (ResultCode& code : Ready_) {
        Wipe(code.Line);
    }
    Ready_.clear();
    Forget(Other_);
    Forget(Withdrawn_);
}

std::string ShowableDeviceText(std::string_view bytes, std::size_t maxChars) {
    std::string shown;
    std::size_t chars = 0;
    for (const char byte : bytes) {
        // Tested before a byte is added, so with the limit at 60, 60 bytes show whole and 61 show
        // 60 and the dots. Characters are counted, not the length of `shown`, as one byte may take
        // several in UTF-8.
        if (chars == maxChars) {
            shown += "...";
            break;
        }
        const char32_t c = FromCodePageByte(byte);
        utf8::Append(shown, IsHidden(c) ? U'?' : c);
        ++chars;
    }
    return shown;
}

} // namespace zivive
