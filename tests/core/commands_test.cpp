/*
 * Checks the bytes sent to the device, the reading of what it sends back, and the clearing of
 * strings that held a password. The table tests pass a struct of input and expected result to one
 * test body, and the fixtures hold nothing, so no state passes from case to case. A reader is fed
 * one byte at a time; then TakeTrailingOk may count an OK that has no line end yet, and Next hands
 * out the codes in order. Bytes fed after that can still take such an OK back, which
 * TakeWithdrawal reports once.
 */
#include "Answers.h"
#include "Commands.h"
#include "Wipe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;
using zivive::BuildCommand;

namespace {

struct CommandCase {
    const char* name;
    int step;
    std::string value;
    std::string expected;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandBytes : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandBytes, AreFixedTextQuotedValueAndCr) {
    const CommandCase& c = GetParam();
    const std::string line = BuildCommand(c.step, c.value);
    EXPECT_EQ(line, c.expected);
    // Nine bytes of command name and equals sign, two quotes and the CR make 12, so the 8 bytes of
    // "internet" give a line of 20. A value byte that was escaped or dropped would break the sum.
    EXPECT_EQ(line.size(), c.value.size() + 12);
}

// The number in the text is one less than the step: step 3 writes AT%UDL02. Values with a NUL need
// the s suffix, because a plain literal turned into a std::string ends at its first NUL.
INSTANTIATE_TEST_SUITE_P(
    Steps, CommandBytes,
    testing::Values(CommandCase{"ServerName", 1, "internet", "AT%UDL00=\"internet\"\r"},
                    CommandCase{"EmptyUserName", 2, "", "AT%UDL01=\"\"\r"},
                    CommandCase{"Password", 3, "tulipbed", "AT%UDL02=\"tulipbed\"\r"},
                    CommandCase{"QuoteSentUnchanged", 3, "a\"b", "AT%UDL02=\"a\"b\"\r"},
                    CommandCase{"SpacesNotTrimmed", 1, " web ", "AT%UDL00=\" web \"\r"},
                    CommandCase{"EightBitBytes", 2, "\x80\xE9\xFF"s,
                                "AT%UDL01=\"\x80\xE9\xFF\"\r"s},
                    CommandCase{"NulByteKept", 1, "a\0b"s, "AT%UDL00=\"a\0b\"\r"s}),
    [](const auto& info) { return std::string(info.param.name); });

// The longest value of every step fills a command to the most the line takes.
TEST(CommandBytesLimit, LongestValueFillsACommand) {
    for (int step = zivive::FirstCommandStep; step <= zivive::LastCommandStep; ++step) {
        // 12 fixed bytes around 4084 value bytes make 4096. A change to the length of the fixed
        // text must therefore change the limits with it, or this fails.
        EXPECT_EQ(BuildCommand(step, std::string(zivive::MaxValueBytes, 'x')).size(),
                  zivive::MaxCommandBytes)
            << "step " << step;
    }
    EXPECT_EQ(zivive::MaxValueBytes, 4084u);
}

// What the device sent, and the result codes read from it in order, each
// written as its verdict ('+' accepts, '-' refuses) and its line.
struct ReplyCase {
    const char* name;
    std::string received;
    std::vector<std::string> codes;
    std::string other = {}; // the text that was no answer, if any
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class Answers : public testing::TestWithParam<ReplyCase> {};

// The text is read as a tick sees it: all that has arrived, with an "OK" whose
// line end is still on the way counted too.
TEST_P(Answers, AreResultCodesOnLinesOfTheirOwn) {
    const ReplyCase& c = GetParam();
    zivive::AnswerReader reader;
    for (const char byte : c.received) {
        reader.Feed(byte);
    }
    // Must come after the last byte and before Next: in "\r\nOK" no line end has closed the line,
    // and this call is what makes its OK count.
    reader.TakeTrailingOk();
    std::vector<std::string> codes;
    while (auto code = reader.Next()) {
        codes.push_back((code->Ok ? "+" : "-") + code->Line);
    }
    EXPECT_EQ(codes, c.codes);
    // Only the latest such line is kept: "O\r\nK\r\n" leaves K, not O. An unfinished line shows up
    // as well, as the lone O of HalfAnOk does.
    EXPECT_EQ(reader.OtherText().Bytes, c.other);
}

// The echo of a command whose value contains OK, so a reader that looked for OK anywhere in the
// text would take the echo for an answer.
const std::string kBook = "AT%UDL02=\"BOOK\"\r";

// An echo is known by its beginning: with the first byte lost, T%UDL02="BOOK" becomes other text,
// and the ERROR after it still counts. Noise is ignored only at the ends of a line, so a NUL
// between O and K spoils the answer.
INSTANTIATE_TEST_SUITE_P(
    Replies, Answers,
    testing::Values(
        ReplyCase{"CrLfOk", "\r\nOK\r\n", {"+OK"}}, ReplyCase{"OkCr", "OK\r", {"+OK"}},
        ReplyCase{"LfOkLf", "\nOK\n", {"+OK"}},
        ReplyCase{"OkLineEndStillOnItsWay", "\r\nOK", {"+OK"}},
        ReplyCase{"OkAloneAtTheStart", "OK", {"+OK"}}, ReplyCase{"HalfAnOk", "\r\nO", {}, "O"},
        ReplyCase{"Silence", "", {}}, ReplyCase{"Error", "\r\nERROR\r\n", {"-ERROR"}},
        ReplyCase{"CmeError", "\r\n+CME ERROR: 3\r\n", {"-+CME ERROR: 3"}},
        ReplyCase{"CmeErrorHoldingOk",
                  "\r\n+CME ERROR: TOKEN INVALID\r\n",
                  {"-+CME ERROR: TOKEN INVALID"}},
        ReplyCase{"CmsError", "\r\n+CMS ERROR: 500\r\n", {"-+CMS ERROR: 500"}},
        ReplyCase{"Okay", "\r\nOKAY\r\n", {}, "OKAY"},
        ReplyCase{"Book", "\r\nBOOK\r\n", {}, "BOOK"},
        ReplyCase{"OkInsideOtherText", "xxOKxx\r\n", {}, "xxOKxx"},
        ReplyCase{"LowerCase", "\r\nok\r\n", {}, "ok"},
        // Line noise around a result code does not count; other text beside it does.
        ReplyCase{"SpaceAfterOk", "\r\nOK \r\n", {"+OK"}},
        ReplyCase{"NulBeforeOk", "\r\n\0OK\r\n"s, {"+OK"}},
        ReplyCase{"TabsNulsAndSpacesAround", "\t \0OK\0 \t\r\n"s, {"+OK"}},
        ReplyCase{"NoiseAfterAnOkStillArriving", "\r\nOK \0"s, {"+OK"}},
        ReplyCase{"NoiseAroundARefusal", "\r\n \0+CME ERROR: 3\t\r\n"s, {"-+CME ERROR: 3"}},
        ReplyCase{"NulInsideTheOk", "\r\nO\0K\r\n"s, {}, "O\0K"s},
        ReplyCase{"OtherTextAfterTheOk", "\r\nOK x\r\n", {}, "OK x"},
        ReplyCase{"OnlyNoise", "\r\n\0 \t\r\n"s, {}},
        ReplyCase{"SplitByLineEnd", "O\r\nK\r\n", {}, "K"}, ReplyCase{"EchoAlone", kBook, {}},
        ReplyCase{"EchoHoldingOkThenError", kBook + "\r\nERROR\r\n", {"-ERROR"}},
        ReplyCase{"EchoHoldingOkThenOk", kBook + "\r\nOK\r\n", {"+OK"}},
        ReplyCase{"EchoStillArriving", "AT%UDL02=\"BOOK", {}},
        ReplyCase{
            "EchoFirstByteLost", "T%UDL02=\"BOOK\"\r\r\nERROR\r\n", {"-ERROR"}, "T%UDL02=\"BOOK\""},
        ReplyCase{"EchoTailAfterAResend", "OK\"\r\r\nERROR\r\n", {"-ERROR"}, "OK\""},
        ReplyCase{"TwoAnswersInOrder", "\r\nERROR\r\n\r\nOK\r\n", {"-ERROR", "+OK"}},
        ReplyCase{"GreetingThenOk", "\r\nRDY\r\n\r\nOK\r\n", {"+OK"}, "RDY"}),
    [](const auto& info) { return std::string(info.param.name); });

// An OK taken at a tick before its line end, and what comes after it on its
// line: its line end or noise let it stand; anything else withdraws it, once.
struct WithdrawalCase {
    const char* name;
    std::string atTheTick;
    std::string later;
    bool withdrawn;
    std::string line = {};  // the withdrawn line as far as it came
    std::string other = {}; // text that is no answer, on a line of its own
};

void PrintTo(const WithdrawalCase& c, std::ostream* os) {
    *os << c.name;
}

class TakenOk : public testing::TestWithParam<WithdrawalCase> {};

// Plays a tick that falls in the middle of a line: the OK is taken and handed out first, and only
// then do the later bytes arrive.
TEST_P(TakenOk, StandsUnlessItsLineGoesOn) {
    const WithdrawalCase& c = GetParam();
    zivive::AnswerReader reader;
    for (const char byte : c.atTheTick) {
        reader.Feed(byte);
    }
    ASSERT_TRUE(reader.TakeTrailingOk());
    const auto ok = reader.Next();
    ASSERT_TRUE(ok);
    // Provisional marks an OK handed out before its line end, the kind that can still be
    // withdrawn.
    EXPECT_TRUE(ok->Ok && ok->Provisional);
    for (const char byte : c.later) {
        reader.Feed(byte);
    }
    EXPECT_EQ(reader.TakeWithdrawal(), c.withdrawn);
    EXPECT_FALSE(reader.TakeWithdrawal()) << "said once";
    if (c.withdrawn) {
        EXPECT_EQ(reader.WithdrawnLine().Bytes, c.line);
    }
    EXPECT_FALSE(reader.Next()) << "the line end does not make it count again";
    EXPECT_EQ(reader.OtherText().Bytes, c.other) << "the taken line is never other text";
}

// OK followed by "AY, AND" is withdrawn before any line end comes. Noise after the OK stays in the
// withdrawn text, while the NUL in front of it is dropped. Once a line end has come, OKAY is a new
// line and the earlier OK stands.
INSTANTIATE_TEST_SUITE_P(
    Lines, TakenOk,
    testing::Values(WithdrawalCase{"LineEndComes", "\r\nOK", "\r\n", false},
                    WithdrawalCase{"NoiseThenLineEnd", "\r\nOK", " \0\t\r\n"s, false},
                    WithdrawalCase{"NothingMoreYet", "\r\nOK", "", false},
                    WithdrawalCase{"GoesOnAsOkay", "\r\nOK", "AY\r\n", true, "OKAY"},
                    WithdrawalCase{"GoesOnAfterNoise", "\r\n\0OK "s, "\0x"s, true, "OK \0x"s},
                    WithdrawalCase{"StillGoingOn", "\r\nOK", "AY, AND", true, "OKAY, AND"},
                    WithdrawalCase{"NextLineIsItsOwn", "\r\nOK", "\r\nOKAY\r\n", false, "",
                                   "OKAY"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Answers, AnOkTakenBeforeItsLineEndCountsOnce) {
    zivive::AnswerReader reader;
    for (const char byte : std::string("\r\nOK")) {
        reader.Feed(byte);
    }
    reader.TakeTrailingOk();
    reader.TakeTrailingOk(); // the next tick, its line end still not here
    ASSERT_TRUE(reader.Next());
    EXPECT_FALSE(reader.Next());
    // The first line end only closes the line already counted; the OK after the second one is new.
    for (const char byte : std::string("\r\n\r\nOK\r\n")) {
        reader.Feed(byte);
    }
    ASSERT_TRUE(reader.Next()) << "the next line's OK is an answer of its own";
    EXPECT_FALSE(reader.Next());
}

TEST(Answers, ALongLineIsNoAnswerAndIsKeptShort) {
    zivive::AnswerReader reader;
    const std::string line = "+CME ERROR: " + std::string(5000, 'x');
    for (const char byte : line + "\r\n") {
        reader.Feed(byte);
    }
    const auto code = reader.Next();
    ASSERT_TRUE(code);
    EXPECT_FALSE(code->Ok);
    // The line has 12 + 5000 = 5012 bytes. It still counts as a refusal; only its text is cut, and
    // Cut says so.
    EXPECT_EQ(code->Line.size(), zivive::AnswerReader::MaxLine);
    EXPECT_TRUE(code->Cut);
}

TEST(Answers, DeviceTextIsShownPrintableAndShort) {
    EXPECT_EQ(zivive::ShowableDeviceText("+CME ERROR: 3"), "+CME ERROR: 3");
    EXPECT_EQ(zivive::ShowableDeviceText("a\x01\x7F\x81z"), "a???z");
    // High bytes are read as Windows-1252 and written as UTF-8: E9 becomes C3 A9, and 80 becomes
    // the three bytes of the euro sign.
    EXPECT_EQ(zivive::ShowableDeviceText("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
    // The limit of 10 counts the text alone; the dots come on top, which makes 13 characters.
    EXPECT_EQ(zivive::ShowableDeviceText(std::string(100, 'x'), 10), std::string(10, 'x') + "...");
}

TEST(Wipe, OverwritesTheWholeBufferAndKeepsIt) {
    // The later cut to 10 bytes keeps just AT%UDL02=" in the string, so the password lies past the
    // size, where clearing by size() would miss it.
    std::string secret = "AT%UDL02=\"a password long enough for the heap\"";
    secret.resize(10); // bytes past the size are still in the buffer
    const char* buffer = secret.data();
    const std::size_t capacity = secret.capacity();
    zivive::Wipe(secret);
    EXPECT_TRUE(secret.empty());
    // Must hold before the loop: had Wipe let the buffer go, the old pointer would lead into freed
    // memory.
    ASSERT_EQ(secret.data(), buffer);
    for (std::size_t i = 0; i < capacity; ++i) {
        ASSERT_EQ(buffer[i], '\0') << "byte " << i;
    }
}

TEST(Wipe, AppendingGrowsTheBufferAndKeepsTheBytes) {
    std::string text;
    std::string expected;
    // 5000 appends make the buffer grow several times, and the repeating alphabet shows a byte
    // lost or moved on the way: index 27 must be b.
    for (int i = 0; i < 5000; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        zivive::AppendWiping(text, c);
        expected.push_back(c);
    }
    EXPECT_EQ(text, expected);
}

} // namespace
