#pragma once

// What a trace of the line shows of the bytes that cross it: all of them,
// readable, and never the APN password. The password is hidden two ways, so
// that a damaged echo does not give it away:
//  - by its command: after "AT%UDL02=" (in any case, wherever it appears)
//    everything up to the next CR or LF is hidden, whether the password is
//    known or not;
//  - by its value: wherever the password's bytes appear whole, letters in
//    any case, line noise between them or not, in any text (see Masking.h).
// Line noise (LineNoise.h) counts for neither: the command is found through
// it too.
// A password too short to hide by its value (TooShortToMask) is hidden by
// its command alone in what is sent; of what the device sends, only the line
// ends are shown, every line's text is hidden.
// Each direction of the line has a mask of its own. The bytes come in pieces
// as the line delivers them; a password split over several pieces is still
// found, because the last bytes of a piece that may begin it are held back
// until the next piece tells. Noise inside such a beginning is held back with
// it, up to NoiseRoom bytes; past that, the beginning held back is hidden at
// once, and matching goes on with its bytes (they are never shown).

#include "Masking.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zivive {

class TraceMask {
  public:
    // Which way the bytes it shows go.
    enum class Side { Sent, Received };

    // Noise bytes held back beside a beginning of the password before it is
    // hidden without waiting for the rest.
    static constexpr std::size_t NoiseRoom = 64;

    explicit TraceMask(Side side = Side::Sent) : Side_(side) {}
    ~TraceMask();
    TraceMask(const TraceMask&) = delete;
    TraceMask& operator=(const TraceMask&) = delete;

    // The bytes to hide wherever they appear: the password as it goes on the
    // line. Empty: only the command rule hides it. Setting the same secret
    // again changes nothing; setting another one hides whatever was held
    // back as a possible start of the old one.
    void SetSecret(std::string_view secret);
    // Forgets the secret and what was held back, wiping both.
    void Forget();

    // The shown text of the next `bytes` of the stream. Bytes that may begin
    // the secret are held back: a later Feed or Finish shows them.
    std::string Feed(std::string_view bytes);
    // The stream ends (the line closes, or a whole command was sent): the
    // bytes held back are hidden, since they may be a password cut short, and
    // the next byte starts afresh. The secret stays.
    std::string Finish();

  private:
    // A byte that is not (the start of) the secret, past the command rule.
    void Release(char byte, std::string& shown);
    // A byte from the device while the secret is too short to hide: line
    // ends shown, every stretch of other bytes as MaskedText.
    void Withhold(char byte, std::string& shown);
    // A stretch of secret bytes: shown as MaskedText unless already hidden.
    void Hide(std::string& shown);
    // The bytes held back have no more room: hidden now, their noise dropped.
    void CoverHeld(std::string& shown);
    // The first byte held begins no password: let go with the noise after
    // it, which begins none either.
    void ReleaseFront(std::string& shown);
    void ForgetHeld();

    Side Side_;
    std::string Secret_;
    // The last bytes fed, when they are a proper beginning of the secret
    // (noise inside it included); the first byte is no noise.
    std::string Held_;
    // How many of the first bytes of Held_ were hidden already (CoverHeld):
    // MaskedText stands for them, and nothing was shown after it.
    std::size_t HeldHidden_ = 0;
    // The last bytes released, to find the password's command in.
    std::string Recent_;
    // Shown text not handed out yet (from SetSecret).
    std::string Carry_;
    // Inside a password command: bytes hidden up to the line's end.
    bool Hiding_ = false;
};

} // namespace zivive
