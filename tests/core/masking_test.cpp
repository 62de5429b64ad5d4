// The password hidden in text from the device: wherever it appears, in any
// letter case of the code page, and at the end of text that was cut short.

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
        MaskCase{"NoPasswordHidesNothing", "", "+CME ERROR: 3", true, "+CME ERROR: 3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MaskedText, OneOrTwoBytesAreTooShortToHide) {
    EXPECT_FALSE(zivive::TooShortToMask(""));
    EXPECT_TRUE(zivive::TooShortToMask("k"));
    EXPECT_TRUE(zivive::TooShortToMask("ok"));
    EXPECT_FALSE(zivive::TooShortToMask("pin"));
}

} // namespace
