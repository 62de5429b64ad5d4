#include "TraceMask.h"

#include "Commands.h"
#include "LineNoise.h"
#include "Printable.h"
#include "Wipe.h"

#include <algorithm>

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

// Keeps the bytes of `held` from `from` on, in the same buffer, and wipes the
// places they leave.
void KeepFrom(std::string& held, std::size_t from) {
    const std::size_t rest = held.size() - from;
    std::copy(held.begin() + std::ptrdiff_t(from), held.end(), held.begin());
    WipeBytes(held.data() + rest, from);
    held.resize(rest);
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
    Held_.reserve(secret.size() + NoiseRoom);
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
    HeldHidden_ = 0;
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
        if (Held_.empty() && IsLineNoise(byte)) {
            Release(byte, shown); // noise begins no password
            continue;
        }
        if (Held_.size() >= Secret_.size() + NoiseRoom) {
            CoverHeld(shown);
        }
        Held_.push_back(byte); // within the room reserved: no new buffer
        // The leftmost possible start of the secret is kept; every byte
        // before it is released.
        while (!Held_.empty()) {
            const SecretMatch match = MatchSecret(Held_, Secret_);
            if (match.What == SecretMatch::Kind::Whole) {
                Hide(shown);
                ForgetHeld();
            } else if (match.What == SecretMatch::Kind::Differs) {
                ReleaseFront(shown);
                continue;
            }
            break;
        }
    }
    return shown;
}

void TraceMask::CoverHeld(std::string& shown) {
    Hide(shown);
    // In place: the bytes are moved towards the front of the same buffer.
    std::size_t bytes = 0;
    for (const char byte : Held_) {
        if (!IsLineNoise(byte)) {
            Held_[bytes++] = byte;
        }
    }
    WipeBytes(Held_.data() + bytes, Held_.size() - bytes);
    Held_.resize(bytes);
    HeldHidden_ = bytes;
}

void TraceMask::ReleaseFront(std::string& shown) {
    std::size_t count = 1;
    while (count < Held_.size() && IsLineNoise(Held_[count])) {
        ++count;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (HeldHidden_ > 0) {
            --HeldHidden_; // shown as MaskedText already
        } else {
            Release(Held_[i], shown);
        }
    }
    KeepFrom(Held_, count);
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
    if (IsLineNoise(byte)) {
        return; // the command is found through noise
    }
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
    if (!Hiding_ && HeldHidden_ == 0) {
        shown += MaskedText;
    }
    Recent_.clear();
}

} // namespace zivive
