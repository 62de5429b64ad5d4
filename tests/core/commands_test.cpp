#include "Commands.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;
using zivive::BuildCommand;
using zivive::IsAccepted;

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
    EXPECT_EQ(line.size(), c.value.size() + 12);
}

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

struct ReplyCase {
    const char* name;
    std::string received;
    std::string echo; // the latest command as sent, without CR
    bool accepted;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class Acceptance : public testing::TestWithParam<ReplyCase> {};

TEST_P(Acceptance, FollowsTheOkRule) {
    const ReplyCase& c = GetParam();
    EXPECT_EQ(IsAccepted(c.received, c.echo), c.accepted);
}

const std::string kServer = "AT%UDL00=\"internet\"";
const std::string kBook = "AT%UDL02=\"BOOK\"";

INSTANTIATE_TEST_SUITE_P(
    Replies, Acceptance,
    testing::Values(
        ReplyCase{"PlainOk", "\r\nOK\r\n", kServer, true},
        ReplyCase{"OkAlone", "OK", kServer, true},
        ReplyCase{"OkInsideOtherText", "xxOKxx", kServer, true},
        ReplyCase{"Silence", "", kServer, false},
        ReplyCase{"ErrorText", "\r\nERROR\r\n", kServer, false},
        ReplyCase{"LowerCase", "\r\nok\r\n", kServer, false},
        ReplyCase{"MixedCase", "Ok oK", kServer, false},
        ReplyCase{"SplitByNewline", "O\r\nK", kServer, false},
        ReplyCase{"SingleO", "O", kServer, false},
        ReplyCase{"EchoAlone", kServer + "\r", kServer, false},
        ReplyCase{"EchoThenOk", kServer + "\r\r\nOK\r\n", kServer, true},
        ReplyCase{"EchoHoldingOkAlone", kBook + "\r", kBook, false},
        ReplyCase{"EchoHoldingOkThenError", kBook + "\r\r\nERROR\r\n", kBook, false},
        ReplyCase{"EchoHoldingOkThenOk", kBook + "\r\r\nOK\r\n", kBook, true},
        ReplyCase{"EchoTwiceHoldingOk", kBook + "\r" + kBook + "\r", kBook, false},
        ReplyCase{"EchoHeadStillArriving", "AT%UDL02=\"BOOK", kBook, false},
        ReplyCase{"EchoTailAfterResendThenError", "OK\"\r\r\nERROR\r\n", kBook, false},
        ReplyCase{"EchoTailAfterResendThenOk", "OK\"\r\r\nOK\r\n", kBook, true},
        ReplyCase{"OkThenEchoHead", "\r\nOK\r\nAT%UDL02=\"BO", kBook, true},
        ReplyCase{"OkAfterEchoEndingInO", "AT%UDL02=\"O\"" + "K"s, "AT%UDL02=\"O\"", false},
        ReplyCase{"OkFromEchoLastByteAndNext", "AT%UDL01=\"O" + "K"s, "AT%UDL01=\"O", false},
        ReplyCase{"OkAfterEchoLastByte", "AT%UDL01=\"O" + "OK"s, "AT%UDL01=\"O", true},
        ReplyCase{"NoEchoKnown", "OK", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
