// The form's logic as every shell gets it: operator picks, changed inputs,
// the error box's queue, the port number, and how a run's end is told.

#include "FormPresenter.h"
#include "PortWords.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zivive;

const std::string Ok = "\r\nOK\r\n";

// A line whose device answers every command with `Reply`; counts its openings and closings.
class CountingLink : public SerialLink {
  public:
    // Read anew at each command, so a test can change the device's mind between two runs.
    std::string Reply = Ok;
    // When this is not empty, Open throws it after closing the line that was open and before
    // noting the number, so Opened lists successful openings only.
    std::string OpenFailure;
    std::vector<int> Opened; // the numbers opened, in order
    int Closes = 0;
    bool Open_ = false;
    std::deque<char> Rx;

    void Open(std::uint16_t number) override {
        // Opening over an open line closes it first, so a move from one port to another counts as
        // one closing and one opening.
        Close();
        if (!OpenFailure.empty()) {
            throw std::runtime_error(OpenFailure);
        }
        Opened.push_back(number);
        Open_ = true;
    }
    void Close() override {
        // Closing a line that is already closed is not counted, so Closes tells how often a line
        // was really let go.
        Closes += Open_ ? 1 : 0;
        Open_ = false;
        // An answer left unread must not turn up on the next line opened.
        Rx.clear();
    }
    bool IsOpen() const override { return Open_; }
    // What was sent does not matter: each call queues one whole Reply, which waits in Rx until
    // ReceivedData announces it.
    void PutString(std::string_view) override { Rx.insert(Rx.end(), Reply.begin(), Reply.end()); }
    char GetChar() override {
        // front() on an empty queue is undefined, so no more may be read than Rx holds; RunToEnd
        // announces exactly that many bytes.
        const char byte = Rx.front();
        Rx.pop_front();
        return byte;
    }
};

class FakeForm : public FormView {
  public:
    std::array<std::string, 3> Values{"internet", "web", "secret"};
    RunState Shown;
    int Shows = 0; // states drawn
    // Keeps each filling, so a test can tell boxes that were left alone from boxes filled with
    // empty values.
    std::vector<std::array<std::string, 3>> Filled;
    std::vector<std::string> Boxes; // every error box shown, in order
    // A box that returns only once closed, as a system's modal box does.
    bool Modal = false;
    FormPresenter* Presenter = nullptr;

    std::string SettingValue(int step) const override {
        return Values[static_cast<std::size_t>(step - 1)];
    }
    void Show(const RunState& state) override {
        Shown = state;
        ++Shows;
    }
    void SetValues(const std::array<std::string, 3>& values) override {
        Values = values;
        Filled.push_back(values);
    }
    void ShowErrorBox(std::string_view message) override {
        Boxes.emplace_back(message);
        if (Modal) {
            // Another fault while the box is up waits for it.
            Presenter->Report("while the box is up");
            Presenter->ErrorClosed();
        }
    }
};

// Link and Form stand before Presenter because it is built with them; members are made in this
// order and destroyed in reverse, so both outlive it.
struct Fixture : ::testing::Test {
    CountingLink Link;
    FakeForm Form;
    FormPresenter Presenter{
        OperatorTable{{"Alpha", "alpha.apn", "al", "pw1"}, {"Beta", "beta.apn", "", ""}}, Link,
        Form};

    // Form exists before the presenter does, so it can only be told of it here.
    Fixture() { Form.Presenter = &Presenter; }

    // Ticks until the run lets go of the port, answering as it goes.
    void RunToEnd() {
        // The limit of 12 keeps a run that never lets go from hanging the test; the checks after
        // the call then fail instead.
        for (int tick = 0; tick < 12 && Link.IsOpen(); ++tick) {
            Presenter.Tick();
            // A silent device announces nothing, so the run sees only the tick.
            if (!Link.Rx.empty()) {
                Presenter.ReceivedData(static_cast<std::uint16_t>(Link.Rx.size()));
            }
        }
        Presenter.Tick();
    }
};

TEST_F(Fixture, PickingAnOperatorFillsTheThreeValues) {
    struct Case {
        int index;
        std::optional<std::array<std::string, 3>> values;
    };
    // -1 and 2 lie just outside the two operators, 0 and 1. Beta's empty values are still values
    // and must be filled in, while an index outside must not touch the boxes at all.
    const Case cases[] = {
        {0, std::array<std::string, 3>{"alpha.apn", "al", "pw1"}},
        {1, std::array<std::string, 3>{"beta.apn", "", ""}},
        {-1, std::nullopt},
        {2, std::nullopt},
    };
    for (const Case& c : cases) {
        Form.Filled.clear();
        Presenter.PickOperator(c.index);
        if (c.values) {
            ASSERT_EQ(Form.Filled.size(), 1u) << c.index;
            EXPECT_EQ(Form.Filled[0], *c.values) << c.index;
        } else {
            EXPECT_TRUE(Form.Filled.empty()) << c.index;
        }
    }
}

TEST_F(Fixture, ChangedInputsLeaveARunAloneAndClearItsResultAfter) {
    Link.Reply = "\r\nERROR\r\n";
    // One tick follows and no data is announced, so the ERROR lies unread and the run is still
    // under way when the inputs change.
    Presenter.Guarded([&] { Presenter.Update(); });
    Presenter.Tick();
    Presenter.InputsChanged();
    Presenter.PickOperator(0);
    Presenter.PortPicked(1);
    EXPECT_EQ(Form.Shown.Phase, RunPhase::Programming);
    EXPECT_TRUE(Form.Shown.HoldsPort);
    EXPECT_TRUE(Form.Filled.size() == 1) << "the pick fills the boxes all the same";

    RunToEnd();
    ASSERT_EQ(Form.Shown.Phase, RunPhase::Failed);
    ASSERT_FALSE(StatusReason(Form.Shown).empty());
    for (const auto& change : std::vector<std::function<void()>>{
             [&] { Presenter.InputsChanged(); }, [&] { Presenter.PickOperator(1); },
             [&] { Presenter.PortPicked(1); }}) {
        // The first change leaves the form idle, so a failed result is written into the form's
        // copy before each one; only a fresh state from the presenter can clear it.
        Form.Shown.Phase = RunPhase::Failed;
        Form.Shown.Progress = 1;
        change();
        EXPECT_EQ(Form.Shown.Phase, RunPhase::Idle);
        EXPECT_EQ(Form.Shown.Progress, 0);
        EXPECT_EQ(StatusReason(Form.Shown), "");
        EXPECT_FALSE(Presenter.Run().Failure());
    }
}

TEST_F(Fixture, ErrorsWaitForTheBoxInTheOrderTheyCame) {
    // A shows at once and B waits. The second A is dropped because A is showing, C waits behind B,
    // and the second B is dropped because it is waiting already.
    for (const char* message : {"A", "B", "A", "C", "B"}) {
        Presenter.Report(message);
    }
    EXPECT_EQ(Form.Boxes, (std::vector<std::string>{"A"}));
    EXPECT_EQ(Presenter.Errors().Pending(), (std::deque<std::string>{"B", "C"}));
    Presenter.ErrorClosed();
    Presenter.ErrorClosed();
    EXPECT_EQ(Form.Boxes, (std::vector<std::string>{"A", "B", "C"}));
    Presenter.ErrorClosed();
    EXPECT_FALSE(Presenter.Errors().Showing());
    Presenter.ErrorClosed(); // a stray close shows nothing
    Presenter.Report("A");   // once closed, the same text shows again
    EXPECT_EQ(Form.Boxes, (std::vector<std::string>{"A", "B", "C", "A"}));
}

TEST_F(Fixture, AModalBoxShowsTheMessagesThatCameWhileItWasUpAfterIt) {
    Form.Modal = true;
    Presenter.Report("first");
    EXPECT_EQ(Form.Boxes, (std::vector<std::string>{"first", "while the box is up"}));
    EXPECT_FALSE(Presenter.Errors().Showing());
}

TEST_F(Fixture, GuardedReportsWhatAHandlerThrows) {
    Presenter.Guarded([] { throw std::runtime_error("Send trouble"); });
    // Without this the next message would wait in the queue and never reach Boxes.
    Presenter.ErrorClosed();
    // An int is no std::exception and has no text to show, so the general sentence stands in for
    // it.
    Presenter.Guarded([] { throw 42; });
    EXPECT_EQ(Form.Boxes,
              (std::vector<std::string>{"Send trouble", "An unexpected error occurred."}));
}

TEST_F(Fixture, ThePortNumberMovesTheLineOnlyWhenItChangesWhileOpen) {
    Presenter.ChoosePort(3); // closed: nothing opens
    EXPECT_TRUE(Link.Opened.empty());
    Presenter.Update();
    EXPECT_EQ(Link.Opened, (std::vector<int>{3}));
    Presenter.ChoosePort(3);
    Presenter.Update(); // the line open on the same number is kept
    EXPECT_EQ(Link.Opened, (std::vector<int>{3}));
    EXPECT_EQ(Link.Closes, 0);

    // The run goes on over the new line: port 3 is closed and 5 opened, one closing so far. The
    // end of the run closes 5, which makes two.
    Presenter.ChoosePort(5); // open: the line moves there
    EXPECT_EQ(Link.Opened, (std::vector<int>{3, 5}));
    EXPECT_EQ(Link.Closes, 1);
    EXPECT_TRUE(Form.Shown.HoldsPort);
    RunToEnd();
    EXPECT_EQ(Form.Shown.Phase, RunPhase::Updated);
    EXPECT_EQ(Link.Closes, 2);
}

TEST_F(Fixture, APortOutOfRangeIsRefusedInWords) {
    // The two numbers next to the valid range of 1 to 16. While the line is closed ChoosePort
    // accepts them without complaint, and the refusal comes from Update.
    for (const int number : {0, 17}) {
        Presenter.ChoosePort(number);
        Presenter.Guarded([&] { Presenter.Update(); });
        Presenter.ErrorClosed();
    }
    EXPECT_EQ(Form.Boxes,
              (std::vector<std::string>{"Cannot open Com0: choose a port from Com1 to Com16.",
                                        "Cannot open Com17: choose a port from Com1 to Com16."}));
    EXPECT_TRUE(Link.Opened.empty());
    EXPECT_EQ(Form.Shown.Phase, RunPhase::Idle);
    EXPECT_FALSE(Form.Shown.HoldsPort);

    // Chosen while a run holds a line: the line goes and so does the run.
    Presenter.ChoosePort(2);
    Presenter.Update();
    // With a line open the choice takes effect at once, so here ChoosePort itself is what fails
    // and has to be guarded.
    Presenter.Guarded([&] { Presenter.ChoosePort(17); });
    EXPECT_FALSE(Link.IsOpen());
    EXPECT_FALSE(Form.Shown.HoldsPort);
    EXPECT_EQ(Form.Boxes.back(), "Cannot open Com17: choose a port from Com1 to Com16.");
}

// Enter presses Update only while Update may be pressed, and never as a held
// key's repeat; what it then does is what a click on Update does.
TEST(EnterKeyTest, PressesUpdateOnlyWhileUpdateMayBePressed) {
    // Where the form is when the key comes.
    enum class Before {
        Idle,
        RunStarted,  // Update pressed, no tick yet: Update still shows free
        RunOneStep,  // one tick on: the first command sent, Update greyed
        JustUpdated, // the tick that ended the run: Update greyed until the next
        Updated,
        Failed,
        PortOutOfRange,
        PortRefused, // the line cannot be opened
    };
    struct Case {
        const char* Name;
        Before Setup;
        bool AutoRepeat;
        bool Pressed;    // Update pressed; if not, nothing at all changed
        int Opens;       // lines the key opened
        RunPhase Phase;  // after the key
        const char* Box; // the error box the key brought up, or nullptr
    };
    const char* const OutOfRange = "Cannot open Com17: choose a port from Com1 to Com16.";
    const char* const Refused = "Com1 is held by another program.";
    const Case cases[] = {
        {"idle", Before::Idle, false, true, 1, RunPhase::Programming, nullptr},
        {"idle, a held key's repeat", Before::Idle, true, false, 0, RunPhase::Idle, nullptr},
        {"a run before its first tick", Before::RunStarted, false, false, 0, RunPhase::Programming,
         nullptr},
        {"a run one step in", Before::RunOneStep, false, false, 0, RunPhase::Programming, nullptr},
        {"a run one step in, a repeat", Before::RunOneStep, true, false, 0, RunPhase::Programming,
         nullptr},
        {"updated, Update still greyed", Before::JustUpdated, false, false, 0, RunPhase::Updated,
         nullptr},
        {"updated", Before::Updated, false, true, 1, RunPhase::Programming, nullptr},
        {"updated, a repeat", Before::Updated, true, false, 0, RunPhase::Updated, nullptr},
        {"failed", Before::Failed, false, true, 1, RunPhase::Programming, nullptr},
        {"failed, a repeat", Before::Failed, true, false, 0, RunPhase::Failed, nullptr},
        {"port out of range", Before::PortOutOfRange, false, true, 0, RunPhase::Idle, OutOfRange},
        {"port out of range, a repeat", Before::PortOutOfRange, true, false, 0, RunPhase::Idle,
         nullptr},
        {"port that cannot be opened", Before::PortRefused, false, true, 0, RunPhase::Idle,
         Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        CountingLink link;
        FakeForm form;
        FormPresenter presenter(OperatorTable{}, link, form);
        form.Presenter = &presenter;
        const auto tickUntilClosed = [&] {
            for (int tick = 0; tick < 12 && link.IsOpen(); ++tick) {
                presenter.Tick();
                if (!link.Rx.empty()) {
                    presenter.ReceivedData(static_cast<std::uint16_t>(link.Rx.size()));
                }
            }
        };
        switch (c.Setup) {
        case Before::Idle:
            break;
        case Before::RunStarted:
            presenter.Update();
            break;
        case Before::RunOneStep:
            presenter.Update();
            presenter.Tick();
            break;
        case Before::JustUpdated:
        case Before::Updated:
        case Before::Failed:
            link.Reply = c.Setup == Before::Failed ? "\r\nERROR\r\n" : Ok;
            presenter.Update();
            tickUntilClosed();
            if (c.Setup != Before::JustUpdated) {
                presenter.Tick();
            }
            break;
        case Before::PortOutOfRange:
            presenter.ChoosePort(17);
            break;
        case Before::PortRefused:
            link.OpenFailure = Refused;
            break;
        }
        const RunState before = presenter.State();
        const int shows = form.Shows;
        const std::size_t opens = link.Opened.size();

        EXPECT_EQ(presenter.EnterPressed(c.AutoRepeat), c.Pressed);
        EXPECT_EQ(link.Opened.size() - opens, static_cast<std::size_t>(c.Opens));
        EXPECT_EQ(presenter.State().Phase, c.Phase);
        EXPECT_EQ(form.Boxes,
                  c.Box != nullptr ? std::vector<std::string>{c.Box} : std::vector<std::string>{});
        if (!c.Pressed) {
            EXPECT_EQ(form.Shows, shows) << "nothing drawn anew";
            EXPECT_EQ(presenter.State(), before);
        } else if (c.Phase == RunPhase::Programming) {
            EXPECT_TRUE(presenter.State().HoldsPort);
            EXPECT_EQ(presenter.State().Step, 0) << "a run from its start";
        }
    }
}

TEST(PanelPlaceTest, KeepsToTheBottomEdgeAndTheBarToItsAnchors) {
    const Anchors bar{8, 64, 13, 4};
    struct Case {
        int width, height;
        Place panel, bar;
    };
    // The panel keeps its height of 85 and its top is the form's height less that: 293 - 85 = 208,
    // and 50 - 85 = -35 is left negative. The bar gets what its anchors leave: 398 - 8 - 13 = 377
    // wide and 85 - 64 - 4 = 17 high. A width of 10 would give -11 and is held at 0.
    const Case cases[] = {
        {398, 293, {0, 208, 398, 85}, {8, 64, 377, 17}}, // as designed
        {600, 400, {0, 315, 600, 85}, {8, 64, 579, 17}},
        {10, 50, {0, -35, 10, 85}, {8, 64, 0, 17}}, // narrower than the bar's anchors
    };
    for (const Case& c : cases) {
        const PanelPlaces places = PlacePanel(c.width, c.height, 85, bar);
        EXPECT_EQ(places.Panel, c.panel) << c.width << "x" << c.height;
        EXPECT_EQ(places.Bar, c.bar) << c.width << "x" << c.height;
    }
    // 60 - 64 - 4 is -8, so the height is held at 0 just as the width is.
    EXPECT_EQ(PlacePanel(398, 293, 60, bar).Bar.Height, 0) << "a panel lower than the anchors";
}

// A caller waiting for the end (the console) reads it from the state, never
// from a caption.
TEST(RunEndTest, FollowsThePhaseAndTheLine) {
    struct Case {
        RunPhase phase;
        bool lineOpen;
        RunEnd end;
    };
    // The phase decides first: Updated and Failed stand although the line is closed, as it is
    // after every finished run. A closed line means a lost one only when the phase tells of no
    // result.
    const Case cases[] = {
        {RunPhase::Programming, true, RunEnd::Running},
        {RunPhase::Programming, false, RunEnd::LineLost},
        {RunPhase::Idle, false, RunEnd::LineLost},
        {RunPhase::Updated, false, RunEnd::Updated},
        {RunPhase::Failed, false, RunEnd::Failed},
    };
    for (const Case& c : cases) {
        RunState state;
        state.Phase = c.phase;
        EXPECT_EQ(EndOf(state, c.lineOpen), c.end) << static_cast<int>(c.phase);
    }
}

TEST_F(Fixture, ARunEndsAsItsStateSays) {
    Presenter.Update();
    RunToEnd();
    EXPECT_EQ(EndOf(Presenter.State(), Link.IsOpen()), RunEnd::Updated);
    // One past the three steps, so all of them were done.
    EXPECT_EQ(Presenter.State().Step, 4);
    Link.Reply = "\r\nERROR\r\n";
    // The same presenter runs again, so the success before it must leave no trace in the new
    // result.
    Presenter.Update();
    RunToEnd();
    EXPECT_EQ(EndOf(Presenter.State(), Link.IsOpen()), RunEnd::Failed);
    ASSERT_TRUE(Presenter.State().Failure);
    EXPECT_EQ(Presenter.State().Failure->What, FailureReason::Kind::Refused);
    EXPECT_EQ(Presenter.State().Failure->Step, 1);
}

} // namespace

// The status line's tip: the reason after a failed run, with the shell's
// advice for the chosen entry where it gives any (here the advice to use an
// adapter present where the entry opened the PC's own port and nothing
// answered, as the Linux window gives it); the advice, which may cost the
// shell a look at the ports, is asked only after a failure.
TEST_F(Fixture, TheStatusTipGivesTheReasonAndTheAdviceForTheChosenEntry) {
    const std::string Conf = "/home/me/.config/zivive-programmer/ports.conf";
    const PresentPort ftdi{"/dev/ttyUSB0",
                           "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0",
                           "FT232R USB UART",
                           "FTDI",
                           "A1",
                           {},
                           true,
                           {},
                           {}};
    const PresentPort uart{"/dev/ttyS0", "", "", "", "", {}, false, {}, {}};
    const std::string silent =
        "The device did not answer the APN server (step 1 of 3, sent twice). It accepted no value.";
    const auto useAdapter = [&](int entry, const std::string& own) {
        const std::string com = "Com" + std::to_string(entry);
        return "\n" + com + " is not mapped in ports.conf, so it opens " + own +
               ", a serial port of the PC itself; a device on a USB adapter is not reached that "
               "way.\n"
               "USB serial adapters present:\n"
               "  /dev/ttyUSB0: FT232R USB UART (FTDI), by-id link "
               "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n"
               "To use /dev/ttyUSB0 as " +
               com + ", add this line to " + Conf + ":\n  " + com +
               "=/dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n"
               "A by-id link keeps its name when the adapter is plugged in again; a ttyUSB or "
               "ttyACM number may change.";
    };
    const struct {
        const char* Name;
        int Entry;                        // the entry chosen
        std::string Reply;                // the device's answer to every command
        std::string PortsConf;            // the user's ports.conf
        std::vector<PresentPort> Present; // the ports present
        bool MayAsk;                      // whether the advice may be asked (once at most)
        std::string Tip;
    } rows[] = {
        {"updated", 1, Ok, "", {ftdi}, false, ""},
        {"silent on the PC's own port, an adapter present",
         1,
         "",
         "",
         {uart, ftdi},
         true,
         silent + useAdapter(1, "/dev/ttyS0")},
        {"silent on another entry's own port",
         3,
         "",
         "",
         {uart, ftdi},
         true,
         silent + useAdapter(3, "/dev/ttyS2")},
        {"silent, no adapter present", 1, "", "", {uart}, true, silent},
        {"silent on an entry ports.conf maps",
         1,
         "",
         "Com1=/dev/ttyS0\n",
         {uart, ftdi},
         true,
         silent},
        {"refused at the first step",
         1,
         "\r\nERROR\r\n",
         "",
         {uart, ftdi},
         true,
         "The device refused the APN server (step 1 of 3, sent twice): \"ERROR\". It accepted "
         "no value."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        Link.Reply = row.Reply;
        Presenter.PortPicked(row.Entry);
        Presenter.Update();
        RunToEnd();
        const PortMap map = PortMap::Parse(row.PortsConf, Conf);
        std::vector<int> asked; // the entries the advice was asked for
        const std::string tip =
            Presenter.StatusTip(Form.Shown, [&](int entry, const FailureReason& failure) {
                asked.push_back(entry);
                return AdapterHint(failure, entry, map, [&] { return row.Present; });
            });
        EXPECT_EQ(tip, row.Tip);
        EXPECT_LE(asked.size(), row.MayAsk ? 1u : 0u);
        EXPECT_TRUE(asked.empty() || asked.front() == row.Entry);
        // A shell without advice shows the reason alone.
        EXPECT_EQ(Presenter.StatusTip(Form.Shown), StatusReason(Form.Shown));
    }
    // Before any run, and during one: nothing to say, nothing asked.
    int asked = 0;
    const auto advice = [&](int, const FailureReason&) {
        ++asked;
        return std::string("advice");
    };
    Presenter.InputsChanged();
    EXPECT_EQ(Presenter.StatusTip(Form.Shown, advice), "");
    Link.Reply = "";
    Presenter.Update();
    Presenter.Tick();
    ASSERT_EQ(Form.Shown.Phase, RunPhase::Programming);
    EXPECT_EQ(Presenter.StatusTip(Form.Shown, advice), "");
    EXPECT_EQ(asked, 0);
}
