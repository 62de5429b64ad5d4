// The loop of "zivive-cli program --repeat" on its own, tick by tick: when a
// unit counts as there, when as gone, and when the loop ends. A fake port
// stands for the line; a unit on it answers every probe at once or not at
// all.

#include "BenchLoop.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zivive::cli {
namespace {

// What is on the port.
enum class AtPort {
    Nothing, // the device does not exist (an adapter that comes with its unit)
    Silent,  // the port opens, nothing answers (a fixed port with no unit on its cable)
    Answers, // a unit answers every command with the reply
};

class FakeLink : public SerialLink {
  public:
    void Open(std::uint16_t number) override {
        Open_ = false;
        Waiting.clear();
        if (At == AtPort::Nothing) {
            throw std::runtime_error("no such device");
        }
        Number = number;
        Open_ = true;
    }
    void Close() override {
        Open_ = false;
        Waiting.clear();
    }
    bool IsOpen() const override { return Open_; }
    void PutString(std::string_view text) override {
        Sent.emplace_back(text);
        if (At == AtPort::Answers) {
            Waiting += Reply;
        }
    }
    char GetChar() override {
        const char c = Waiting.at(0);
        Waiting.erase(0, 1);
        return c;
    }

    AtPort At = AtPort::Nothing;
    std::string Reply = "\r\nOK\r\n";
    std::string Waiting; // received, not yet taken
    std::vector<std::string> Sent;
    std::uint16_t Number = 0;

  private:
    bool Open_ = false;
};

// What the loop told its owner: W waiting for a unit, U<n> unit n started
// ("U<n>-" when its run could not start), R waiting for its removal, E
// ended; p a probe sent.
class Transcript : public BenchView {
  public:
    explicit Transcript(FakeLink& link) : Link_(link) {}
    void WaitingForUnit() override { Text += 'W'; }
    bool StartUnit(int unit) override {
        Text += 'U' + std::to_string(unit);
        if (Link_.IsOpen()) {
            Text += "(line left open)";
        }
        const bool start = !FailStart;
        FailStart = false;
        if (!start) {
            Text += '-';
        }
        return start;
    }
    void WaitingForRemoval() override { Text += 'R'; }
    void LoopEnded() override { Text += 'E'; }

    std::string Text;
    bool FailStart = false;

  private:
    FakeLink& Link_;
};

struct Row {
    const char* Name;
    std::optional<int> Count;
    bool StopOnFailure;
    // One letter an event:
    //   t  a tick; what the unit answers comes before the next one
    //   n  nothing at the port any more, and an open line hangs up
    //   s  the port opens, nothing answers
    //   o  a unit that answers OK;  e  one that answers +CME ERROR: 10
    //   j  one that answers only with an echo and other text
    //   !  the next unit's run cannot open the port
    //   u, f, x  the unit's run ends: updated, failed, stopped
    //   U, F  the unit's run ends updated, failed, its outcome not recorded
    //   X  a stop while waiting or leaving
    const char* Script;
    const char* Transcript;
    BenchTally Tally;
};

class BenchLoopTest : public testing::TestWithParam<Row> {};

TEST_P(BenchLoopTest, Script) {
    const Row& row = GetParam();
    FakeLink link;
    Transcript view(link);
    BenchLoop loop(link, 7, row.Count, row.StopOnFailure, view);
    loop.Begin();
    std::size_t probes = 0;
    for (const char* c = row.Script; *c != '\0'; ++c) {
        switch (*c) {
        case 't':
            loop.Tick();
            for (; probes < link.Sent.size(); ++probes) {
                EXPECT_EQ(link.Sent[probes], "AT\r");
                view.Text += 'p';
            }
            if (link.IsOpen() && !link.Waiting.empty() &&
                loop.Current() != BenchLoop::Phase::Programming) {
                loop.Received(link.Waiting.size());
            }
            break;
        case 'n':
            link.At = AtPort::Nothing;
            if (link.IsOpen()) {
                loop.LineLost();
            }
            break;
        case 's':
            link.At = AtPort::Silent;
            break;
        case 'o':
        case 'e':
        case 'j':
            link.At = AtPort::Answers;
            link.Reply = *c == 'o'   ? "\r\nOK\r\n"
                         : *c == 'e' ? "\r\n+CME ERROR: 10\r\n"
                                     : "AT\r\r\nready\r\n";
            break;
        case '!':
            view.FailStart = true;
            break;
        case 'u':
        case 'f':
        case 'x':
        case 'U':
        case 'F':
            ASSERT_EQ(loop.Current(), BenchLoop::Phase::Programming);
            link.Close(); // a run ends with the port closed
            loop.UnitEnded(*c == 'u' || *c == 'U'   ? UnitEnd::Updated
                           : *c == 'f' || *c == 'F' ? UnitEnd::Failed
                                                    : UnitEnd::Stopped,
                           *c != 'U' && *c != 'F');
            break;
        case 'X':
            loop.Stop();
            break;
        default:
            FAIL() << "unknown event " << *c;
        }
    }
    EXPECT_EQ(view.Text, row.Transcript);
    EXPECT_EQ(loop.Tally().Units, row.Tally.Units);
    EXPECT_EQ(loop.Tally().Updated, row.Tally.Updated);
    EXPECT_EQ(loop.Tally().Failed, row.Tally.Failed);
    EXPECT_EQ(loop.Tally().Stopped, row.Tally.Stopped);
    EXPECT_EQ(loop.Tally().Unrecorded, row.Tally.Unrecorded);
    if (loop.Current() == BenchLoop::Phase::Ended) {
        EXPECT_FALSE(link.IsOpen()) << "the loop ended holding the port";
    }
    if (!link.Sent.empty()) {
        EXPECT_EQ(link.Number, 7);
    }
}

const Row kRows[] = {
    {"no_port_waits_quietly", {}, false, "tttt", "W", {}},
    {"silent_port_is_probed_every_tick", {}, false, "sttt", "Wppp", {}},
    {"unit_that_answers_ok_starts_at_the_next_tick", {}, false, "ott", "WpU1", {1, 0, 0, 0, 0}},
    {"unit_that_refuses_the_probe_is_there_too", {}, false, "ett", "WpU1", {1, 0, 0, 0, 0}},
    {"echo_and_other_text_are_no_answer", {}, false, "jttt", "Wppp", {}},
    {"port_appearing_late_then_answering", {}, false, "ttottt", "WpU1", {1, 0, 0, 0, 0}},
    {"unit_left_in_place_is_not_programmed_twice",
     {},
     false,
     "ottutttttt",
     "WpU1Rpppppp",
     {1, 1, 0, 0, 0}},
    // Leaving: tick 1 reopens and probes (answered); the unit is taken off
    // the cable; tick 2 probes (no answer), tick 3 counts one miss and
    // probes, tick 4 the second miss: gone.
    {"two_unanswered_probes_in_a_row_and_it_has_gone",
     {},
     false,
     "ottutsttt",
     "WpU1RpppW",
     {1, 1, 0, 0, 0}},
    {"one_unanswered_probe_is_not_enough",
     {},
     false,
     "ottuttstottt",
     "WpU1Rpppppp",
     {1, 1, 0, 0, 0}},
    // A unit left in place that misses a probe now and then, never two in a
    // row: each answer starts the count afresh, so it never counts as gone
    // and is never programmed again.
    {"a_miss_now_and_then_is_never_two_in_a_row",
     {},
     false,
     "ottutstotstotstotstottt",
     "WpU1Rppppppppppp",
     {1, 1, 0, 0, 0}},
    {"hang_up_while_leaving_and_the_next_unit",
     {},
     false,
     "ottutnttott",
     "WpU1RpWpU2",
     {2, 1, 0, 0, 0}},
    {"port_gone_when_reopened_after_the_run", {}, false, "ottunt", "WpU1RW", {1, 1, 0, 0, 0}},
    {"hang_up_while_waiting_waits_on", {}, false, "stnttott", "WppU1", {1, 0, 0, 0, 0}},
    {"failed_unit_goes_on", {}, false, "ottfnttottu", "WpU1RWpU2R", {2, 1, 1, 0, 0}},
    {"failed_unit_ends_with_stop_on_failure", {}, true, "ottftt", "WpU1E", {1, 0, 1, 0, 0}},
    {"count_ends_after_the_last_unit", 2, false, "ottunttottutt", "WpU1RWpU2E", {2, 2, 0, 0, 0}},
    {"count_counts_failed_units", 1, false, "ottf", "WpU1E", {1, 0, 1, 0, 0}},
    {"stop_while_waiting", {}, false, "sttXtt", "WppE", {}},
    {"stop_while_leaving", {}, false, "ottutX", "WpU1RpE", {1, 1, 0, 0, 0}},
    {"stop_during_a_run", {}, false, "ottx", "WpU1E", {1, 0, 0, 1, 0}},
    {"run_that_cannot_start_keeps_the_number", {}, false, "o!tttt", "WpU1-pU1", {1, 0, 0, 0, 0}},
    // A unit whose line did not reach the run log: the loop ends at once,
    // with or without --count, and whether the unit updated or failed.
    {"unrecorded_unit_ends_the_loop", {}, false, "ottUtt", "WpU1E", {1, 1, 0, 0, 1}},
    {"unrecorded_failed_unit_ends_the_loop", {}, false, "ottFtt", "WpU1E", {1, 0, 1, 0, 1}},
    {"unrecorded_unit_ends_the_loop_before_count",
     3,
     false,
     "ottunttottUtt",
     "WpU1RWpU2E",
     {2, 2, 0, 0, 1}},
};

INSTANTIATE_TEST_SUITE_P(Bench, BenchLoopTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.Name; });

} // namespace
} // namespace zivive::cli
