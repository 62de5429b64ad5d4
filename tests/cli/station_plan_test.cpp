// What the --repeat loop probes while it waits for a unit (PortFollow), and
// which ports the station takes and when a unit may start on one
// (StationPlan): tick by tick, with the ports present changing between
// ticks, as the event loop hands them over. No clock, no system.

#include "PortFollow.h"
#include "StationPlan.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zivive::cli {
namespace {

// A port as the shell describes it.
PresentPort Port(std::string device, std::string byId = {}, std::string socket = {},
                 bool usb = true, std::string serial = {}) {
    // Only the device is required. A port is a USB one unless a row passes false, and fields left
    // empty stand for a port with no such link, socket or serial number.
    PresentPort port;
    port.Device = std::move(device);
    port.ById = std::move(byId);
    port.Socket = std::move(socket);
    port.Usb = usb;
    port.SerialNumber = std::move(serial);
    return port;
}

// These strings are built at program start, in the order they are defined in this file. The ports
// and tables further down copy them, so they have to stay above those; moved below, the tables
// would read strings not yet constructed. The two sockets differ in one digit, the 2 or 3 before
// ":1.0".
const std::string SocketA = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
const std::string SocketB = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0";
// By-id links name the adapter, not the place it is plugged into. Pairing Unit2 with SocketA,
// where Unit1 was before, is how a row says that another adapter went into the same socket.
const std::string Unit1 = "/dev/serial/by-id/usb-FTDI_FT232R_UNIT1-if00-port0";
const std::string Unit2 = "/dev/serial/by-id/usb-FTDI_FT232R_UNIT2-if00-port0";
const std::string Unit3 = "/dev/serial/by-id/usb-FTDI_FT232R_UNIT3-if00-port0";

// --- PortFollow ----------------------------------------------------------------

struct FollowTick {
    // The whole list of ports at that look, not the change since the last one; an empty list means
    // that everything is unplugged.
    std::vector<PresentPort> Present; // at this tick's look
    std::string Target;               // what the loop probes then
    // Applied after this tick's target is checked, so a refusal shows at the next tick at the
    // earliest. One refusal at each of two ticks and two at a single tick lead to the same result:
    // the port is left alone from then on.
    int Refusals = 0; // times the target then does not open (at this and later ticks)
};

// Device, Canonical and AtStart build the follower, Socket is checked before the first tick, and
// the ticks then run on that one object. What a tick expects therefore depends on the ticks above
// it, and reordering them changes the scenario.
struct FollowRow {
    const char* Name;
    std::string Device;    // what the entry's line names
    // The same as Device where there is no link to follow or nothing is plugged in behind it.
    std::string Canonical; // its links followed
    std::vector<PresentPort> AtStart;
    // Empty when neither the entry's line nor the port found at start gives a socket.
    std::string Socket; // the socket followed
    std::vector<FollowTick> Ticks;
};

// A row is named by its name when it fails.
void PrintTo(const FollowRow& row, std::ostream* out) {
    *out << row.Name;
}

// The fixture holds no state: each row builds a follower of its own, so rows can run alone or in
// any order.
class PortFollowTest : public testing::TestWithParam<FollowRow> {};

TEST_P(PortFollowTest, Ticks) {
    const FollowRow& row = GetParam();
    // The last argument is the folder of socket links. The row with a by-path line needs the
    // socket from the line itself, as only /dev/ttyS0 is present at start and Socket() must still
    // be SocketA.
    PortFollow follow(row.Device, row.Canonical, row.AtStart, "/dev/serial/by-path/");
    EXPECT_EQ(follow.Socket(), row.Socket);
    int tick = 0;
    for (const FollowTick& t : row.Ticks) {
        ++tick;
        // The look comes before the question: the target is expected to reflect the ports of this
        // tick, not those of the previous one.
        follow.Look(t.Present);
        EXPECT_EQ(follow.Target(), t.Target) << "tick " << tick;
        for (int i = 0; i < t.Refusals; ++i) {
            // The target is asked for again at each pass, so that a refusal names what the loop
            // would be probing at that moment, even if the refusal before it had moved the target.
            follow.Refused(follow.Target());
        }
    }
}

// The first four rows know a socket: the target is the node of whatever port sits in it, or the
// entry's own device while it is empty. The last four know none: a port that was not there at
// start is probed until it has been refused twice or goes, and otherwise the entry's device is. A
// refused port gets a new chance once a look misses it, or when its node carries another adapter.
const FollowRow kFollowRows[] = {
    {"socket_kept_across_adapters",
     Unit1,
     "/dev/ttyUSB0",
     {Port("/dev/ttyUSB0", Unit1, SocketA)},
     SocketA,
     {
         {{Port("/dev/ttyUSB0", Unit1, SocketA)}, "/dev/ttyUSB0"},
         // Unit 1 taken out with its adapter: the socket is empty.
         {{}, Unit1},
         // Unit 2 brings its own adapter into the same socket.
         {{Port("/dev/ttyUSB1", Unit2, SocketA)}, "/dev/ttyUSB1"},
         // A unit in another socket is not this loop's.
         {{Port("/dev/ttyUSB1", Unit2, SocketA), Port("/dev/ttyUSB0", Unit3, SocketB)},
          "/dev/ttyUSB1"},
         {{Port("/dev/ttyUSB0", Unit3, SocketB)}, Unit1},
     }},
    {"one_adapter_that_stays_is_the_entry_s_device_every_tick",
     Unit1,
     "/dev/ttyUSB0",
     {Port("/dev/ttyUSB0", Unit1, SocketA)},
     SocketA,
     {
         {{Port("/dev/ttyUSB0", Unit1, SocketA)}, "/dev/ttyUSB0"},
         {{Port("/dev/ttyUSB0", Unit1, SocketA), Port("/dev/ttyUSB1", Unit2, SocketB)},
          "/dev/ttyUSB0"},
         {{Port("/dev/ttyUSB0", Unit1, SocketA)}, "/dev/ttyUSB0"},
     }},
    {"user_by_path_line_with_nothing_plugged_in_at_start",
     SocketA,
     SocketA,
     {Port("/dev/ttyS0", {}, {}, false)},
     SocketA,
     {
         {{Port("/dev/ttyS0", {}, {}, false)}, SocketA},
         {{Port("/dev/ttyS0", {}, {}, false), Port("/dev/ttyUSB3", Unit1, SocketA)},
          "/dev/ttyUSB3"},
         {{Port("/dev/ttyS0", {}, {}, false)}, SocketA},
         {{Port("/dev/ttyUSB0", Unit2, SocketA)}, "/dev/ttyUSB0"},
     }},
    {"entry_found_by_its_links_followed",
     "/home/bench/unit-port",
     "/dev/ttyACM0",
     {Port("/dev/ttyACM0", Unit1, SocketB)},
     SocketB,
     {
         {{Port("/dev/ttyACM1", Unit2, SocketB)}, "/dev/ttyACM1"},
     }},
    {"no_socket_known_a_port_that_appears_is_probed_while_it_is_there",
     "/dev/ttyUSB0",
     "/dev/ttyUSB0",
     {Port("/dev/ttyUSB0", Unit1)},
     "",
     {
         {{Port("/dev/ttyUSB0", Unit1)}, "/dev/ttyUSB0"},
         {{Port("/dev/ttyUSB0", Unit1), Port("/dev/ttyUSB1", Unit2)}, "/dev/ttyUSB1"},
         {{Port("/dev/ttyUSB0", Unit1), Port("/dev/ttyUSB1", Unit2)}, "/dev/ttyUSB1"},
         // Gone: back to the entry's own device.
         {{Port("/dev/ttyUSB0", Unit1)}, "/dev/ttyUSB0"},
     }},
    {"no_socket_ports_present_at_start_are_no_new_ones",
     Unit1,
     Unit1,
     {Port("/dev/ttyUSB5", Unit3), Port("/dev/ttyS0", {}, {}, false)},
     "",
     {
         {{Port("/dev/ttyUSB5", Unit3), Port("/dev/ttyS0", {}, {}, false)}, Unit1},
         {{Port("/dev/ttyUSB5", Unit3), Port("/dev/ttyS0", {}, {}, false),
           Port("/dev/ttyUSB0", Unit2)},
          "/dev/ttyUSB0"},
     }},
    {"no_socket_port_held_by_another_loop_is_skipped_until_it_goes",
     Unit1,
     Unit1,
     {},
     "",
     {
         // Tried twice (a fresh node may not open at once), then left alone.
         {{Port("/dev/ttyUSB1", Unit2)}, "/dev/ttyUSB1", 1},
         {{Port("/dev/ttyUSB1", Unit2)}, "/dev/ttyUSB1", 1},
         {{Port("/dev/ttyUSB1", Unit2)}, Unit1},
         // Another port appears: it is probed, the held one still not.
         {{Port("/dev/ttyUSB1", Unit2), Port("/dev/ttyUSB2", Unit3)}, "/dev/ttyUSB2"},
         {{Port("/dev/ttyUSB1", Unit2)}, Unit1},
         // Gone and back: a new chance.
         {{}, Unit1},
         {{Port("/dev/ttyUSB1", Unit2)}, "/dev/ttyUSB1"},
     }},
    {"no_socket_a_new_adapter_on_the_node_the_last_one_had",
     Unit1,
     Unit1,
     {},
     "",
     {
         {{Port("/dev/ttyUSB0", Unit2)}, "/dev/ttyUSB0", 2},
         {{Port("/dev/ttyUSB0", Unit2)}, Unit1},
         // Between two looks unit 2's adapter went and unit 3's took its node.
         {{Port("/dev/ttyUSB0", Unit3)}, "/dev/ttyUSB0"},
     }},
};

// Each row becomes a test of its own, which a filter such as
// Rows/PortFollowTest.Ticks/socket_kept_across_adapters runs alone.
INSTANTIATE_TEST_SUITE_P(Rows, PortFollowTest, testing::ValuesIn(kFollowRows),
                         [](const testing::TestParamInfo<FollowRow>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, and no name twice in a suite, so a new row has to be named
                             // in the same way.
                             return std::string(info.param.Name);
                         });

TEST(FindPort, ByNodeLinkSocketOrLinksFollowed) {
    // The first port has no by-id link and no socket. That gives the row with the empty line its
    // point: compared without a check for emptiness, "" would equal those empty fields and find
    // /dev/ttyS0.
    const std::vector<PresentPort> present{Port("/dev/ttyS0", {}, {}, false),
                                           Port("/dev/ttyUSB0", Unit1, SocketA)};
    struct Row {
        const char* Name;
        // Either one may match. "/home/u/port" equals no field of a port, but its Canonical,
        // /dev/ttyUSB0, is the second port's node; Unit2 matches in neither form.
        std::string Device, Canonical;
        std::string Found; // its device; empty: none
    };
    const Row rows[] = {
        {"device node", "/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"by-id link", Unit1, "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"socket link", SocketA, "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"another link, followed", "/home/u/port", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"a PC's own port", "/dev/ttyS0", "/dev/ttyS0", "/dev/ttyS0"},
        {"nothing present there", Unit2, Unit2, ""},
        {"an empty line names nothing", "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const auto found = FindPort(present, row.Device, row.Canonical);
        // No port found is turned into an empty string, which cannot be mistaken for a hit, as
        // both ports present have a device.
        EXPECT_EQ(found ? found->Device : std::string(), row.Found);
    }
}

// --- StationPlan -----------------------------------------------------------------

struct PlanStep {
    // Says which of the other fields count: a look reads Present, a start and the ends read
    // Device, and Stop reads none. FailedUnrecorded is a failed unit whose line did not get into
    // the log.
    enum Kind { Look, Start, Updated, Failed, FailedUnrecorded, Stopped, Stop } What;
    std::vector<PresentPort> Present; // Look
    std::string Device;               // Start and the ends
    // Look: the devices taken, then "-" and those dropped ("a b - c");
    // Start: the unit's number, or "none".
    std::string Expect;
    // Compared after every step, so a step that leaves it out also claims that the plan is not
    // over yet.
    bool Over = false; // afterwards
};

PlanStep Look(std::vector<PresentPort> present, std::string expect) {
    // The fields are filled by position, so a field added to PlanStep or moved in it has to be
    // followed in these three helpers and in the Stop steps written out in the table.
    return {PlanStep::Look, std::move(present), {}, std::move(expect)};
}
PlanStep Start(std::string device, std::string expect, bool over = false) {
    return {PlanStep::Start, {}, std::move(device), std::move(expect), over};
}
PlanStep End(PlanStep::Kind end, std::string device, bool over = false) {
    // Expect stays empty because an end gives nothing back to compare; its effect shows in Over,
    // in later steps and in the tally.
    return {end, {}, std::move(device), {}, over};
}

struct PlanRow {
    const char* Name;
    // The number of units that may start over all ports together; without a value there is no
    // limit.
    std::optional<int> Count;
    bool StopOnFailure;
    std::vector<PlanStep> Steps;
    // A failed unit whose line is not in the log counts twice, as failed and as unrecorded: {1, 0,
    // 1, 0, 1} is one unit in all.
    BenchTally Tally;
};

// GoogleTest finds this through the namespace of PlanRow, so it has to stay beside the type;
// otherwise a failing row would be printed as raw bytes.
void PrintTo(const PlanRow& row, std::ostream* out) {
    *out << row.Name;
}

class StationPlanTest : public testing::TestWithParam<PlanRow> {};

// One plan lives through all steps of a row, and every step checks both its own result and whether
// the plan is over. The checks do not stop the test, so one wrong step can make later ones fail
// too; the first step reported is the one to look at.
TEST_P(StationPlanTest, Steps) {
    const PlanRow& row = GetParam();
    StationPlan plan(row.Count, row.StopOnFailure);
    int n = 0;
    for (const PlanStep& step : row.Steps) {
        ++n;
        // Fresh for each step: the ends and Stop leave it empty, which matches their empty Expect.
        std::string got;
        switch (step.What) {
        case PlanStep::Look: {
            const StationPlan::Changes changes = plan.Look(step.Present);
            for (const PresentPort& port : changes.Take) {
                // Devices are joined in the order the plan returns them, so a row fixes that order
                // as well as the set.
                got += (got.empty() ? "" : " ") + port.Device;
            }
            if (!changes.Drop.empty()) {
                // The dash appears only when something is dropped. With a and b taken and c
                // dropped the text is "a b - c"; with c dropped alone it is "- c".
                got += got.empty() ? "-" : " -";
                for (const std::string& device : changes.Drop) {
                    got += " " + device;
                }
            }
            break;
        }
        case PlanStep::Start: {
            // No value means that no unit may start on this port now: it already has one, the
            // count is used up, or the plan is stopping.
            const std::optional<int> unit = plan.Start(step.Device);
            got = unit ? std::to_string(*unit) : "none";
            break;
        }
        case PlanStep::Updated:
            plan.Ended(step.Device, UnitEnd::Updated);
            break;
        case PlanStep::Failed:
            plan.Ended(step.Device, UnitEnd::Failed);
            break;
        case PlanStep::FailedUnrecorded:
            // The false says that the run's line is not in the log. The row that uses it expects
            // no further unit although StopOnFailure is off.
            plan.Ended(step.Device, UnitEnd::Failed, false);
            break;
        case PlanStep::Stopped:
            plan.Ended(step.Device, UnitEnd::Stopped);
            break;
        case PlanStep::Stop:
            // Units already started go on; each still has to report its end before the plan is
            // over.
            plan.Stop();
            break;
        }
        EXPECT_EQ(got, step.Expect) << "step " << n;
        EXPECT_EQ(plan.Over(), step.Over) << "step " << n;
    }
    // Read once, after the last step. Units counts the starts that got a number, so a start
    // answered "none" adds nothing, while a stopped unit is still counted.
    EXPECT_EQ(plan.Tally().Units, row.Tally.Units);
    EXPECT_EQ(plan.Tally().Updated, row.Tally.Updated);
    EXPECT_EQ(plan.Tally().Failed, row.Tally.Failed);
    EXPECT_EQ(plan.Tally().Stopped, row.Tally.Stopped);
    EXPECT_EQ(plan.Tally().Unrecorded, row.Tally.Unrecorded);
}

// Not USB, so the rows expect these never to be taken, not even when one goes and comes back
// between looks.
const PresentPort OwnS0 = Port("/dev/ttyS0", {}, {}, false);
const PresentPort OwnS1 = Port("/dev/ttyS1", {}, {}, false);
const PresentPort Usb0 = Port("/dev/ttyUSB0", Unit1, SocketA);
const PresentPort Usb1 = Port("/dev/ttyUSB1", Unit2, SocketB);
// Has no socket, and the rows still expect it to be taken: the station does not need to know where
// an adapter is plugged in.
const PresentPort Acm0 = Port("/dev/ttyACM0", Unit3);

// A plan is over once no new unit may start and none is running. With a count of 2, /dev/ttyUSB0
// and /dev/ttyUSB1 get units 1 and 2 and /dev/ttyACM0 gets none; the first end leaves one unit
// running, so only the second makes Over true. Unit numbers run on across ports, and a port that
// vanishes under a running unit is reported as dropped at the first look after that unit's end.
const PlanRow kPlanRows[] = {
    {"usb_adapters_present_at_start_taken_the_pc_s_own_ports_never",
     {},
     false,
     {
         Look({OwnS0, Usb0, OwnS1, Usb1}, "/dev/ttyUSB0 /dev/ttyUSB1"),
         Look({OwnS0, Usb0, OwnS1, Usb1}, ""),
         // The PC's own port gone and back: still the PC's own.
         Look({Usb0, Usb1}, ""),
         Look({OwnS0, Usb0, Usb1}, ""),
     },
     {}},
    {"port_appearing_mid_run_taken_at_the_next_look",
     {},
     false,
     {
         Look({OwnS0}, ""),
         Look({OwnS0, Acm0}, "/dev/ttyACM0"),
         Start("/dev/ttyACM0", "1"),
         Look({OwnS0, Acm0, Usb0}, "/dev/ttyUSB0"),
         Start("/dev/ttyUSB0", "2"),
         End(PlanStep::Updated, "/dev/ttyACM0"),
         End(PlanStep::Updated, "/dev/ttyUSB0"),
     },
     {2, 2, 0, 0, 0}},
    {"count_over_ports_two_answering_at_the_same_tick",
     2,
     false,
     {
         Look({Usb0, Usb1, Acm0}, "/dev/ttyUSB0 /dev/ttyUSB1 /dev/ttyACM0"),
         Start("/dev/ttyUSB0", "1"),
         // The last two answer at one tick: only one of them starts.
         Start("/dev/ttyUSB1", "2"),
         Start("/dev/ttyACM0", "none"),
         End(PlanStep::Updated, "/dev/ttyUSB0"),
         End(PlanStep::Failed, "/dev/ttyUSB1", true),
     },
     {2, 1, 1, 0, 0}},
    {"one_port_one_unit_at_a_time",
     {},
     false,
     {
         Look({Usb0}, "/dev/ttyUSB0"),
         Start("/dev/ttyUSB0", "1"),
         Start("/dev/ttyUSB0", "none"),
         End(PlanStep::Updated, "/dev/ttyUSB0"),
         Start("/dev/ttyUSB0", "2"),
         End(PlanStep::Updated, "/dev/ttyUSB0"),
     },
     {2, 2, 0, 0, 0}},
    {"stop_on_failure_no_new_unit_the_runs_on_finish",
     {},
     true,
     {
         Look({Usb0, Usb1, Acm0}, "/dev/ttyUSB0 /dev/ttyUSB1 /dev/ttyACM0"),
         Start("/dev/ttyUSB0", "1"),
         Start("/dev/ttyUSB1", "2"),
         End(PlanStep::Failed, "/dev/ttyUSB0"),
         Start("/dev/ttyACM0", "none"),
         // A port that appears now is listed, but no unit starts on it.
         Look({Usb0, Usb1, Acm0, Port("/dev/ttyUSB2", Unit1)}, "/dev/ttyUSB2"),
         Start("/dev/ttyUSB2", "none"),
         End(PlanStep::Updated, "/dev/ttyUSB1", true),
     },
     {2, 1, 1, 0, 0}},
    {"without_stop_on_failure_a_failure_ends_nothing",
     {},
     false,
     {
         Look({Usb0}, "/dev/ttyUSB0"),
         Start("/dev/ttyUSB0", "1"),
         End(PlanStep::Failed, "/dev/ttyUSB0"),
         Start("/dev/ttyUSB0", "2"),
         End(PlanStep::Updated, "/dev/ttyUSB0"),
     },
     {2, 1, 1, 0, 0}},
    {"a_line_not_in_the_log_no_unit_after_it",
     {},
     false,
     {
         Look({Usb0, Usb1}, "/dev/ttyUSB0 /dev/ttyUSB1"),
         Start("/dev/ttyUSB0", "1"),
         End(PlanStep::FailedUnrecorded, "/dev/ttyUSB0", true),
         Start("/dev/ttyUSB1", "none", true),
     },
     {1, 0, 1, 0, 1}},
    {"port_going_and_coming_back",
     {},
     false,
     {
         Look({Usb0, Usb1}, "/dev/ttyUSB0 /dev/ttyUSB1"),
         Look({Usb1}, "- /dev/ttyUSB0"),
         Look({Usb1, Usb0}, "/dev/ttyUSB0"),
         // Gone while its unit is being programmed: dropped once the run is over.
         Start("/dev/ttyUSB0", "1"),
         Look({Usb1}, ""),
         End(PlanStep::Failed, "/dev/ttyUSB0"),
         Look({Usb1}, "- /dev/ttyUSB0"),
     },
     {1, 0, 1, 0, 0}},
    {"a_stop_while_two_units_run",
     {},
     false,
     {
         Look({Usb0, Usb1, Acm0}, "/dev/ttyUSB0 /dev/ttyUSB1 /dev/ttyACM0"),
         Start("/dev/ttyUSB0", "1"),
         Start("/dev/ttyUSB1", "2"),
         {PlanStep::Stop, {}, {}, {}, false},
         Start("/dev/ttyACM0", "none"),
         End(PlanStep::Stopped, "/dev/ttyUSB0"),
         End(PlanStep::Stopped, "/dev/ttyUSB1", true),
     },
     {2, 0, 0, 2, 0}},
    {"a_stop_with_no_unit_on_is_over_at_once",
     {},
     false,
     {
         Look({Usb0}, "/dev/ttyUSB0"),
         {PlanStep::Stop, {}, {}, {}, true},
     },
     {}},
};

// A row added to the table is run without any further registration.
INSTANTIATE_TEST_SUITE_P(Rows, StationPlanTest, testing::ValuesIn(kPlanRows),
                         [](const testing::TestParamInfo<PlanRow>& info) {
                             return std::string(info.param.Name);
                         });

} // namespace
} // namespace zivive::cli
