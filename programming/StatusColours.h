#pragma once

// The colours the status line is drawn in, as numbers: each shell draws the
// role the run's state gives (StatusColourOf) in the colour this gives for
// the background it draws on, so that a light, a dark or a high-contrast
// window all read. Only WindowText is left to the shell: the text colour of
// its platform's palette.

#include "ProgrammingRun.h"

#include <cstdint>
#include <optional>

namespace zivive {

// A colour on the screen, 8 bits a channel (sRGB).
struct Rgb {
    std::uint8_t Red = 0;
    std::uint8_t Green = 0;
    std::uint8_t Blue = 0;

    bool operator==(const Rgb&) const = default;
};

// The contrast that small text needs to be read easily (WCAG 2, level AA).
inline constexpr double ReadableContrast = 4.5;

// A colour's relative luminance (WCAG 2): 0 for black, 1 for white.
double Luminance(Rgb colour);
// The contrast ratio of two colours (WCAG 2): 1 for the same luminance, 21
// for black and white.
double Contrast(Rgb a, Rgb b);
// Whether `background` is dark: white text on it has more contrast than
// black (a luminance below about 0.18).
bool IsDark(Rgb background);

// `base`, made lighter in steps of a tenth until it reaches ReadableContrast
// on `background`: first towards a pale tint of its own hue, so that it
// stays green or red as long as it can, then towards white, which always
// reads on a dark background. `base` itself when it reads as it is.
Rgb Lightened(Rgb base, Rgb background);

// A role's colours: the one designed for light windows, and its kin for
// dark ones.
struct RoleColours {
    Rgb Light;
    Rgb Dark;
};
// Green: #008000, on dark windows #5CD65C; Red: #FF0000, on dark windows
// #FF6B6B. None for WindowText, which is the platform's.
std::optional<RoleColours> DesignedColours(StatusColour role);
// The colour of `colours` for text on `background`: Light on a light
// background as it is; on a dark one Dark, lightened where that background
// needs it (Lightened).
Rgb ReadableColour(const RoleColours& colours, Rgb background);
// The status line's colour for `role` on `background` (DesignedColours,
// ReadableColour); none for WindowText: the shell's palette's text colour.
std::optional<Rgb> StatusTextColour(StatusColour role, Rgb background);

} // namespace zivive
