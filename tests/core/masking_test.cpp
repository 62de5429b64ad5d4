// The password hidden in text from the device: wherever it appears, in any
// letter case of the code page, through the line noise a device may put
// between its bytes, and at the end of text that was cut short.

#include "CodePage.h"
#include "Masking.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

struct MaskCase {
    const char* name;
    std::string secret;
    std::string text;
    bool cut;
    std::string shown;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.name;
}

class MaskedText : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskedText, HidesThePasswordWhereverItIs) {
    const MaskCase& c = GetParam();
    EXPECT_EQ(zivive::MaskSecret(c.text, c.secret, c.cut), c.shown);
}

const std::string Pw = "Tr0ub4dor&3";

INSTANTIATE_TEST_SUITE_P(
    Texts, MaskedText,
    testing::Values(
        MaskCase{"RefusalRepeatingIt", Pw, "+CME ERROR: invalid password " + Pw, false,
                 "+CME ERROR: invalid password ***"},
        MaskCase{"InCapitals", Pw, "+CME ERROR: TR0UB4DOR&3", false, "+CME ERROR: ***"},
        MaskCase{"InSmallLetters", "PASSword", "ERR password!", false, "ERR ***!"},
        // 0xE4/0xC4 a-umlaut, 0xF6/0xD6 o-umlaut, 0x9A/0x8A s-caron, 0xFF/0x9F y-diaeresis.
        MaskCase{"AccentedCapitals", "p\xE4ss\xF6r\x9A\xFF"s, "P\xC4SS\xD6R\x8A\x9F"s, false,
                 "***"},
        // 0xF7 (division sign) and 0xD7 (multiplication sign) are no pair of letters.
        MaskCase{"SignsAreNoLetters", "ab\xF7"s, "AB\xD7"s, false, "AB\xD7"s},
        MaskCase{"TwiceApart", Pw, "x" + Pw + "y" + Pw, false, "x***y***"},
        MaskCase{"TwiceInARowIsOneStretch", Pw, Pw + Pw + "!", false, "***!"},
        MaskCase{"OverlappingIsOneStretch", "aba", "xababax", false, "x***x"},
        MaskCase{"AlmostThePassword", Pw, "Tr0ub4dor&4", false, "Tr0ub4dor&4"},
        MaskCase{"CutInsideThePassword", Pw, "+CME ERROR: Tr0ub4", true, "+CME ERROR: ***"},
        MaskCase{"CutInsideItInCapitals", Pw, "+CME ERROR: TR0U", true, "+CME ERROR: ***"},
        MaskCase{"WholeTextEndsLikeItsStart", Pw, "+CME ERROR: Tr0ub4", false,
                 "+CME ERROR: Tr0ub4"},
        MaskCase{"CutAfterAWholeOne", Pw, Pw + " T", true, "*** ***"},
        MaskCase{"NoPasswordHidesNothing", "", "+CME ERROR: 3", true, "+CME ERROR: 3"},
        // Line noise (NUL, space, tab) between the password's bytes hides
        // nothing of it; noise around it is no part of it.
        MaskCase{"NulInsideIt", "longsecret", "+CME ERROR: long\0secret"s, false,
                 "+CME ERROR: ***"},
        MaskCase{"TabInsideIt", "longsecret", "+CME ERROR: long\tsecret", false, "+CME ERROR: ***"},
        MaskCase{"NoiseBetweenEveryByteInCapitals", "longsecret", "L\0O\tN G\0\0S\tE C\0R\tE T"s,
                 false, "***"},
        MaskCase{"NoiseAroundItStays", "longsecret", "x\0 longsecret\t\0y"s, false,
                 "x\0 ***\t\0y"s},
        MaskCase{"NoiseInsideAlmostThePassword", "longsecret", "long\0secreX"s, false,
                 "long\0secreX"s},
        MaskCase{"TwiceWithNoiseBetweenIsTwoStretches", "longsecret", "longsecret\0long\tsecret"s,
                 false, "***\0***"s},
        // A password that holds a space is found with or without it.
        MaskCase{"PasswordWithASpaceRepeatedWithIt", "long secret", "ERR long secret!", false,
                 "ERR ***!"},
        MaskCase{"PasswordWithASpaceRepeatedWithout", "long secret", "ERR longsecret!", false,
                 "ERR ***!"},
        MaskCase{"PasswordWithASpaceRepeatedWithANul", "long secret", "ERR long\0secret!"s, false,
                 "ERR ***!"},
        MaskCase{"CutInsideItAfterNoise", "longsecret", "+CME ERROR: lon\0g\tse"s, true,
                 "+CME ERROR: ***"},
        MaskCase{"CutInTheNoiseAfterAStart", "longsecret", "+CME ERROR: long\0\t"s, true,
                 "+CME ERROR: ***"},
        MaskCase{"CutAfterNoiseAloneHidesNothing", "longsecret", "+CME ERROR: 3\0"s, true,
                 "+CME ERROR: 3\0"s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MaskedText, OneOrTwoBytesAreTooShortToHide) {
    EXPECT_FALSE(zivive::TooShortToMask(""));
    EXPECT_TRUE(zivive::TooShortToMask("k"));
    EXPECT_TRUE(zivive::TooShortToMask("ok"));
    EXPECT_FALSE(zivive::TooShortToMask("pin"));
}

// Line noise in the password does not count: it is found without it, so
// what is left may be too short to hide.
TEST(MaskedText, NoiseInThePasswordDoesNotCountTowardsItsLength) {
    EXPECT_TRUE(zivive::TooShortToMask("   "));
    EXPECT_TRUE(zivive::TooShortToMask("a b"));
    EXPECT_TRUE(zivive::TooShortToMask(" ok "));
    EXPECT_FALSE(zivive::TooShortToMask("a b c"));
    EXPECT_FALSE(zivive::TooShortToMask(" pin "));
}

} // namespace
