#include "TraceMask.h"

#include "Commands.h"
#include "Printable.h"
#include "Wipe.h"

namespace zivive {

namespace {

// Whether `text` ends with `suffix`, letters in any case (AT commands are
// case-insensitive, and so may be a device's echo of them).
bool EndsWithAnyCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) {
        return false;
    }
    return SameFolded(text.substr(text.size() - suffix.size()), suffix);
}

} // namespace

TraceMask::~TraceMask() {
    Forget();
}

void TraceMask::SetSecret(std::string_view secret) {
    if (secret == Secret_) {
        return;
    }
    if (!Held_.empty()) {
        Hide(Carry_);
    }
    ForgetHeld();
    Wipe(Secret_);
    // Room for the whole secret before it is found: held bytes never move to a new buffer.
    Secret_.reserve(secret.size());
    Secret_.assign(secret);
    Held_.reserve(secret.size() + 1);
}

void TraceMask::Forget() {
    ForgetHeld();
    Wipe(Held_);
    Wipe(Secret_);
    Wipe(Recent_);
    Carry_.clear();
    Hiding_ = false;
}

void TraceMask::ForgetHeld() {
    WipeBytes(Held_.data(), Held_.size());
    Held_.clear();
}

std::string TraceMask::Feed(std::string_view bytes) {
    std::string shown = std::move(Carry_);
    Carry_.clear();
    // A secret too short to hide by its value (see the top).
    const bool tooShort = TooShortToMask(Secret_);
    for (const char byte : bytes) {
        if (tooShort && Side_ == Side::Received) {
            Withhold(byte, shown);
            continue;
        }
        if (Secret_.empty() || tooShort) {
            Release(byte, shown);
            continue;
        }
        Held_.push_back(byte);
        // The leftmost possible start of the secret is kept; every byte
        // before it is released.
        while (!Held_.empty()) {
            if (SameFolded(Held_, Secret_)) {
                Hide(shown);
                ForgetHeld();
            } else if (!SameFolded(std::string_view(Secret_).substr(0, Held_.size()), Held_)) {
                Release(Held_.front(), shown);
                Held_.erase(0, 1);
                continue;
            }
            break;
        }
    }
    return shown;
}

std::string TraceMask::Finish() {
    std::string shown = std::move(Carry_);
    Carry_.clear();
    if (!Held_.empty()) {
        Hide(shown);
        ForgetHeld();
    }
    Wipe(Recent_);
    Hiding_ = false;
    return shown;
}

void TraceMask::Release(char byte, std::string& shown) {
    const bool lineEnd = byte == '\r' || byte == '\n';
    if (Hiding_ && !lineEnd) {
        return;
    }
    Hiding_ = false;
    AppendEscapedByte(shown, byte);
    const std::string_view prefix = CommandPrefix(LastCommandStep);
    Recent_.push_back(byte);
    if (EndsWithAnyCase(Recent_, prefix)) {
        Hiding_ = true;
        shown += MaskedText;
        Recent_.clear();
    } else if (Recent_.size() >= prefix.size()) {
        Recent_.erase(0, Recent_.size() - (prefix.size() - 1));
    }
}

void TraceMask::Withhold(char byte, std::string& shown) {
    if (byte == '\r' || byte == '\n') {
        Hiding_ = false;
        AppendEscapedByte(shown, byte);
    } else if (!Hiding_) {
        Hiding_ = true;
        shown += MaskedText;
    }
}

void TraceMask::Hide(std::string& shown) {
    if (!Hiding_) {
        shown += MaskedText;
    }
    Recent_.clear();
}

} // namespace zivive
