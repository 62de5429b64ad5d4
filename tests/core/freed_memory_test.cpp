// Memory the run lets go of never goes back to the allocator holding the
// password: every block freed while a run programs a device (commands,
// received bytes, answers, what the trace shows) is checked as it is freed
// (FreedBlocks.h).

#include "FreedBlocks.h"
#include "ProgrammingRun.h"
#include "TraceMask.h"
#include "Wipe.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace {

using zivive::SerialLink;

// A line to a device that echoes every command at once and answers it with
// the reply the case gives for its step. What waits to be read, and the
// trace of both directions, are kept in buffers of its own that it wipes.
class EchoingLine : public SerialLink {
  public:
    std::array<std::string, 3> Replies;
    std::string SentShown;
    std::string ReceivedShown;

    ~EchoingLine() override {
        zivive::WipeBytes(Rx_.data(), Rx_.size());
        zivive::Wipe(SentShown);
        zivive::Wipe(ReceivedShown);
        for (std::string& reply : Replies) {
            zivive::Wipe(reply);
        }
    }

    void Open(std::uint16_t) override {
        Close();
        Open_ = true;
    }
    void Close() override {
        if (Open_) {
            ReceivedShown += Received_.Finish();
            Sent_.Forget();
            Received_.Forget();
        }
        Open_ = false;
        Head_ = Tail_;
    }
    bool IsOpen() const override { return Open_; }
    void PutString(std::string_view text) override {
        SentShown += Sent_.Feed(text);
        SentShown += Sent_.Finish();
        const int step = text.substr(0, 9) == "AT%UDL00="   ? 0
                         : text.substr(0, 9) == "AT%UDL01=" ? 1
                                                            : 2;
        Queue(text);
        Queue(Replies[static_cast<std::size_t>(step)]);
    }
    char GetChar() override {
        const char byte = Rx_[Head_++ % Rx_.size()];
        ReceivedShown += Received_.Feed(std::string_view(&byte, 1));
        return byte;
    }
    void HideInTrace(std::string_view secret) override {
        Sent_.SetSecret(secret);
        Received_.SetSecret(secret);
    }
    std::uint16_t Waiting() const { return static_cast<std::uint16_t>(Tail_ - Head_); }

  private:
    void Queue(std::string_view bytes) {
        for (const char byte : bytes) {
            Rx_[Tail_++ % Rx_.size()] = byte;
        }
    }

    bool Open_ = false;
    std::array<char, 4096> Rx_{};
    std::size_t Head_ = 0;
    std::size_t Tail_ = 0;
    zivive::TraceMask Sent_{zivive::TraceMask::Side::Sent};
    zivive::TraceMask Received_{zivive::TraceMask::Side::Received};
};

class PlainView : public zivive::RunView {
  public:
    std::string Values[3];
    std::string Caption;
    std::string Reason;

    ~PlainView() override {
        for (std::string& value : Values) {
            zivive::Wipe(value);
        }
    }
    std::string SettingValue(int step) const override { return Values[step - 1]; }
    void Show(const zivive::RunState& state) override {
        Caption = zivive::StatusCaption(state.Phase);
        Reason = zivive::StatusReason(state);
    }
    void ShowError(std::string_view) override {}
};

struct FreedCase {
    const char* name;
    std::string password;
    std::array<std::string, 3> replies; // after the echo, for steps 1..3
    std::string_view caption;
};

void PrintTo(const FreedCase& c, std::ostream* os) {
    *os << c.name;
}

class FreedMemory : public testing::TestWithParam<FreedCase> {};

TEST_P(FreedMemory, NeverHoldsThePassword) {
    const FreedCase& c = GetParam();
    std::string masked = c.password;
    for (char& byte : masked) {
        byte = char(byte ^ freedblocks::Mask);
    }
    const freedblocks::Watch watch(masked);
    std::string caption;
    {
        EchoingLine line;
        line.Replies = c.replies;
        PlainView view;
        view.Values[0] = "internet.example";
        view.Values[1] = "web";
        view.Values[2] = c.password;
        {
            zivive::ProgrammingRun run(line, view);
            run.Start(1);
            for (int tick = 0; tick < 8 && line.IsOpen(); ++tick) {
                run.Tick();
                // Byte by byte: the received buffer grows as the bytes come.
                while (line.IsOpen() && line.Waiting() > 0) {
                    run.ReceivedData(1);
                }
            }
        }
        caption = view.Caption;
    }
    EXPECT_EQ(caption, c.caption);
    EXPECT_EQ(watch.UnwipedFrees(), 0) << "freed blocks that still held the password";
}

const std::string Ok = "\r\nOK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, FreedMemory,
    testing::Values(
        FreedCase{"Updated", "Corr3ct-Horse-Battery", {Ok, Ok, Ok}, zivive::StatusUpdated},
        // The echo and the refusal repeating the password fill more than the
        // received buffer had room for, so it moves to a larger one.
        FreedCase{"RefusedRepeatingItInCapitals",
                  "Corr3ct-Horse-Battery",
                  {Ok, Ok, "\r\n+CME ERROR: BAD PASSWORD CORR3CT-HORSE-BATTERY\r\n"},
                  zivive::StatusFailed},
        // A refusal short enough to be kept inside its string object, in the
        // reader's queue.
        FreedCase{"ShortRefusalAtTheServer",
                  "~Q~",
                  {"\r\n+CME ERROR: ~Q~\r\n", Ok, Ok},
                  zivive::StatusFailed},
        // A refusal that pays no send of ours is let go at once.
        FreedCase{"RefusalNobodyAskedFor",
                  "Corr3ct-Horse-Battery",
                  {Ok + "\r\n+CME ERROR: BAD PASSWORD CORR3CT-HORSE-BATTERY\r\n", Ok, Ok},
                  zivive::StatusUpdated},
        FreedCase{"PasswordAsOtherText",
                  "Corr3ct-Horse-Battery",
                  {Ok, Ok, "\r\nCorr3ct-Horse-Battery?\r\n"},
                  zivive::StatusFailed}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
