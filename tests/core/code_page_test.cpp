/*
 * Checks the conversions between Windows-1252 bytes and Unicode from both ends: single characters
 * by exhaustive loops, whole strings by tables of cases, and the wording given for a character
 * that cannot be sent. Decoding accepts any byte, while encoding refuses what has no printable
 * byte, so the tests expect a round trip only where encoding succeeds. The undefined-byte table is
 * shared by the loops, which either skip those bytes or expect them to be refused. A platform
 * converter, Windows' own or iconv, gives an independent answer for the defined bytes.
 */
#include "CodePage.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>

using namespace std::string_literals;
using zivive::CodePageToUtf8;
using zivive::FromCodePageByte;
using zivive::HasCodePageByte;
using zivive::ToCodePageByte;
using zivive::Utf8ToCodePage;

namespace {

// The five bytes to which Windows-1252 gives no character. Decoding turns each into the code point
// of the same number, as 0x81 into U+0081, but that code point does not encode back.
constexpr unsigned char kUndefined[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};

bool IsUndefined(unsigned b) {
    for (const unsigned char u : kUndefined) {
        if (u == b) {
            return true;
        }
    }
    return false;
}

// The whole of 0x80..0x9F, where Windows-1252 differs from Latin-1.
TEST(CodePage, HighControlRangeBothWays) {
    // Holds 27 entries, the 32 bytes of the range less the five undefined ones. The lookup below
    // uses at(), which throws on a missing key, so a gap in this table fails the test instead of
    // passing unnoticed.
    const std::map<unsigned, char32_t> expected = {
        {0x80, U'€'}, {0x82, U'‚'}, {0x83, U'ƒ'}, {0x84, U'„'}, {0x85, U'…'}, {0x86, U'†'},
        {0x87, U'‡'}, {0x88, U'ˆ'}, {0x89, U'‰'}, {0x8A, U'Š'}, {0x8B, U'‹'}, {0x8C, U'Œ'},
        {0x8E, U'Ž'}, {0x91, U'‘'}, {0x92, U'’'}, {0x93, U'“'}, {0x94, U'”'}, {0x95, U'•'},
        {0x96, U'–'}, {0x97, U'—'}, {0x98, U'˜'}, {0x99, U'™'}, {0x9A, U'š'}, {0x9B, U'›'},
        {0x9C, U'œ'}, {0x9E, U'ž'}, {0x9F, U'Ÿ'},
    };
    for (unsigned b = 0x80; b <= 0x9F; ++b) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << b);
        const char byte = static_cast<char>(b);
        if (IsUndefined(b)) {
            // The two directions differ on purpose here: the byte reads as a C1 control character,
            // yet that character has no byte to be sent as.
            EXPECT_EQ(FromCodePageByte(byte), char32_t(b));
            EXPECT_FALSE(ToCodePageByte(char32_t(b)));
        } else {
            EXPECT_EQ(FromCodePageByte(byte), expected.at(b));
            EXPECT_EQ(ToCodePageByte(expected.at(b)), byte);
        }
    }
}

// Every code point: exactly the 218 printable bytes have a character, each
// character maps back to its own byte, and nothing else has a byte.
TEST(CodePage, ExactlyThePrintableBytesHaveCharacters) {
    int withByte = 0;
    // The loop takes in the surrogate range as well, so those values must also be refused. The
    // checks inside are ASSERTs, which end the test at the first mismatch rather than reporting up
    // to a million of them.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const std::optional<char> b = ToCodePageByte(c);
        ASSERT_EQ(HasCodePageByte(c), b.has_value()) << "U+" << std::hex << unsigned(c);
        if (b) {
            ++withByte;
            // This also rules out two characters sharing a byte, since one byte decodes to one
            // character only. The count of characters is therefore a count of distinct bytes.
            ASSERT_EQ(FromCodePageByte(*b), c) << "U+" << std::hex << unsigned(c);
        }
    }
    // All 256 bytes, less the 32 controls below 0x20, less 0x7F, less the five undefined ones:
    // 218.
    EXPECT_EQ(withByte, 256 - 32 - 1 - 5);
    // The count alone would not show which bytes are covered, so this goes through them from the
    // byte side. For example, 0x81 decodes to U+0081, which has no byte, and so counts as not
    // printable.
    for (unsigned b = 0; b <= 0xFF; ++b) {
        const bool printable = b >= 0x20 && b != 0x7F && !IsUndefined(b);
        EXPECT_EQ(HasCodePageByte(FromCodePageByte(static_cast<char>(b))), printable)
            << "byte 0x" << std::hex << b;
    }
}

#ifdef _WIN32
// Windows' own code page 1252 as a second opinion on every defined byte.
TEST(CodePage, AgreesWithWindows) {
    for (unsigned b = 0x20; b <= 0xFF; ++b) {
        if (b == 0x7F || IsUndefined(b)) {
            continue;
        }
        const char in = static_cast<char>(b);
        wchar_t out[2] = {};
        // The result is the number of wide characters written; exactly one is required, so out[0]
        // holds the whole character.
        ASSERT_EQ(MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, &in, 1, out, 2), 1);
        EXPECT_EQ(FromCodePageByte(in), char32_t(out[0])) << "byte 0x" << std::hex << b;
    }
}
#else
// The C library's own Windows-1252 converter, where there is one, as a second
// opinion on every defined byte.
TEST(CodePage, AgreesWithIconv) {
    // Naming the little-endian form fixes the byte order on any host and keeps iconv from writing
    // a byte-order mark ahead of the character.
    iconv_t cd = iconv_open("UTF-32LE", "CP1252");
    // iconv_open reports failure as -1 cast to iconv_t, not as a null pointer.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        GTEST_SKIP() << "iconv has no CP1252";
    }
    for (unsigned b = 0x20; b <= 0xFF; ++b) {
        if (b == 0x7F || IsUndefined(b)) {
            continue;
        }
        // iconv moves both pointers and lowers both counts as it converts, so they are set up
        // afresh for each byte.
        char in = static_cast<char>(b);
        unsigned char out[4] = {};
        char* inPtr = &in;
        char* outPtr = reinterpret_cast<char*>(out);
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        ASSERT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), std::size_t(-1));
        // Puts the little-endian bytes together: for 0x80 they are AC 20 00 00, giving 0x20AC, the
        // euro sign. The top byte is widened to unsigned first, because shifting it as an int
        // could reach the sign bit.
        const char32_t c = out[0] | out[1] << 8 | out[2] << 16 | std::uint32_t(out[3]) << 24;
        EXPECT_EQ(FromCodePageByte(in), c) << "byte 0x" << std::hex << b;
    }
    iconv_close(cd);
}
#endif

// The texts are std::string so that a case can hold a NUL. An empty result differs from no result:
// the empty text converts successfully to no bytes.
struct TextCase {
    const char* name;
    std::string utf8;
    std::optional<std::string> bytes; // nothing: refused
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of the struct's bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class Utf8Text : public testing::TestWithParam<TextCase> {};

// A refusal covers the whole text: "a\tb" gives nothing, not the two letters that could be sent.
// The way back is tried only for accepted text, where it must restore the same UTF-8.
TEST_P(Utf8Text, ConvertsOrIsRefused) {
    const TextCase& c = GetParam();
    EXPECT_EQ(Utf8ToCodePage(c.utf8), c.bytes);
    if (c.bytes) {
        EXPECT_EQ(CodePageToUtf8(*c.bytes), c.utf8);
    }
}

// The s suffix keeps the NUL in "a\0b", which a plain literal would cut to "a". The overlong forms
// are chosen so that only their form is wrong: E0 82 AC would decode to U+00AC and C0 AF to a
// slash, both of which have a byte. The names become part of the test names, so they must be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Text,
    testing::Values(
        TextCase{"Empty", "", ""},
        TextCase{"Ascii", "internet.apn-1 \"x\"~", "internet.apn-1 \"x\"~"},
        TextCase{"Euro", "€", "\x80"s}, TextCase{"Latin1", "Café ÿ\u00A0", "Caf\xE9 \xFF\xA0"s},
        TextCase{"HighRangeMix", "‚ƒ„…‘’“”–—™Ÿ",
                 "\x82\x83\x84\x85\x91\x92\x93\x94\x96\x97\x99\x9F"s},
        // No byte for these characters.
        TextCase{"Nul", "a\0b"s, std::nullopt}, TextCase{"Tab", "a\tb", std::nullopt},
        TextCase{"CarriageReturn", "a\r", std::nullopt},
        TextCase{"UnitSeparator", "\x1F", std::nullopt}, TextCase{"Delete", "\x7F", std::nullopt},
        TextCase{"C1Padding", "\u0080", std::nullopt},
        TextCase{"C1UndefinedSlot", "\u0081", std::nullopt},
        TextCase{"C1NextLine", "\u0085", std::nullopt}, TextCase{"C1Last", "\u009F", std::nullopt},
        TextCase{"Greek", "Ω", std::nullopt}, TextCase{"LatinExtendedA", "ā", std::nullopt},
        TextCase{"ReplacementChar", "\uFFFD", std::nullopt},
        TextCase{"ByteOrderMark", "\uFEFF", std::nullopt},
        TextCase{"Emoji", "\U0001F600", std::nullopt},
        // Not valid UTF-8.
        TextCase{"Latin1ByteAlone", "Caf\xE9"s, std::nullopt},
        TextCase{"StrayContinuation", "\x80"s, std::nullopt},
        TextCase{"OverlongSlash2", "\xC0\xAF"s, std::nullopt},
        TextCase{"OverlongNul2", "\xC1\x80"s, std::nullopt},
        TextCase{"OverlongEuro3", "\xE0\x82\xAC"s, std::nullopt},
        TextCase{"Overlong4", "\xF0\x80\x80\xAF"s, std::nullopt},
        TextCase{"SurrogateHigh", "\xED\xA0\x80"s, std::nullopt},
        TextCase{"SurrogateLow", "\xED\xBF\xBF"s, std::nullopt},
        TextCase{"AboveMax", "\xF4\x90\x80\x80"s, std::nullopt},
        TextCase{"LeadF5", "\xF5\x80\x80\x80"s, std::nullopt},
        TextCase{"LeadFF", "\xFF"s, std::nullopt},
        TextCase{"TruncatedAtEnd", "a\xE2\x82"s, std::nullopt},
        TextCase{"TruncatedBeforeAscii", "\xE2\x82z"s, std::nullopt},
        TextCase{"TwoByteCut", "\xC3"s, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes that have no character going in still read as one coming out.
TEST(CodePage, EveryByteReadsAsText) {
    EXPECT_EQ(CodePageToUtf8("\x80\x81\x8D\x8F\x90\x9D\xFF"s), "€\u0081\u008D\u008F\u0090\u009Dÿ");
    // Both sides need the s suffix, or the comparison would stop at the NUL and never reach 0x1F
    // and 0x7F.
    EXPECT_EQ(CodePageToUtf8("a\0\x1F\x7F"s), "a\0\x1F\x7F"s);
}

// Every byte's character fits in MaxUtf8BytesPerByte bytes of UTF-8, and one
// takes all of them: the bound a reader of UTF-8 text for a value sizes by.
TEST(CodePage, MostUtf8BytesOfACharacter) {
    // The euro sign, for one, takes three bytes (E2 82 AC), while é takes two. Equality is tested,
    // so a constant that is too large fails just as one that is too small.
    std::size_t most = 0;
    for (unsigned b = 0x20; b <= 0xFF; ++b) {
        if (b != 0x7F && !IsUndefined(b)) {
            most = std::max(most, CodePageToUtf8(std::string(1, static_cast<char>(b))).size());
        }
    }
    EXPECT_EQ(most, zivive::MaxUtf8BytesPerByte);
}

// The same character with the two messages expected for it; they differ only where naming the
// character would show part of a password.
struct UnsendableCase {
    const char* name;
    char32_t c;
    std::string shown;  // as for the APN server
    std::string secret; // as for the password
};

void PrintTo(const UnsendableCase& c, std::ostream* os) {
    *os << c.name;
}

class Unsendable : public testing::TestWithParam<UnsendableCase> {};

// Each character is named with the reason it cannot go out; a visible one
// of a password is not named.
TEST_P(Unsendable, NamesTheCharacterAndWhy) {
    const UnsendableCase& c = GetParam();
    // The message is only meaningful for a character without a byte, so a case that breaks this
    // stops before the wording is compared.
    ASSERT_FALSE(HasCodePageByte(c.c));
    EXPECT_EQ(zivive::UnsendableCharacter(c.c), c.shown);
    EXPECT_EQ(zivive::UnsendableCharacter(c.c, true), c.secret);
}

// This ending and the next follow the character's name and so begin with a comma; the two strings
// after them are complete messages.
const std::string kControl = ", which cannot be sent: no value may hold a control character";
const std::string kNotInCodePage =
    ", which cannot be sent: it is not in the device's code page, Windows-1252";
const std::string kCarriageReturn =
    "a carriage return (CR), which cannot be sent: it ends the command on the line";
const std::string kSecretVisible =
    "a character that cannot be sent: it is not in the device's code page, Windows-1252 "
    "(which one is not shown, as no part of a password is)";

// Control and invisible characters are named even for a password; only the last two cases, which
// are visible, switch to the general message. The quoted character is in UTF-8: C4 85 is U+0105.
// Code points are written with at least four hex digits, so 0x85 appears as U+0085 and 0x1F600 as
// U+1F600.
INSTANTIATE_TEST_SUITE_P(
    Characters, Unsendable,
    testing::Values(UnsendableCase{"CarriageReturn", U'\r', kCarriageReturn, kCarriageReturn},
                    UnsendableCase{"LineFeed", U'\n', "a line feed (LF)" + kControl,
                                   "a line feed (LF)" + kControl},
                    UnsendableCase{"Nul", U'\0', "a NUL character (U+0000)" + kControl,
                                   "a NUL character (U+0000)" + kControl},
                    UnsendableCase{"Tab", U'\t', "a tab" + kControl, "a tab" + kControl},
                    UnsendableCase{"Escape", 0x1B, "control character U+001B" + kControl,
                                   "control character U+001B" + kControl},
                    UnsendableCase{"Delete", 0x7F, "control character U+007F" + kControl,
                                   "control character U+007F" + kControl},
                    UnsendableCase{"C1NextLine", 0x85, "control character U+0085" + kControl,
                                   "control character U+0085" + kControl},
                    UnsendableCase{"ByteOrderMark", 0xFEFF,
                                   "a byte-order mark (U+FEFF)" + kNotInCodePage,
                                   "a byte-order mark (U+FEFF)" + kNotInCodePage},
                    UnsendableCase{"ZeroWidthSpace", 0x200B,
                                   "invisible character U+200B" + kNotInCodePage,
                                   "invisible character U+200B" + kNotInCodePage},
                    UnsendableCase{"LatinExtendedA", 0x105, "U+0105 '\xC4\x85'" + kNotInCodePage,
                                   kSecretVisible},
                    UnsendableCase{"Emoji", 0x1F600, "U+1F600 '\xF0\x9F\x98\x80'" + kNotInCodePage,
                                   kSecretVisible}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
