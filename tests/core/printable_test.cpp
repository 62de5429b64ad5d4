// Outside text made fit to show: one rule for every place that shows it.

#include "Printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
using zivive::LineBreaks;
using zivive::Printable;

// Name becomes the test's name, Text is what came from outside, and Shown is the exact bytes
// expected back.
struct ShownCase {
    const char* Name;
    std::string Text;
    std::string Shown;
};

class PrintableText : public testing::TestWithParam<ShownCase> {};

TEST_P(PrintableText, HidesWhatCouldSteerOrTurnTheLine) {
    EXPECT_EQ(Printable(GetParam().Text), GetParam().Shown);
}

// Each hidden character becomes one "?", however many bytes it takes: U+202E has three and U+E0041
// four. C2 A0, just past the C1 range, is kept. Bytes that are not UTF-8 become U+FFFD instead,
// one for each. The s suffix keeps the text after a zero byte, which would otherwise end it.
INSTANTIATE_TEST_SUITE_P(
    Characters, PrintableText,
    testing::Values(
        ShownCase{"PlainAndAccented", "Zo\xc3\xab \xe6\x97\xa5 /dev/ttyUSB0",
                  "Zo\xc3\xab \xe6\x97\xa5 /dev/ttyUSB0"},
        ShownCase{"C0AndDel", "a\0b\x1b[2J\x7f\t\r\n"s, "a?b?[2J????"},
        ShownCase{"C1", "x\xc2\x80\xc2\x9by\xc2\xa0", "x??y\xc2\xa0"},
        // U+061C, U+200E, U+200F, U+202A, U+202E, U+2066, U+2069
        ShownCase{
            "DirectionControls",
            "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9",
            "???????"},
        // U+00AD, U+200B, U+200D, U+2060, U+2064, U+FEFF, U+2028, U+E0041
        ShownCase{"FormatAndSeparators",
                  "\xc2\xad\xe2\x80\x8b\xe2\x80\x8d\xe2\x81\xa0\xe2\x81\xa4\xef\xbb\xbf\xe2\x80\xa8"
                  "\xf3\xa0\x81\x81",
                  "????????"},
        ShownCase{"NotUtf8", "a\xff\xc3", "a\xef\xbf\xbd\xef\xbf\xbd"}),
    [](const testing::TestParamInfo<ShownCase>& info) { return info.param.Name; });

TEST(PrintableText, KeepsLineBreaksWhenAsked) {
    // Keep spares the line feed alone; the carriage return is still replaced.
    EXPECT_EQ(Printable("one\ntwo\r\x07", LineBreaks::Keep), "one\ntwo??");
    EXPECT_TRUE(zivive::IsPrintable("/dev/serial/by-id/usb-FTDI"));
    EXPECT_FALSE(zivive::IsPrintable("/dev/\xe2\x80\xae"));
    // Text that is not valid UTF-8 counts as unprintable too.
    EXPECT_FALSE(zivive::IsPrintable("/dev/\xff"));
}

TEST(PrintableText, DescribesACharacter) {
    EXPECT_EQ(zivive::DescribeCharacter(U'\t'), "a tab");
    EXPECT_EQ(zivive::DescribeCharacter(U'\r'), "a line break");
    EXPECT_EQ(zivive::DescribeCharacter(0x07), "control character U+0007");
    EXPECT_EQ(zivive::DescribeCharacter(0x9B), "control character U+009B");
    EXPECT_EQ(zivive::DescribeCharacter(0x202E), "invisible character U+202E");
    // A visible character is shown itself after its number, which has at least four hex digits:
    // 0x105 becomes U+0105.
    EXPECT_EQ(zivive::DescribeCharacter(0x105), "U+0105 '\xc4\x85'");
    EXPECT_EQ(zivive::DescribeCharacter(0x1F600), "U+1F600 '\xf0\x9f\x98\x80'");
}

TEST(PrintableText, EscapesBytes) {
    // The backslash is doubled so that it cannot be mistaken for the start of an escape; quotes
    // stay as they are.
    EXPECT_EQ(zivive::EscapedBytes("AT\"a\\b\"\r\n\t\0\x7f\xe9"s), R"(AT"a\\b"\r\n\t\x00\x7F\xE9)");
}

} // namespace
