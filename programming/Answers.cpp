#include "Answers.h"

#include "CodePage.h"
#include "Utf8.h"
#include "Wipe.h"

namespace zivive {

std::optional<ResultCode> ReadResultCode(std::string_view line) {
    if (line == "OK") {
        return ResultCode{true, std::string(line)};
    }
    if (line == "ERROR" || line.starts_with("+CME ERROR:") || line.starts_with("+CMS ERROR:")) {
        return ResultCode{false, std::string(line)};
    }
    return std::nullopt;
}

namespace {

bool IsEcho(std::string_view line) {
    return line.starts_with("AT");
}

} // namespace

AnswerReader::AnswerReader() {
    Line_.reserve(MaxLine);
    Other_.reserve(MaxLine);
}

AnswerReader::~AnswerReader() {
    Reset();
}

void AnswerReader::Feed(char byte) {
    if (byte == '\r' || byte == '\n') {
        EndLine();
        return;
    }
    if (Line_.size() < MaxLine) {
        Line_.push_back(byte);
    }
    ++LineLength_;
}

void AnswerReader::EndLine() {
    if (!LineTaken_ && LineLength_ > 0) {
        if (auto code = ReadResultCode(Line_)) {
            Ready_.push_back(std::move(*code));
        } else if (!IsEcho(Line_)) {
            Other_.assign(Line_); // fits: both hold MaxLine bytes
        }
    }
    Wipe(Line_);
    LineLength_ = 0;
    LineTaken_ = false;
}

void AnswerReader::TakeTrailingOk() {
    if (!LineTaken_ && Line_ == "OK") {
        Ready_.push_back(ResultCode{true, Line_});
        LineTaken_ = true;
    }
}

std::optional<ResultCode> AnswerReader::Next() {
    if (Ready_.empty()) {
        return std::nullopt;
    }
    ResultCode code = std::move(Ready_.front());
    Ready_.pop_front();
    return code;
}

std::string AnswerReader::OtherText() const {
    if (!LineTaken_ && LineLength_ > 0 && !IsEcho(Line_) && !ReadResultCode(Line_)) {
        return Line_;
    }
    return Other_;
}

void AnswerReader::ForgetText() {
    Wipe(Other_);
}

void AnswerReader::Reset() {
    Wipe(Line_);
    LineLength_ = 0;
    LineTaken_ = false;
    Ready_.clear();
    Wipe(Other_);
}

std::string ShowableDeviceText(std::string_view bytes, std::size_t maxChars) {
    std::string shown;
    std::size_t chars = 0;
    for (const char byte : bytes) {
        if (chars == maxChars) {
            shown += "...";
            break;
        }
        const char32_t c = FromCodePageByte(byte);
        utf8::Append(shown, (c < 0x20 || (c >= 0x7F && c < 0xA0)) ? U'?' : c);
        ++chars;
    }
    return shown;
}

} // namespace zivive
