#include "RunHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zivive;
using namespace zivive::testing;

struct Snapshot {
    int Progress;
    std::string Caption;
    StatusColour Colour;
    bool UpdateEnabled;
    bool Open;

    bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
    return os << "{progress " << s.Progress << ", \"" << s.Caption << "\", colour "
              << static_cast<int>(s.Colour) << ", update " << s.UpdateEnabled << ", open " << s.Open
              << "}";
}

Snapshot Take(const Bench& b) {
    return {b.View.Progress, b.View.Caption, b.View.Colour, b.View.UpdateEnabled, b.Opened};
}

std::string Commands(const std::vector<std::pair<int, std::string>>& steps) {
    std::string all;
    for (const auto& [step, value] : steps) {
        all += BuildCommand(step, value);
    }
    return all;
}

class RunTimeline : public ::testing::Test {
  protected:
    RunTimeline() {
        b.View.PortIndex = 2;
        b.View.Values[0] = "internet";
        b.View.Values[1] = "web";
        b.View.Values[2] = "secret";
        b.Now = 100; // Update is pressed 100 ms before the first tick
    }
    Bench b;
};

TEST_F(RunTimeline, PromptDeviceIsUpdatedInFourTicks) {
    b.Press();
    EXPECT_EQ(b.ComNumber, 3);
    EXPECT_EQ(Take(b), (Snapshot{0, "Status: Programming", StatusColour::Green, true, true}));

    const Snapshot expected[] = {
        {1, "Status: Programming", StatusColour::Green, false, true},
        {2, "Status: Programming", StatusColour::Green, false, true},
        {3, "Status: Programming", StatusColour::Green, false, true},
        {4, "Status: Updated", StatusColour::Green, false, false},
        {4, "Status: Updated", StatusColour::Green, true, false},
    };
    for (const Snapshot& s : expected) {
        b.NextTick();
        EXPECT_EQ(Take(b), s) << "at " << b.Now << " ms";
    }
    EXPECT_EQ(b.Wire, Commands({{1, "internet"}, {2, "web"}, {3, "secret"}}));
    EXPECT_EQ(b.StepsSent(), (std::vector<int>{1, 2, 3}));
}

TEST_F(RunTimeline, EchoAndChunkedRepliesStillCount) {
    b.Device = [](int, int) {
        return Answer{"\r\nO"
                      "K\r\n",
                      120, true, 1};
    };
    b.Press();
    b.AdvanceTo(2000);
    EXPECT_EQ(b.View.Caption, "Status: Updated");
    EXPECT_EQ(b.StepsSent(), (std::vector<int>{1, 2, 3}));
}

struct FailCase {
    const char* name;
    int failingStep;
    Answer failing;
};

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedStep : public RunTimeline, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailedStep, FailsAtItsThirdTickAfterOneResend) {
    const FailCase& c = GetParam();
    b.Device = [&](int, int step) { return step == c.failingStep ? c.failing : Answer{Ok}; };
    b.Press();
    const int failTick = c.failingStep + 2; // the step's first tick is tick `failingStep`
    for (int tick = 1; tick < failTick; ++tick) {
        b.NextTick();
        EXPECT_EQ(b.View.Caption, "Status: Programming") << "tick " << tick;
        EXPECT_TRUE(b.Opened);
    }
    b.NextTick();
    EXPECT_EQ(Take(b),
              (Snapshot{c.failingStep, "Status: Failed", StatusColour::Red, false, false}));
    EXPECT_EQ(b.Run.Attempts(), 3);

    std::vector<int> steps;
    for (int s = 1; s < c.failingStep; ++s) {
        steps.push_back(s);
    }
    steps.push_back(c.failingStep);
    steps.push_back(c.failingStep);
    EXPECT_EQ(b.StepsSent(), steps);

    b.NextTick(); // the next tick only brings the button back
    EXPECT_EQ(Take(b), (Snapshot{c.failingStep, "Status: Failed", StatusColour::Red, true, false}));
    b.AdvanceTo(b.Now + 5 * TickMs);
    EXPECT_EQ(b.Sends.size(), steps.size());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FailedStep,
    ::testing::Values(FailCase{"SilentAtServer", 1, Answer{""}},
                      FailCase{"ErrorAtUserName", 2, Answer{Error}},
                      FailCase{"LowerCaseOkAtPassword", 3, Answer{"\r\nok\r\n"}},
                      FailCase{"EchoedBookThenError", 3, Answer{Error, 50, true}},
                      FailCase{"AnswerAfterTwoTicks", 2, Answer{Ok, 2 * TickMs + 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTimeline, EchoedPasswordHoldingOkNeedsARealOk) {
    b.View.Values[2] = "BOOK";
    b.Device = [](int, int step) { return Answer{step == 3 ? Error : Ok, 50, true}; };
    b.Press();
    b.AdvanceTo(3000);
    EXPECT_EQ(b.View.Caption, "Status: Failed");
    EXPECT_EQ(b.View.Progress, 3);

    b.Device = [](int, int) { return Answer{Ok, 50, true}; };
    b.Press();
    b.AdvanceTo(6000);
    EXPECT_EQ(b.View.Caption, "Status: Updated");
}

// Every reply comes 600 ms after its command: the server command goes out
// twice, and from then on each late answer is taken for the step current when
// it is tested.
TEST_F(RunTimeline, DeviceAnsweringAfter600ms) {
    b.Device = [](int, int) { return Answer{Ok, 600}; };
    b.Press();
    struct Expect {
        int Progress;
        std::vector<int> Steps;
    };
    const Expect expected[] = {
        {1, {1}},          // 500: server sent
        {1, {1, 1}},       // 1000: nothing yet, server resent
        {2, {1, 1, 2}},    // 1500: answer to the first send (1100) accepts step 1
        {3, {1, 1, 2, 3}}, // 2000: answer to the resend (1600) accepts step 2
        {4, {1, 1, 2, 3}}, // 2500: answer to the user name (2100) accepts step 3
    };
    for (const Expect& e : expected) {
        b.NextTick();
        EXPECT_EQ(b.View.Progress, e.Progress) << "at " << b.Now << " ms";
        EXPECT_EQ(b.StepsSent(), e.Steps) << "at " << b.Now << " ms";
    }
    EXPECT_EQ(b.View.Caption, "Status: Updated");
    EXPECT_FALSE(b.Opened);
}

TEST_F(RunTimeline, StartAgainBeforeTheFirstTick) {
    b.Press();
    EXPECT_EQ(b.Opens, 1);
    b.View.Caption = "stale"; // shows that the second press rewrites the status
    b.View.Progress = 3;
    b.Press();
    EXPECT_EQ(b.Opens, 1) << "same port: the open port is kept";
    EXPECT_EQ(Take(b), (Snapshot{0, "Status: Programming", StatusColour::Green, true, true}));

    b.View.PortIndex = 6;
    b.Press();
    EXPECT_EQ(b.ComNumber, 7);
    EXPECT_EQ(b.Opens, 2) << "another port: the line moves there";
    EXPECT_TRUE(b.Opened);
    b.AdvanceTo(2500);
    EXPECT_EQ(b.View.Caption, "Status: Updated");
}

TEST_F(RunTimeline, StartAgainMidRunGoesBackToTheServer) {
    b.Press();
    b.AdvanceTo(1000); // steps 1 and 2 sent
    b.Press();
    EXPECT_EQ(b.Run.Stage(), 0);
    EXPECT_EQ(b.View.Progress, 0);
    b.AdvanceTo(3000);
    EXPECT_EQ(b.StepsSent(), (std::vector<int>{1, 2, 1, 2, 3}));
    EXPECT_EQ(b.View.Caption, "Status: Updated");
}

TEST_F(RunTimeline, OkLeftFromAnEarlierRunDoesNotCount) {
    // The first run fails with "BOOK" echoed, so an "OK" stays in the buffer.
    b.View.Values[0] = "BOOK";
    b.Device = [](int, int) { return Answer{Error, 50, true}; };
    b.Press();
    b.AdvanceTo(2000);
    ASSERT_EQ(b.View.Caption, "Status: Failed");
    ASSERT_NE(b.Run.RxBuffer().find("OK"), std::string::npos);

    // The device now stays silent: the next run must still start with the
    // server command and resend it, not skip ahead on the old "OK".
    b.Device = [](int, int) { return Answer{""}; };
    const auto sentBefore = b.Sends.size();
    b.Press();
    b.AdvanceTo(b.Now + 3 * TickMs);
    EXPECT_EQ(b.View.Caption, "Status: Failed");
    EXPECT_EQ(b.View.Progress, 1);
    ASSERT_EQ(b.Sends.size(), sentBefore + 2);
    EXPECT_EQ(b.Sends[sentBefore].Step, 1);
    EXPECT_EQ(b.Sends[sentBefore + 1].Step, 1);
}

TEST_F(RunTimeline, OkBeforeTheFirstSendIsThrownAway) {
    b.Device = [](int, int) { return Answer{""}; };
    b.Press();
    b.Schedule(200, "\r\nOK\r\n"); // the device greets the open line
    b.AdvanceTo(1000);
    EXPECT_EQ(b.StepsSent(), (std::vector<int>{1, 1}));
}

TEST_F(RunTimeline, RefusedSendFailsTheStepAtItsThirdTick) {
    b.View.Values[1] = std::string(5000, 'u');
    b.Press();
    b.NextTick();
    b.Schedule(b.Now + 100, "\r\nOK\r\n"); // answers the server command
    ASSERT_EQ(b.View.Progress, 1);

    EXPECT_THROW(b.NextTick(), std::runtime_error);
    EXPECT_EQ(b.Run.Stage(), 2);
    EXPECT_EQ(b.Run.Attempts(), 1);
    EXPECT_TRUE(b.Run.RxBuffer().empty());
    EXPECT_EQ(b.View.Progress, 1) << "the error leaves the tick before the progress is set";
    EXPECT_FALSE(b.View.UpdateEnabled);

    EXPECT_THROW(b.NextTick(), std::runtime_error); // the resend is refused too
    EXPECT_EQ(b.Run.Attempts(), 2);

    b.NextTick();
    EXPECT_EQ(Take(b), (Snapshot{2, "Status: Failed", StatusColour::Red, false, false}));
    EXPECT_EQ(b.Wire, Commands({{1, "internet"}}));
}

TEST_F(RunTimeline, EmptyValuesAreSentAsEmptyQuotes) {
    for (std::string& v : b.View.Values) {
        v.clear();
    }
    b.Press();
    b.AdvanceTo(2000);
    EXPECT_EQ(b.View.Caption, "Status: Updated");
    EXPECT_EQ(b.Wire, "AT%UDL00=\"\"\rAT%UDL01=\"\"\rAT%UDL02=\"\"\r");
}

TEST_F(RunTimeline, ValueEditedDuringARunGoesOutEdited) {
    b.Device = [](int n, int) {
        return Answer{n == 2 ? "" : Ok};
    }; // the first user name is unheard
    b.Press();
    b.AdvanceTo(1000);
    b.View.Values[1] = "edited";
    b.AdvanceTo(2500);
    EXPECT_EQ(b.View.Caption, "Status: Updated");
    EXPECT_EQ(b.Wire, Commands({{1, "internet"}, {2, "web"}, {2, "edited"}, {3, "secret"}}));
}

TEST_F(RunTimeline, PortThatCannotBeOpenedChangesNothing) {
    b.OpenFailure = "no such port";
    b.View.Caption = "Status: Failed";
    b.View.Colour = StatusColour::Red;
    b.View.Progress = 2;
    const Snapshot before = Take(b);
    EXPECT_THROW(b.Press(), std::runtime_error);
    EXPECT_EQ(Take(b), before);
    EXPECT_EQ(b.View.StatusWrites, 0);
    b.NextTick();
    EXPECT_TRUE(b.View.UpdateEnabled);
    EXPECT_TRUE(b.Sends.empty());
}

TEST_F(RunTimeline, IdleTicksOnlyEnableTheButton) {
    b.View.UpdateEnabled = false;
    b.AdvanceTo(10 * TickMs);
    EXPECT_TRUE(b.View.UpdateEnabled);
    EXPECT_EQ(b.View.StatusWrites, 0);
    EXPECT_EQ(b.View.ProgressWrites, 0);
    EXPECT_EQ(b.View.Caption, "Status:");
}

TEST_F(RunTimeline, DeviceGoneMidRunFailsOnceAtTheStepReached) {
    b.Press();
    b.GoneAt(1200); // after the user name went out
    b.GoneAt(1300); // the link may say so more than once
    b.AdvanceTo(1300);
    EXPECT_EQ(Take(b), (Snapshot{2, "Status: Failed", StatusColour::Red, false, false}));
    EXPECT_EQ(b.View.Errors, (std::vector<std::string>{"device gone"}));
    b.AdvanceTo(5000);
    EXPECT_TRUE(b.View.UpdateEnabled);
    EXPECT_EQ(b.View.Errors.size(), 1u);
    EXPECT_EQ(b.StepsSent(), (std::vector<int>{1, 2}));
}

TEST_F(RunTimeline, DeviceGoneWhileIdleIsIgnored) {
    b.GoneAt(300);
    b.AdvanceTo(600);
    EXPECT_TRUE(b.View.Errors.empty());
    EXPECT_EQ(b.View.Caption, "Status:");
}

} // namespace
