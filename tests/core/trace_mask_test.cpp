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

// All of `pieces` through one mask, then the stream's end.
std::string Shown(const std::vector<std::string>& pieces, const std::string& secret) {
    TraceMask mask;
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
};

void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.name;
}

class MaskedTrace : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskedTrace, ShowsTheBytesWithThePasswordHidden) {
    const MaskCase& c = GetParam();
    EXPECT_EQ(Shown({c.bytes}, c.secret), c.shown);
}

// Every cut of the stream into two pieces, and byte by byte, shows the same.
TEST_P(MaskedTrace, ShowsTheSameWhereverTheLineCutsIt) {
    const MaskCase& c = GetParam();
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
        EXPECT_EQ(Shown({c.bytes.substr(0, cut), c.bytes.substr(cut)}, c.secret), c.shown)
            << "cut after byte " << cut;
    }
    std::vector<std::string> bytes;
    for (const char byte : c.bytes) {
        bytes.emplace_back(1, byte);
    }
    EXPECT_EQ(Shown(bytes, c.secret), c.shown);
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
        MaskCase{"PasswordTwiceOnALine", Secret, Secret + Secret + "x", "******x"},
        MaskCase{"OverlappingStartsReleasedOneByOne", "aab", "aaab-aaaab", "a***-aa***"},
        MaskCase{"StartOfThePasswordThatTurnsOutOtherwise", Secret, "Pa55-Secret-0xC0FFEx",
                 "Pa55-Secret-0xC0FFEx"},
        MaskCase{"PasswordCutShortAtTheStreamsEnd", Secret, "\r\nPa55-Secret-0xC0", R"(\r\n***)"},
        MaskCase{"ShortPasswordEverywhere", "OK", "\r\nOK\r\nOKAY", R"(\r\n***\r\n***AY)"}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// Noise with the password in it at random places, cut at random: the
// password never shows, and every other byte does. (The password has no
// beginning that is also its end, so noise cannot start a match early.)
TEST(TraceMask, NeverShowsThePasswordInNoise) {
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        std::string expected;
        const int parts = 1 + int(random() % 6);
        for (int part = 0; part < parts; ++part) {
            std::string noise(random() % 12, '\0');
            for (char& c : noise) {
                c = static_cast<char>(byte(random));
            }
            // Now and then noise that ends like a start of the password.
            if (random() % 2 == 0) {
                noise += Secret.substr(0, random() % Secret.size());
                noise += static_cast<char>('!' + random() % 10);
            }
            bytes += noise + Secret;
            expected += zivive::ShownBytes(noise) + "***";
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

// The run tells the link the password before its command goes out, and
// only the password.
class TracedBench : public zivive::testing::Bench {
  public:
    std::vector<std::string> Told;
    std::size_t SendsWhenTold = 0;
    void HideInTrace(std::string_view secret) override {
        Told.emplace_back(secret);
        SendsWhenTold = Sends.size();
    }
};

TEST(TraceMask, RunTellsTheLinkThePasswordBeforeSendingIt) {
    TracedBench bench;
    bench.View.Values[0] = "internet";
    bench.View.Values[1] = "web";
    bench.View.Values[2] = Secret;
    bench.Press();
    bench.AdvanceTo(5000);
    ASSERT_EQ(bench.View.Caption, zivive::StatusUpdated);
    ASSERT_EQ(bench.Told, std::vector<std::string>{Secret});
    EXPECT_EQ(bench.SendsWhenTold, 2U); // after the server and the user name, before the password
}

} // namespace
