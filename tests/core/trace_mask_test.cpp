// The trace's view of the line: bytes shown readable, the password hidden by
// its command and by its value, however the line cuts the stream into pieces.

#include "RunHarness.h"
#include "TraceMask.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;
using zivive::TraceMask;

namespace {

const std::string Secret = "Pa55-Secret-0xC0FFEE";

// How the trace shows NULs and tabs, written out.
std::string EscapedBytesOf(const std::string& noise) {
    std::string shown;
    for (const char byte : noise) {
        shown += byte == '\0' ? R"(\x00)" : byte == '\t' ? R"(\t)" : byte == ' ' ? " " : "?";
    }
    return shown;
}

using Side = TraceMask::Side;

// All of `pieces` through one mask, then the stream's end.
std::string Shown(const std::vector<std::string>& pieces, const std::string& secret,
                  Side side = Side::Sent) {
    TraceMask mask(side);
    mask.SetSecret(secret);
    std::string shown;
    for (const std::string& piece : pieces) {
        shown += mask.Feed(piece);
    }
    return shown + mask.Finish();
}

struct MaskCase {
    const char* name;
    std::string secret; // empty: the password is not known to the mask
    std::string bytes;
    std::string shown;
    Side side = Side::Sent;
};

void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.name;
}

class MaskedTrace : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskedTrace, ShowsTheBytesWithThePasswordHidden) {
    const MaskCase& c = GetParam();
    EXPECT_EQ(Shown({c.bytes}, c.secret, c.side), c.shown);
}

// Every cut of the stream into two pieces, and byte by byte, shows the same.
TEST_P(MaskedTrace, ShowsTheSameWhereverTheLineCutsIt) {
    const MaskCase& c = GetParam();
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
        EXPECT_EQ(Shown({c.bytes.substr(0, cut), c.bytes.substr(cut)}, c.secret, c.side), c.shown)
            << "cut after byte " << cut;
    }
    std::vector<std::string> bytes;
    for (const char byte : c.bytes) {
        bytes.emplace_back(1, byte);
    }
    EXPECT_EQ(Shown(bytes, c.secret, c.side), c.shown);
}

const std::string Echo = "AT%UDL02=\"" + Secret + "\"\r";

INSTANTIATE_TEST_SUITE_P(
    TraceMask, MaskedTrace,
    testing::Values(
        MaskCase{"OtherCommandsAsTheyAre", Secret, "AT%UDL00=\"internet\"\rAT%UDL01=\"web\"\r",
                 R"(AT%UDL00="internet"\rAT%UDL01="web"\r)"},
        MaskCase{"ControlAndCodePageBytesEscaped", "", "\r\n\t\\\x01\xE9\x7F OK",
                 R"(\r\n\t\\\x01\xE9\x7F OK)"},
        MaskCase{"PasswordCommandByItsPrefix", Secret, Echo, R"(AT%UDL02=***\r)"},
        MaskCase{"PasswordCommandWithoutKnowingThePassword", "", Echo, R"(AT%UDL02=***\r)"},
        MaskCase{"LowerCaseEchoOfThePrefix", "", "at%udl02=\"hush\"\r", R"(at%udl02=***\r)"},
        MaskCase{"PrefixAfterOtherTextOnTheLine", "", "\x05xAT%UDL02=\"hush\"\r",
                 R"(\x05xAT%UDL02=***\r)"},
        MaskCase{"HidingEndsAtTheLineEnd", Secret, Echo + "\r\nOK\r\n",
                 R"(AT%UDL02=***\r\r\nOK\r\n)"},
        MaskCase{"PasswordWithAQuoteAndNoCrHiddenToTheLf", "", "AT%UDL02=\"a\"b\"\nOK",
                 R"(AT%UDL02=***\nOK)"},
        MaskCase{"EchoWithADamagedPrefix", Secret, "AT%UDX02=\"" + Secret + "\"\r\r\nOK\r\n",
                 R"(AT%UDX02="***"\r\r\nOK\r\n)"},
        MaskCase{"PasswordInTheDevicesOwnText", Secret, "\r\n+CME ERROR: " + Secret + "!\r\n",
                 R"(\r\n+CME ERROR: ***!\r\n)"},
        MaskCase{"PasswordInCapitals", Secret, "\r\n+CME ERROR: PA55-SECRET-0XC0FFEE\r\n",
                 R"(\r\n+CME ERROR: ***\r\n)", Side::Received},
        MaskCase{"PasswordCommandEchoedInSmallLetters", Secret,
                 "\r\nat%udl02=\"pa55-secret-0xc0ffee\"\r\n", R"(\r\nat%udl02=***\r\n)",
                 Side::Received},
        MaskCase{"PasswordTwiceOnALine", Secret, Secret + Secret + "x", "******x"},
        MaskCase{"OverlappingStartsReleasedOneByOne", "aab", "aaab-aaaab", "a***-aa***"},
        MaskCase{"StartOfThePasswordThatTurnsOutOtherwise", Secret, "Pa55-Secret-0xC0FFEx",
                 "Pa55-Secret-0xC0FFEx"},
        MaskCase{"PasswordCutShortAtTheStreamsEnd", Secret, "\r\nPa55-Secret-0xC0", R"(\r\n***)"},
        // A password of one or two bytes would show in the gaps it left:
        // what is sent is hidden by the command rule alone, and of what the
        // device sends only the line ends show.
        MaskCase{"ShortPasswordOnlyByItsCommandInWhatIsSent", "ok",
                 "AT%UDL00=\"ok.net\"\rAT%UDL02=\"ok\"\r", R"(AT%UDL00="ok.net"\rAT%UDL02=***\r)"},
        MaskCase{"ShortPasswordHidesTheDevicesWords", "OK", "\r\nOK\r\n\r\n+CME ERROR: OKAY",
                 R"(\r\n***\r\n\r\n***)", Side::Received},
        // Line noise (NUL, space, tab) that the device puts between the
        // password's bytes does not show it; noise around it shows.
        MaskCase{"PasswordWithANulInside", Secret, "\r\n+CME ERROR: Pa55\0-Secret-0xC0FFEE\r\n"s,
                 R"(\r\n+CME ERROR: ***\r\n)", Side::Received},
        MaskCase{"PasswordWithTabsAndSpacesInside", Secret,
                 "\r\n+CME ERROR: Pa55\t-Sec ret-0x \t C0FFEE!\r\n", R"(\r\n+CME ERROR: ***!\r\n)",
                 Side::Received},
        MaskCase{"NoiseBetweenEveryByteInCapitals", Secret,
                 "P\0A\t5 5\0-\0S\0E\0C\0R\0E\0T\0-\t0\tX\tC\t0\tF F E E"s, "***", Side::Received},
        MaskCase{"NoiseAroundThePasswordShows", Secret, "\0 "s + Secret + "\t\0"s,
                 R"(\x00 ***\t\x00)", Side::Received},
        MaskCase{"NoiseInsideAStartThatTurnsOutOtherwise", Secret, "Pa55\0-Secret\t-0xC0FFEx"s,
                 R"(Pa55\x00-Secret\t-0xC0FFEx)", Side::Received},
        MaskCase{"NoiseInsideOverlappingStarts", "aab", "a\0a\0ab-a\ta\taab"s,
                 R"(a\x00***-a\ta\t***)", Side::Received},
        MaskCase{"PasswordWithNoiseCutShortAtTheStreamsEnd", Secret, "\r\nPa55\0-Sec\0"s,
                 R"(\r\n***)", Side::Received},
        MaskCase{"PasswordCommandWithNoiseInItsPrefix", "",
                 "AT%UDL\0"
                 "02=\"hush\"\r"s,
                 R"(AT%UDL\x0002=***\r)", Side::Received},
        MaskCase{"PasswordWithASpaceEchoedWithANul", "Pa55 Secret", "\r\nERROR Pa55\0Secret\r\n"s,
                 R"(\r\nERROR ***\r\n)", Side::Received}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// Noise with the password in it at random places, cut at random: the
// password never shows, and every other byte does. (The password has no
// beginning that is also its end, so noise cannot start a match early.) The
// noise is drawn from bytes whose shown forms are written out here.
TEST(TraceMask, NeverShowsThePasswordInNoise) {
    const std::vector<std::pair<char, std::string>> alphabet = {
        {'a', "a"},          {'P', "P"},          {'5', "5"},          {'-', "-"},
        {' ', " "},          {'\\', R"(\\)"},     {'\r', R"(\r)"},     {'\n', R"(\n)"},
        {'\t', R"(\t)"},     {'\0', R"(\x00)"},   {'\x1B', R"(\x1B)"}, {'\x7F', R"(\x7F)"},
        {'\x80', R"(\x80)"}, {'\xE9', R"(\xE9)"}, {'\xFF', R"(\xFF)"}};
    std::mt19937 random(20261215);
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        std::string expected;
        const int parts = 1 + int(random() % 6);
        for (int part = 0; part < parts; ++part) {
            for (std::size_t n = random() % 12; n > 0; --n) {
                const auto& [byte, shown] = alphabet[random() % alphabet.size()];
                bytes += byte;
                expected += shown;
            }
            // Now and then noise that ends like a start of the password.
            if (random() % 2 == 0) {
                const std::string start = Secret.substr(0, random() % Secret.size()) + "!";
                bytes += start;
                expected += start;
            }
            bytes += Secret;
            expected += "***";
        }
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t size = 1 + random() % 7;
            pieces.push_back(bytes.substr(at, size));
            at += size;
        }
        const std::string shown = Shown(pieces, Secret);
        ASSERT_EQ(shown, expected);
    }
}

// Any amount of line noise inside the password hides it just the same, and
// is shown where it turns out to be no part of it: what is held back for it
// stays within the room kept for it. (A start of the password held back
// that long may be hidden before the rest tells: never shown.)
TEST(TraceMask, LongNoiseInsideThePassword) {
    const std::string noise = std::string(1000, '\0') + std::string(1000, '\t');
    for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(4096)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const auto shown = [piece](const std::string& bytes) {
            std::vector<std::string> pieces;
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                pieces.push_back(bytes.substr(at, piece));
            }
            return Shown(pieces, Secret, Side::Received);
        };
        EXPECT_EQ(shown("\r\n+CME ERROR: Pa55-" + noise + "Secret-0xC0FFEE!\r\n"),
                  R"(\r\n+CME ERROR: ***!\r\n)");
        EXPECT_EQ(shown("\r\n" + noise + "Pa55-Secret-0x" + noise + "C0FFEE" + noise + "!"),
                  std::string(R"(\r\n)") + EscapedBytesOf(noise) + "***" + EscapedBytesOf(noise) +
                      "!");
        // A start that turns out otherwise: none of it shows, some of the
        // noise after it may, and what broke it off does.
        std::string otherwise = shown("Pa55-Secret" + noise + "-0xC0FFEx");
        ASSERT_TRUE(otherwise.starts_with("***")) << otherwise;
        ASSERT_TRUE(otherwise.ends_with("-0xC0FFEx")) << otherwise;
        otherwise = otherwise.substr(3, otherwise.size() - 3 - 9);
        for (std::size_t at = 0; at < otherwise.size(); at += 2) {
            ASSERT_EQ(otherwise.substr(at, 2), R"(\t)") << otherwise;
        }
    }
}

// A new secret hides what was held back as a possible start of the old one.
TEST(TraceMask, AnotherSecretHidesWhatWasHeldBack) {
    TraceMask mask;
    mask.SetSecret(Secret);
    std::string shown = mask.Feed("OK Pa55-Se");
    mask.SetSecret("other");
    shown += mask.Feed("cret");
    shown += mask.Finish();
    EXPECT_EQ(shown, "OK ***cret");
}

// The same secret again (the run tells it at the start and before the
// password goes out) keeps what was held back: a password split by it is
// still found whole.
TEST(TraceMask, TheSameSecretAgainKeepsWhatWasHeldBack) {
    TraceMask mask(Side::Received);
    mask.SetSecret(Secret);
    std::string shown = mask.Feed("OK Pa55-Se");
    mask.SetSecret(Secret);
    shown += mask.Feed("cret-0xC0FFEE!");
    shown += mask.Finish();
    EXPECT_EQ(shown, "OK ***!");
}

// A command cut short hides up to the stream's end, and no further.
TEST(TraceMask, FinishEndsTheHidingOfAPasswordCommand) {
    TraceMask mask(Side::Received);
    std::string shown = mask.Feed("AT%UDL02=\"Pa55");
    shown += mask.Finish();
    shown += mask.Feed("OK\r\n");
    EXPECT_EQ(shown, R"(AT%UDL02=***OK\r\n)");
}

// The run tells the link the password when it starts (the device may repeat
// it at any step) and again just before its command goes out, and only the
// password.
class TracedBench : public zivive::testing::Bench {
  public:
    std::vector<std::string> Told;
    std::vector<std::size_t> SendsWhenTold;
    void HideInTrace(std::string_view secret) override {
        Told.emplace_back(secret);
        SendsWhenTold.push_back(Sends.size());
    }
};

TEST(TraceMask, RunTellsTheLinkThePasswordBeforeAnythingIsSent) {
    TracedBench bench;
    bench.View.Values[0] = "internet";
    bench.View.Values[1] = "web";
    bench.View.Values[2] = Secret;
    bench.Press();
    bench.AdvanceTo(5000);
    ASSERT_EQ(bench.View.Caption, zivive::StatusUpdated);
    EXPECT_EQ(bench.Told, (std::vector<std::string>{Secret, Secret}));
    // At the press, then after the server and the user name, before the password.
    EXPECT_EQ(bench.SendsWhenTold, (std::vector<std::size_t>{0, 2}));
}

} // namespace
