#include "StatusColours.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zivive {

namespace {

constexpr Rgb White{0xFF, 0xFF, 0xFF};

// `from` moved `step` tenths of the way to `to`, each channel cut to whole units.
Rgb Mix(Rgb from, Rgb to, int step) {
    constexpr int Steps = 10;
    const auto channel = [step](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(a + (b - a) * step / Steps);
    };
    return {channel(from.Red, to.Red), channel(from.Green, to.Green), channel(from.Blue, to.Blue)};
}

// The pale tint of `colour`'s hue: its hue at full saturation, nine tenths of
// the way to white (a lightness of 0.95). A grey's tint is a light grey.
Rgb PaleTint(Rgb colour) {
    const int high = std::max({colour.Red, colour.Green, colour.Blue});
    const int low = std::min({colour.Red, colour.Green, colour.Blue});
    if (high == low) {
        return {0xF2, 0xF2, 0xF2};
    }
    // The hue in sixths of the circle, 0 <= hue < 6, red at 0.
    const double delta = high - low;
    double hue = 0;
    if (high == colour.Red) {
        hue = (colour.Green - colour.Blue) / delta;
    } else if (high == colour.Green) {
        hue = 2 + (colour.Blue - colour.Red) / delta;
    } else {
        hue = 4 + (colour.Red - colour.Green) / delta;
    }
    if (hue < 0) {
        hue += 6;
    }
    // The hue's pure colour: each channel 1 within a sixth of its own place
    // on the circle, falling to 0 over the next sixth.
    const auto pure = [hue](double place) {
        double distance = std::fabs(hue - place);
        distance = std::min(distance, 6 - distance);
        const double level = std::clamp(2 - distance, 0.0, 1.0);
        return static_cast<std::uint8_t>(std::lround(level * 255));
    };
    return Mix({pure(0), pure(2), pure(4)}, White, 9);
}

} // namespace

double Luminance(Rgb colour) {
    const auto linear = [](std::uint8_t channel) {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.Red) + 0.7152 * linear(colour.Green) +
           0.0722 * linear(colour.Blue);
}

double Contrast(Rgb a, Rgb b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool IsDark(Rgb background) {
    // Where white and black text have the same contrast.
    return Luminance(background) < std::sqrt(1.05 * 0.05) - 0.05;
}

Rgb Lightened(Rgb base, Rgb background) {
    const Rgb tint = PaleTint(base);
    for (const auto& [from, to] : {std::pair(base, tint), std::pair(tint, White)}) {
        for (int step = 0; step < 10; ++step) {
            const Rgb colour = Mix(from, to, step);
            if (Contrast(colour, background) >= ReadableContrast) {
                return colour;
            }
        }
    }
    return White;
}

std::optional<RoleColours> DesignedColours(StatusColour role) {
    switch (role) {
    case StatusColour::Green:
        return RoleColours{{0x00, 0x80, 0x00}, {0x5C, 0xD6, 0x5C}};
    case StatusColour::Red:
        return RoleColours{{0xFF, 0x00, 0x00}, {0xFF, 0x6B, 0x6B}};
    case StatusColour::WindowText:
        break;
    }
    return std::nullopt;
}

Rgb ReadableColour(const RoleColours& colours, Rgb background) {
    return IsDark(background) ? Lightened(colours.Dark, background) : colours.Light;
}

std::optional<Rgb> StatusTextColour(StatusColour role, Rgb background) {
    const std::optional<RoleColours> colours = DesignedColours(role);
    if (!colours) {
        return std::nullopt;
    }
    return ReadableColour(*colours, background);
}

} // namespace zivive
