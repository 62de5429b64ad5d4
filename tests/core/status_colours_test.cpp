// The status line's colours as numbers: the designed green and red on light
// windows, lighter kin that keep 4.5:1 on dark and high-contrast ones, the
// same for every shell.

#include "StatusColours.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

namespace zivive {

void PrintTo(const Rgb& colour, std::ostream* out) {
    char name[8];
    std::snprintf(name, sizeof name, "#%02X%02X%02X", colour.Red, colour.Green, colour.Blue);
    *out << name;
}

} // namespace zivive

namespace {

using zivive::Rgb;
using zivive::StatusColour;

constexpr Rgb Hex(unsigned value) {
    return {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value)};
}

// The contrast as the figures give it, to two places.
double Rounded(double contrast) {
    return std::round(contrast * 100) / 100;
}

struct ColourCase {
    const char* Name;
    Rgb Background;
    Rgb Green;
    double GreenContrast;
    Rgb Red;
    double RedContrast;
};

// The window backgrounds of the accessibility notes, and the system colours
// Windows draws its dialogs in under its own themes (COLOR_BTNFACE).
const ColourCase ColourCases[] = {
    {"FusionLight", Hex(0xEFEFEF), Hex(0x008000), 4.47, Hex(0xFF0000), 3.48},
    {"Dark2b2b2b", Hex(0x2B2B2B), Hex(0x5CD65C), 7.57, Hex(0xFF6B6B), 5.10},
    {"FusionDark", Hex(0x353535), Hex(0x5CD65C), 6.56, Hex(0xFF7777), 4.76},
    {"Black", Hex(0x000000), Hex(0x5CD65C), 11.23, Hex(0xFF6B6B), 7.57},
    {"DarkBlue", Hex(0x1E2A44), Hex(0x5CD65C), 7.64, Hex(0xFF6B6B), 5.15},
    {"MidDark5a5a5a", Hex(0x5A5A5A), Hex(0x92E692), 4.58, Hex(0xFFCCCC), 4.85},
    // Just darker than where white and black read alike: only pale tints reach 4.5:1.
    {"JustDarker737373", Hex(0x737373), Hex(0xEAFFEA), 4.51, Hex(0xFFF9F9), 4.55},
    // Just lighter: the designed colours stay, though they read poorly there.
    {"JustLighter777777", Hex(0x777777), Hex(0x008000), 1.15, Hex(0xFF0000), 1.12},
    {"WindowsButtonFace", Hex(0xF0F0F0), Hex(0x008000), 4.51, Hex(0xFF0000), 3.51},
    {"WindowsClassicButtonFace", Hex(0xD4D0C8), Hex(0x008000), 3.34, Hex(0xFF0000), 2.60},
    {"WindowsHighContrastBlack", Hex(0x000000), Hex(0x5CD65C), 11.23, Hex(0xFF6B6B), 7.57},
    {"WindowsHighContrastWhite", Hex(0xFFFFFF), Hex(0x008000), 5.14, Hex(0xFF0000), 4.00},
};

void PrintTo(const ColourCase& c, std::ostream* out) {
    *out << c.Name;
}

class StatusColours : public testing::TestWithParam<ColourCase> {};

TEST_P(StatusColours, EachRoleReadsOnTheBackground) {
    const ColourCase& c = GetParam();
    const std::optional<Rgb> green = zivive::StatusTextColour(StatusColour::Green, c.Background);
    const std::optional<Rgb> red = zivive::StatusTextColour(StatusColour::Red, c.Background);
    ASSERT_TRUE(green && red);
    EXPECT_EQ(*green, c.Green);
    EXPECT_EQ(*red, c.Red);
    EXPECT_DOUBLE_EQ(Rounded(zivive::Contrast(*green, c.Background)), c.GreenContrast);
    EXPECT_DOUBLE_EQ(Rounded(zivive::Contrast(*red, c.Background)), c.RedContrast);
    // The window's own text colour is the shell's.
    EXPECT_EQ(zivive::StatusTextColour(StatusColour::WindowText, c.Background), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Backgrounds, StatusColours, testing::ValuesIn(ColourCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// On every grey: a light one keeps the designed colours; on a dark one each
// role reads at 4.5:1 or better and stays its own colour, the lightest of
// them a pale tint, never plain white.
TEST(StatusColoursOnGreys, LightKeepTheDesignDarkReadAndKeepTheirHue) {
    for (int level = 0; level < 256; ++level) {
        const auto v = static_cast<std::uint8_t>(level);
        const Rgb background{v, v, v};
        SCOPED_TRACE("grey " + std::to_string(level));
        const Rgb green = *zivive::StatusTextColour(StatusColour::Green, background);
        const Rgb red = *zivive::StatusTextColour(StatusColour::Red, background);
        const bool light = zivive::Contrast(background, Hex(0x000000)) >=
                           zivive::Contrast(background, Hex(0xFFFFFF));
        EXPECT_EQ(zivive::IsDark(background), !light);
        if (light) {
            EXPECT_EQ(green, Hex(0x008000));
            EXPECT_EQ(red, Hex(0xFF0000));
            continue;
        }
        EXPECT_GE(zivive::Contrast(green, background), zivive::ReadableContrast);
        EXPECT_GE(zivive::Contrast(red, background), zivive::ReadableContrast);
        EXPECT_TRUE(green.Green > green.Red && green.Green > green.Blue)
            << testing::PrintToString(green);
        EXPECT_TRUE(red.Red > red.Green && red.Red > red.Blue) << testing::PrintToString(red);
    }
}

// A base that reads as it is stays; one that does not is lightened no more
// than the first tenth that reads; where even the pale tint does not, the way
// goes on to white.
TEST(StatusColoursLightened, StopsAtTheFirstStepThatReads) {
    const struct {
        const char* Name;
        Rgb Base;
        Rgb Background;
        Rgb Expected;
    } rows[] = {
        {"reads as it is", Hex(0x5CD65C), Hex(0x404040), Hex(0x5CD65C)},
        // #5CD65C to its tint #E5FFE5 in tenths: #85E285 is the third.
        {"three tenths to the tint", Hex(0x5CD65C), Hex(0x555555), Hex(0x85E285)},
        {"the whole way to the tint", Hex(0xFF0000), Hex(0x606060), Hex(0xFFE5E5)},
        {"past the tint towards white", Hex(0x5CD65C), Hex(0x737373), Hex(0xEAFFEA)},
        // A blue of little contrast on navy: towards its own pale tint, #E5E5FF.
        {"a hue of its own", Hex(0x0000FF), Hex(0x000080), Hex(0x8989FF)},
        {"a grey goes to a light grey", Hex(0x808080), Hex(0x606060), Hex(0xDBDBDB)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const Rgb shown = zivive::Lightened(row.Base, row.Background);
        EXPECT_EQ(shown, row.Expected);
        EXPECT_GE(zivive::Contrast(shown, row.Background), zivive::ReadableContrast);
    }
}

TEST(StatusColoursContrast, IsTheRatioOfLuminances) {
    EXPECT_DOUBLE_EQ(zivive::Contrast(Hex(0x000000), Hex(0xFFFFFF)), 21.0);
    EXPECT_DOUBLE_EQ(zivive::Contrast(Hex(0x123456), Hex(0x123456)), 1.0);
    EXPECT_DOUBLE_EQ(zivive::Luminance(Hex(0xFFFFFF)), 1.0);
    EXPECT_DOUBLE_EQ(zivive::Luminance(Hex(0x000000)), 0.0);
    // Mid grey #777777 (0.184) is light, #767676 too (0.181), #757575 (0.178) dark.
    EXPECT_FALSE(zivive::IsDark(Hex(0x767676)));
    EXPECT_TRUE(zivive::IsDark(Hex(0x757575)));
}

} // namespace
