#include "RunHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;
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

class RunTimeline : public ::testing::Test {
  protected:
    RunTimeline() {
        b.Port = 3;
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
    EXPECT_EQ(b.Wire, "AT%UDL00=\"internet\"\rAT%UDL01=\"web\"\rAT%UDL02=\"secret\"\r");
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

// The commands as they must appear on the wire, byte for byte.
const std::string S = "AT%UDL00=\"internet\"\r";
const std::string U = "AT%UDL01=\"web\"\r";
const std::string P = "AT%UDL02=\"BOOK\"\r"; // a password holding "OK"

struct DeviceCase {
    const char* name;
    std::function<Answer(int n, int step)> device;
    std::string wire;
    int endTick; // the tick that closed the port (the press is 100 ms before tick 1)
    std::string_view caption;
    int progress;
    std::string reason; // empty: none
};

void PrintTo(const DeviceCase& c, std::ostream* os) {
    *os << c.name;
}

Answer Late(int ms, std::string reply = Ok) {
    return Answer{std::move(reply), ms};
}

// A reply that comes in two pieces: `first` after `firstMs`, `rest` after `restMs`.
Answer Split(std::string first, int firstMs, std::string rest, int restMs) {
    Answer a{std::move(first), firstMs};
    a.Rest = std::move(rest);
    a.RestLatencyMs = restMs;
    return a;
}

class Devices : public RunTimeline, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(Devices, EndAsTheirAnswersSay) {
    const DeviceCase& c = GetParam();
    b.View.Values[2] = "BOOK";
    b.Device = c.device;
    b.Press();
    int endTick = 0;
    for (int tick = 1; tick <= 12 && endTick == 0; ++tick) {
        b.NextTick();
        EXPECT_EQ(b.View.InputsLocked, b.Opened) << "tick " << tick;
        if (!b.Opened) {
            endTick = tick;
        }
    }
    EXPECT_EQ(endTick, c.endTick);
    EXPECT_EQ(b.Wire, c.wire);
    EXPECT_EQ(b.View.Caption, c.caption);
    EXPECT_EQ(b.View.Colour, c.caption == StatusUpdated ? StatusColour::Green : StatusColour::Red);
    EXPECT_EQ(b.View.Progress, c.progress);
    EXPECT_EQ(b.View.Reason, c.reason);
    EXPECT_EQ(b.Run.Failure().has_value(), !c.reason.empty());
    b.AdvanceTo(b.Now + 4 * TickMs); // late answers reach a closed port, and change nothing
    EXPECT_EQ(b.View.Caption, c.caption);
}

INSTANTIATE_TEST_SUITE_P(
    Timelines, Devices,
    ::testing::Values(
        DeviceCase{"OnTime", [](int, int) { return Answer{Ok}; }, S + U + P, 4, StatusUpdated, 4,
                   ""},
        DeviceCase{"Late450ms", [](int, int) { return Late(450); }, S + U + P, 4, StatusUpdated, 4,
                   ""},
        // Each late answer is owed to the send before: every command goes out twice.
        DeviceCase{"Late600ms", [](int, int) { return Late(600); }, S + S + U + U + P + P, 7,
                   StatusUpdated, 4, ""},
        DeviceCase{"Late600msRefusingTheUserName",
                   [](int, int step) { return Late(600, step == 2 ? Error : Ok); }, S + S + U + U,
                   5, StatusFailed, 2,
                   "The device refused the APN user name (step 2 of 3, sent twice): \"ERROR\". "
                   "It keeps the APN server it accepted."},
        DeviceCase{"Late600msRefusingThePassword",
                   [](int, int step) { return Late(600, step == 3 ? Error : Ok); },
                   S + S + U + U + P + P, 7, StatusFailed, 3,
                   "The device refused the APN password (step 3 of 3, sent twice): \"ERROR\". It "
                   "keeps the APN server and user name it accepted."},
        DeviceCase{"Late1100ms", [](int, int) { return Late(1100); }, S + S, 3, StatusFailed, 1,
                   "The device did not answer the APN server (step 1 of 3, sent twice). It "
                   "accepted no value."},
        DeviceCase{"CmeErrorHoldingOk",
                   [](int, int) { return Answer{"\r\n+CME ERROR: TOKEN INVALID\r\n"}; }, S + S, 3,
                   StatusFailed, 1,
                   "The device refused the APN server (step 1 of 3, sent twice): \"+CME ERROR: "
                   "TOKEN INVALID\". It accepted no value."},
        DeviceCase{"OkayIsNoOk",
                   [](int, int step) { return Answer{step == 2 ? "\r\nOKAY\r\n" : Ok}; }, S + U + U,
                   4, StatusFailed, 2,
                   "The device did not answer the APN user name (step 2 of 3, sent twice); it "
                   "sent only \"OKAY\". It keeps the APN server it accepted."},
        DeviceCase{"ExactEchoHoldingOkThenError",
                   [](int, int step) {
                       return Answer{step == 3 ? Error : Ok, 50, true};
                   },
                   S + U + P + P, 5, StatusFailed, 3,
                   "The device refused the APN password (step 3 of 3, sent twice): \"ERROR\". It "
                   "keeps the APN server and user name it accepted."},
        DeviceCase{
            "EchoWithItsFirstByteLostThenError",
            [](int, int step) { return Answer{step == 3 ? "T%UDL02=\"BOOK\"\r" + Error : Ok}; },
            S + U + P + P, 5, StatusFailed, 3,
            "The device refused the APN password (step 3 of 3, sent twice): \"ERROR\". It "
            "keeps the APN server and user name it accepted."},
        // Text after the password may be a damaged echo of it: never repeated.
        DeviceCase{"DamagedEchoOfThePasswordAlone",
                   [](int, int step) { return Answer{step == 3 ? "T%UDL02=\"BOOK\"\r" : Ok}; },
                   S + U + P + P, 5, StatusFailed, 3,
                   "The device did not answer the APN password (step 3 of 3, sent twice); it "
                   "sent only text that is no answer. It keeps the APN server and user name it "
                   "accepted."},
        DeviceCase{"FirstSendLostResendAnswered",
                   [](int n, int) { return Answer{n == 1 ? "" : Ok}; }, S + S + U + U + P + P, 7,
                   StatusUpdated, 4, ""},
        // The answer's line end comes just after the tick: its OK counts at the
        // tick, and the line end does not make it count again for the next send.
        // The password's OK is the last: the port stays open a tick for the
        // rest of its line before "Updated".
        DeviceCase{"OkWithItsLineEndAfterTheTick",
                   [](int, int) {
                       return Answer{Ok, TickMs, false, 4};
                   },
                   S + U + P, 5, StatusUpdated, 4, ""},
        DeviceCase{"NoiseAfterAnOkTakenAtTheTick",
                   [](int, int) { return Split("\r\nOK", 450, " \0\r\n"s, 560); }, S + U + P, 5,
                   StatusUpdated, 4, ""},
        // The same bytes as OkayIsNoOk, cut by the tick after "OK": the OK
        // counted there is withdrawn, and the run fails at the next tick.
        DeviceCase{"OkThatGoesOnIsWithdrawn",
                   [](int, int step) {
                       return step == 1 ? Split("\r\nOK", 450, "AY\r\n", 560) : Answer{Ok};
                   },
                   S + U, 3, StatusFailed, 1,
                   "The device did not answer the APN server (step 1 of 3, sent once): its OK "
                   "went on as \"OKAY\". It accepted no value."},
        DeviceCase{"PasswordOkThatGoesOnIsNeverUpdated",
                   [](int, int step) {
                       return step == 3 ? Split("\r\nOK", 450, "AY\r\n", 560) : Answer{Ok};
                   },
                   S + U + P, 5, StatusFailed, 3,
                   "The device did not answer the APN password (step 3 of 3, sent once): its OK "
                   "went on as \"OKAY\". It keeps the APN server and user name it accepted."},
        DeviceCase{"NoiseAroundResultCodes",
                   [](int, int step) {
                       return Answer{step == 1   ? "\r\nOK \r\n"s
                                     : step == 2 ? "\r\n\0OK\r\n"s
                                                 : "\r\n\t OK\0\r\n"s};
                   },
                   S + U + P, 4, StatusUpdated, 4, ""},
        DeviceCase{"NoiseAroundARefusal",
                   [](int, int step) {
                       return Answer{step == 2 ? "\r\n \0+CME ERROR: 3\t\r\n"s : Ok};
                   },
                   S + U + U, 4, StatusFailed, 2,
                   "The device refused the APN user name (step 2 of 3, sent twice): \"+CME "
                   "ERROR: 3\". It keeps the APN server it accepted."},
        // What one step heard says nothing of the next.
        DeviceCase{"RefusedThenAcceptedThenSilent",
                   [](int n, int step) {
                       return Answer{n == 1 ? Error : step == 1 ? Ok : ""};
                   },
                   S + S + U + U, 5, StatusFailed, 2,
                   "The device did not answer the APN user name (step 2 of 3, sent twice). It "
                   "keeps the APN server it accepted."},
        DeviceCase{"OtherTextIsForgottenAtTheNextStep",
                   [](int, int step) {
                       return Answer{step == 1 ? "\r\nRDY\r\n\r\nOK\r\n" : ""};
                   },
                   S + U + U, 4, StatusFailed, 2,
                   "The device did not answer the APN user name (step 2 of 3, sent twice). It "
                   "keeps the APN server it accepted."},
        // The first send's late OK accepts the step; the resend's OK, taken at
        // the tick and then withdrawn, takes nothing back. Its send is owed
        // again, so from here on each command goes out twice.
        DeviceCase{"FirmOkStandsWhenTheResendsOkGoesOn",
                   [](int n, int) {
                       return n == 1   ? Late(600)
                              : n == 2 ? Split("\r\nOK", 490, "AY\r\n", 560)
                                       : Answer{Ok};
                   },
                   S + S + U + U + P + P, 7, StatusUpdated, 4, ""},
        // An OK nobody asked for, taken at a tick and withdrawn, is no answer
        // to anything: not to the step whose OK was taken the same way before.
        DeviceCase{"UnaskedOkThatGoesOnChangesNothing",
                   [](int, int step) {
                       return step == 1   ? Split("\r\nOK", 490, "\r\n", 560)
                              : step == 2 ? Split("\r\nOK\r\n\r\nOK", 100, "AY\r\n", 560)
                                          : Answer{Ok};
                   },
                   S + U + P, 4, StatusUpdated, 4, ""},
        // The password is hidden in what the device says, at any step.
        DeviceCase{"ServerRefusedRepeatingThePassword",
                   [](int, int) { return Answer{"\r\n+CME ERROR: BOOK in use\r\n"}; }, S + S, 3,
                   StatusFailed, 1,
                   "The device refused the APN server (step 1 of 3, sent twice): \"+CME ERROR: "
                   "*** in use\". It accepted no value."},
        DeviceCase{"PasswordRefusedRepeatingItInSmallLetters",
                   [](int, int step) {
                       return Answer{step == 3 ? "\r\n+CME ERROR: bad password book\r\n" : Ok};
                   },
                   S + U + P + P, 5, StatusFailed, 3,
                   "The device refused the APN password (step 3 of 3, sent twice): \"+CME ERROR: "
                   "bad password ***\". It keeps the APN server and user name it accepted."},
        // Here the tick sees only "\r\nO": the answer counts a tick later.
        DeviceCase{"OkSplitAcrossTheTick",
                   [](int, int) {
                       return Answer{Ok, TickMs, false, 3};
                   },
                   S + S + U + U + P + P, 7, StatusUpdated, 4, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTimeline, StartAgainBeforeTheFirstTick) {
    b.Press();
    EXPECT_EQ(b.Opens, 1);
    b.View.Caption = "stale"; // shows that the second press rewrites the status
    b.View.Progress = 3;
    b.Press();
    EXPECT_EQ(b.Opens, 1) << "same port: the open port is kept";
    EXPECT_EQ(Take(b), (Snapshot{0, "Status: Programming", StatusColour::Green, true, true}));

    b.Port = 7;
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
    // The first run fails with "BOOK" echoed. What was received, echoes of
    // the values included, is wiped when the run ends.
    b.View.Values[0] = "BOOK";
    b.Device = [](int, int) { return Answer{Error, 50, true}; };
    b.Press();
    b.AdvanceTo(1200);
    ASSERT_NE(b.Run.RxBuffer().find("BOOK"), std::string::npos);
    b.AdvanceTo(1500);
    ASSERT_EQ(b.View.Caption, "Status: Failed");
    EXPECT_EQ(b.Run.RxBuffer(), "");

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

// Half a line before the first send is thrown away too: it does not join
// what comes after the send.
TEST_F(RunTimeline, HalfALineBeforeTheFirstSendIsThrownAway) {
    b.Device = [](int n, int) { return Answer{n == 1 ? "K\r\n" : Ok}; };
    b.Press();
    b.Schedule(200, "\r\nO");
    b.AdvanceTo(1500); // "K" is no answer: the server goes out again
    EXPECT_EQ(b.StepsSent(), (std::vector<int>{1, 1, 2}));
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
    EXPECT_EQ(b.Wire, "AT%UDL00=\"internet\"\r");
    EXPECT_EQ(b.View.Reason, "The device did not answer the APN user name (step 2 of 3, not "
                             "sent). It keeps the APN server it accepted.");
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
    b.AdvanceTo(3500);
    EXPECT_EQ(b.View.Caption, "Status: Updated");
    // The resend's OK pays the unanswered first send, so from then on each
    // command is owed one answer more and goes out twice.
    EXPECT_EQ(b.Wire, "AT%UDL00=\"internet\"\rAT%UDL01=\"web\"\rAT%UDL01=\"edited\"\r"
                      "AT%UDL02=\"secret\"\rAT%UDL02=\"secret\"\r");
}

// A port that cannot be opened leaves no earlier result on screen: the status
// line and the bar are back to how they were made, and the inputs are free.
TEST_F(RunTimeline, PortThatCannotBeOpenedLeavesNoEarlierResult) {
    b.Press();
    b.AdvanceTo(2500);
    ASSERT_EQ(b.View.Caption, "Status: Updated");
    b.OpenFailure = "no such port";
    EXPECT_THROW(b.Press(), std::runtime_error);
    EXPECT_EQ(Take(b), (Snapshot{0, "Status:", StatusColour::WindowText, true, false}));
    EXPECT_FALSE(b.View.InputsLocked);
    EXPECT_EQ(b.View.Reason, "");
    const auto sends = b.Sends.size();
    b.NextTick();
    EXPECT_TRUE(b.View.UpdateEnabled);
    EXPECT_EQ(b.Sends.size(), sends);
}

// Pressed again mid-run with a port that cannot be opened: the line is gone
// and so is the run, so the inputs are free again.
TEST_F(RunTimeline, PortThatCannotBeOpenedMidRunFreesTheInputs) {
    b.Press();
    b.AdvanceTo(700);
    ASSERT_TRUE(b.View.InputsLocked);
    b.Port = 7;
    b.OpenFailure = "no such port";
    EXPECT_THROW(b.Press(), std::runtime_error);
    EXPECT_FALSE(b.Opened);
    EXPECT_FALSE(b.View.InputsLocked);
}

TEST_F(RunTimeline, ChangedInputsClearAFinishedResultButNotARun) {
    b.Device = [](int, int step) { return Answer{step == 2 ? Error : Ok}; };
    b.Press();
    b.AdvanceTo(1000);
    b.Run.InputsChanged(); // under a run: nothing changes
    EXPECT_EQ(b.View.Caption, "Status: Programming");
    EXPECT_EQ(b.View.Progress, 2);
    b.AdvanceTo(2000);
    ASSERT_EQ(b.View.Caption, "Status: Failed");
    ASSERT_FALSE(b.View.Reason.empty());
    b.NextTick();

    b.Run.InputsChanged();
    EXPECT_EQ(Take(b), (Snapshot{0, "Status:", StatusColour::WindowText, true, false}));
    EXPECT_EQ(b.View.Reason, "");
    EXPECT_FALSE(b.Run.Failure());
    EXPECT_EQ(b.Run.Stage(), 0);
}

TEST_F(RunTimeline, NextPressClearsTheReason) {
    b.Device = [](int, int) { return Answer{Error}; };
    b.Press();
    b.AdvanceTo(2000);
    ASSERT_EQ(b.View.Caption, "Status: Failed");
    ASSERT_FALSE(b.View.Reason.empty());
    b.Device = [](int, int) { return Answer{Ok}; };
    b.Press();
    EXPECT_EQ(b.View.Reason, "");
    EXPECT_TRUE(b.View.InputsLocked);
    b.AdvanceTo(b.Now + 4 * TickMs);
    EXPECT_EQ(b.View.Caption, "Status: Updated");
    EXPECT_EQ(b.View.Reason, "");
    EXPECT_FALSE(b.View.InputsLocked);
}

// Pressed again while the line is open: answers still owed to the first
// run's sends are used up by them, never taken for the new run's steps.
TEST_F(RunTimeline, AnswersOwedToAnEarlierRunDoNotCountForTheNext) {
    b.Device = [](int n, int) { return n <= 2 ? Late(900) : Answer{""}; };
    b.Press();
    b.AdvanceTo(1000); // the server sent twice, no answer yet
    b.Press();         // the OKs to those two arrive at 1400 and 1900
    b.AdvanceTo(b.Now + 3 * TickMs);
    EXPECT_EQ(b.View.Caption, "Status: Failed");
    EXPECT_EQ(b.View.Progress, 1);
    EXPECT_EQ(b.StepsSent(), (std::vector<int>{1, 1, 1, 1}));
}

// Pressed again on another port: the new line owes nothing for the old
// one's sends, so the device there is answered in step.
TEST_F(RunTimeline, AnotherPortOwesNothingForTheFirstOnesSends) {
    b.Device = [](int n, int) { return Answer{n == 1 ? "" : Ok}; };
    b.Press();
    b.AdvanceTo(700); // the server sent once, unanswered
    b.Port = 7;
    b.Press();
    EXPECT_EQ(b.ComNumber, 7);
    b.AdvanceTo(b.Now + 4 * TickMs);
    EXPECT_EQ(b.View.Caption, "Status: Updated");
    EXPECT_EQ(b.StepsSent(), (std::vector<int>{1, 1, 2, 3}));
}

// The password hidden in what the device says, before it was even sent;
// and a password too short to hide keeps the device's words unquoted.
struct SecretCase {
    const char* name;
    std::string password;
    std::string reply; // to every command
    std::string said;  // what the failure keeps of it
    std::string reason;
};

void PrintTo(const SecretCase& c, std::ostream* os) {
    *os << c.name;
}

class HiddenPassword : public RunTimeline, public ::testing::WithParamInterface<SecretCase> {};

TEST_P(HiddenPassword, InWhatTheDeviceSaid) {
    const SecretCase& c = GetParam();
    b.View.Values[2] = c.password;
    b.Device = [&](int, int) { return Answer{c.reply}; };
    b.Press();
    b.AdvanceTo(2000);
    ASSERT_TRUE(b.Run.Failure());
    EXPECT_EQ(b.Run.Failure()->DeviceSaid, c.said);
    EXPECT_EQ(b.View.Reason, c.reason);
}

const std::string Long = std::string(240, 'x');

INSTANTIATE_TEST_SUITE_P(
    Refusals, HiddenPassword,
    ::testing::Values(
        SecretCase{"RepeatedInCapitals", "Tr0ub4dor&3",
                   "\r\n+CME ERROR: invalid password TR0UB4DOR&3\r\n",
                   "+CME ERROR: invalid password ***",
                   "The device refused the APN server (step 1 of 3, sent twice): \"+CME ERROR: "
                   "invalid password ***\". It accepted no value."},
        // The line is kept to 256 bytes, which cut the password short.
        SecretCase{"LongLineCutInsideIt", "Tr0ub4dor&3",
                   "\r\n+CME ERROR: " + Long + "Tr0ub4dor&3\r\n", "+CME ERROR: " + Long + "***",
                   "The device refused the APN server (step 1 of 3, sent twice): \"+CME ERROR: " +
                       std::string(48, 'x') + "...\". It accepted no value."},
        SecretCase{"TooShortToHideRefusal", "ok", "\r\n+CME ERROR: 3\r\n", "",
                   "The device refused the APN server (step 1 of 3, sent twice). It accepted no "
                   "value."},
        SecretCase{"TooShortToHideOtherText", "ok", "\r\nwhat?\r\n", "",
                   "The device did not answer the APN server (step 1 of 3, sent twice); it sent "
                   "only text that is no answer. It accepted no value."},
        // Line noise between the password's bytes hides none of it.
        SecretCase{"RepeatedWithANulInside", "longsecret", "\r\n+CME ERROR: long\0secret\r\n"s,
                   "+CME ERROR: ***",
                   "The device refused the APN server (step 1 of 3, sent twice): \"+CME ERROR: "
                   "***\". It accepted no value."},
        SecretCase{"RepeatedWithATabInsideInOtherText", "longsecret",
                   "\r\nbad long\tSECRET\0!\r\n"s, "bad ***\0!"s,
                   "The device did not answer the APN server (step 1 of 3, sent twice); it sent "
                   "only \"bad ***?!\". It accepted no value."},
        SecretCase{"LongLineCutInsideItAfterANul", "longsecret",
                   "\r\n+CME ERROR: " + Long + "lo\0ng\tsecret\r\n"s, "+CME ERROR: " + Long + "***",
                   "The device refused the APN server (step 1 of 3, sent twice): \"+CME ERROR: " +
                       std::string(48, 'x') + "...\". It accepted no value."},
        // Noise left out, "a b" is two bytes: too short to hide.
        SecretCase{"TooShortToHideOnceNoiseIsLeftOut", "a b", "\r\n+CME ERROR: a\0b\r\n"s, "",
                   "The device refused the APN server (step 1 of 3, sent twice). It accepted no "
                   "value."}),
    [](const auto& info) { return std::string(info.param.name); });

// An OK withdrawn by the rest of its line was no answer: the send it paid
// is owed again, so the next OK pays that one, not a later send.
TEST_F(RunTimeline, AWithdrawnOkLeavesItsSendOwed) {
    b.Device = [](int n, int) { return n == 1 ? Split("\r\nOK", 490, "AY\r\n", 560) : Answer{Ok}; };
    b.Press();
    b.AdvanceTo(700); // the first run's server command is out
    b.Press();        // and owed an answer: "OK" at the next tick, then "AY"
    b.AdvanceTo(1500);
    EXPECT_EQ(b.StepsSent(), (std::vector<int>{1, 1, 1}))
        << "the OK after OKAY answers the first run's command, not this run's";
    // From here on each command is owed one answer more and goes out twice.
    b.AdvanceTo(4000);
    EXPECT_EQ(b.View.Caption, "Status: Updated");
    EXPECT_EQ(b.StepsSent(), (std::vector<int>{1, 1, 1, 2, 2, 3, 3}));
}

// Pressed again just after a tick took an OK whose line end had not come,
// and moved the first run on with it: when that line then goes on, the OK
// is withdrawn from the first run. Its send is owed again, but the new run
// rested on nothing of it, so it does not fail; each of its commands is
// owed one answer more and goes out twice.
TEST_F(RunTimeline, AnEarlierRunsOkWithdrawnAfterTheTickDoesNotFailTheNext) {
    b.Device = [](int n, int) { return n == 1 ? Split("\r\nOK", 450, "AY\r\n", 650) : Answer{Ok}; };
    b.Press();
    b.AdvanceTo(1000); // the tick takes the server's "OK" and sends the user name
    ASSERT_EQ(b.StepsSent(), (std::vector<int>{1, 2}));
    ASSERT_EQ(b.View.Progress, 2);
    b.AdvanceTo(1050);
    b.Press(); // "AY" comes at 1150
    b.AdvanceTo(5000);
    EXPECT_EQ(b.View.Caption, "Status: Updated");
    EXPECT_EQ(b.View.Reason, "");
    EXPECT_EQ(b.StepsSent(), (std::vector<int>{1, 2, 1, 1, 2, 2, 3, 3}));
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

// Called off mid-run: the port closes, what was received is gone, the
// inputs are free; what to show is the caller's.
TEST_F(RunTimeline, StopClosesThePortAndWipesWhatWasReceived) {
    b.Device = [](int, int) { return Answer{Ok, 50, true}; };
    b.Press();
    b.AdvanceTo(700);
    ASSERT_FALSE(b.Run.RxBuffer().empty());
    b.Run.Stop();
    EXPECT_EQ(Take(b), (Snapshot{1, "Status: Programming", StatusColour::Green, false, false}));
    EXPECT_EQ(b.Run.RxBuffer(), "");
    EXPECT_FALSE(b.View.InputsLocked);
    b.AdvanceTo(3000);
    EXPECT_EQ(b.StepsSent(), (std::vector<int>{1}));
}

TEST_F(RunTimeline, DeviceGoneWhileIdleIsIgnored) {
    b.GoneAt(300);
    b.AdvanceTo(600);
    EXPECT_TRUE(b.View.Errors.empty());
    EXPECT_EQ(b.View.Caption, "Status:");
}

} // namespace
