// The station's host on Windows (cli/Host.h's StationHost), under Wine: one
// loop serving several links at once, each on its own port, tick and phase;
// the claim that keeps a port one link's, also where Wine shares ports;
// and ports that appear and go in HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, seen by
// the station's scan within one tick.

#include "ComPort.h"
#include "Host.h"
#include "PluggedPort.h"
#include "SimProcess.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace host = zivive::cli::host;
using zivive::test::PluggedPort;
using zivive::test::SimProcess;
using Clock = std::chrono::steady_clock;

// What the station's loop told the station, and what the test does on each event.
struct Recorder : host::StationEvents {
    Clock::time_point Start = Clock::now();
    std::vector<Clock::duration> Scans;
    std::map<host::LinkId, std::vector<Clock::duration>> Ticks;
    std::map<host::LinkId, std::string> Bytes; // received on each link
    std::map<host::LinkId, std::vector<std::string>> Lost;
    std::vector<int> Stops;
    std::function<void()> OnScan;
    std::function<void(host::LinkId)> OnTick, OnReceived, OnLost;
    host::StationHost* Host = nullptr;

    void Scan() override {
        Scans.push_back(Clock::now() - Start);
        if (OnScan) {
            OnScan();
        }
    }
    void Tick(host::LinkId link) override {
        Ticks[link].push_back(Clock::now() - Start);
        if (OnTick) {
            OnTick(link);
        }
    }
    void Received(host::LinkId link, std::size_t count) override {
        for (std::size_t i = 0; i < count; ++i) {
            Bytes[link] += Host->Link(link).GetChar();
        }
        if (OnReceived) {
            OnReceived(link);
        }
    }
    void LineLost(host::LinkId link, const std::string& message) override {
        Lost[link].push_back(message);
        if (OnLost) {
            OnLost(link);
        }
    }
    void Stopped(int stop) override { Stops.push_back(stop); }
};

std::unique_ptr<host::StationHost> MakeStation() {
    auto station = host::MakeStationHost({true, "run the command again"}, false);
    if (!station) {
        throw std::runtime_error("no station on this platform");
    }
    return station;
}

class Station : public testing::Test {
  protected:
    void SetUp() override { PluggedPort::UnplugAll(); }
    void TearDown() override { PluggedPort::UnplugAll(); }
};

// Each of its links talks to its own port at once: a command on each, each
// answer on its own link, every byte sent on its own line.
TEST_F(Station, EachLinkTalksToItsOwnPort) {
    PluggedPort a(17);
    PluggedPort b(18);
    auto station = MakeStation();
    Recorder events;
    events.Host = station.get();
    const host::LinkId onA = station->AddLink("COM17");
    const host::LinkId onB = station->AddLink("COM18");
    EXPECT_NE(onA, onB);
    station->Link(onA).Open(1);
    station->Link(onB).Open(1);
    const std::map<host::LinkId, std::string> commands = {{onA, "AT%UDL00=\"on-a\"\r"},
                                                          {onB, "AT%UDL01=\"on-b\"\r"}};
    events.OnTick = [&](host::LinkId link) {
        if (events.Ticks[link].size() == 1) {
            station->Link(link).PutString(commands.at(link));
        } else if (events.Ticks[link].size() > 8) {
            station->Quit(1); // no answer within 4 s
        }
    };
    events.OnReceived = [&](host::LinkId) {
        if (events.Bytes[onA].find("OK\r\n") != std::string::npos &&
            events.Bytes[onB].find("OK\r\n") != std::string::npos) {
            station->Quit(0);
        }
    };
    EXPECT_EQ(station->Exec(events), 0) << events.Bytes[onA] << "|" << events.Bytes[onB];
    EXPECT_EQ(events.Bytes.size(), 2u);
    station.reset();
    a.Unplug();
    b.Unplug();
    EXPECT_EQ(a.Capture(), "AT%UDL00=\"on-a\"\r");
    EXPECT_EQ(b.Capture(), "AT%UDL01=\"on-b\"\r");
}

// Every link ticks every TickMs from when it was made, closed or open, in a
// phase of its own; the station's scan ticks from Exec; a link removed
// ticks no more.
TEST_F(Station, EachLinkTicksInItsOwnPhaseUntilRemoved) {
    // Its answer comes 250 ms after the first link's first tick: the second
    // link is made then, half a period out of the first one's phase.
    SimProcess sim(17, {L"--delay", L"250"});
    auto station = MakeStation();
    Recorder events;
    events.Host = station.get();
    const host::LinkId first = station->AddLink("COM17");
    std::optional<host::LinkId> second;
    Clock::duration secondMade{};
    events.OnTick = [&](host::LinkId link) {
        if (link == first && events.Ticks[first].size() == 1) {
            station->Link(first).PutString("AT\r");
        }
        if (link == first && events.Ticks[first].size() == 5) {
            station->RemoveLink(*second);
        }
        if (link == first && events.Ticks[first].size() == 8) {
            station->Quit(3);
        }
    };
    events.OnReceived = [&](host::LinkId link) {
        if (link == first && !second && events.Bytes[first].find("OK\r\n") != std::string::npos) {
            secondMade = Clock::now() - events.Start;
            second = station->AddLink("COM18"); // never opened
        }
    };
    events.Start = Clock::now();
    station->Link(first).Open(1);
    EXPECT_EQ(station->Exec(events), 3);
    const auto period = std::chrono::milliseconds(zivive::TickMs);
    // The first link and the scan, made as the loop began.
    ASSERT_EQ(events.Ticks[first].size(), 8u);
    for (std::size_t k = 0; k < events.Ticks[first].size(); ++k) {
        const auto due = period * static_cast<int>(k + 1);
        EXPECT_GE(events.Ticks[first][k], due - 2ms) << k;
        EXPECT_LT(events.Ticks[first][k], due + 200ms) << k;
    }
    ASSERT_GE(events.Scans.size(), 7u);
    for (std::size_t k = 0; k < events.Scans.size(); ++k) {
        const auto due = period * static_cast<int>(k + 1);
        EXPECT_GE(events.Scans[k], due - 2ms) << k;
        EXPECT_LT(events.Scans[k], due + 200ms) << k;
    }
    // The second, made a good part of a period after the first's tick: its
    // ticks from then on, none once removed at the first link's 5th tick.
    ASSERT_TRUE(second.has_value());
    EXPECT_GE(secondMade, period + 200ms);
    const std::vector<Clock::duration>& ticks = events.Ticks[*second];
    ASSERT_GE(ticks.size(), 2u);
    ASSERT_LE(ticks.size(), 4u);
    for (std::size_t k = 0; k < ticks.size(); ++k) {
        const auto due = secondMade + period * static_cast<int>(k + 1);
        EXPECT_GE(ticks[k], due - 2ms) << k;
        EXPECT_LT(ticks[k], due + 200ms) << k;
        EXPECT_LT(ticks[k], events.Ticks[first][4]) << k;
    }
}

// A port one link holds does not open on another, in this process or in
// another: Wine shares a COM port among its openers, the claim does not.
TEST_F(Station, APortALinkHoldsDoesNotOpenOnAnother) {
    PluggedPort port(19);
    auto station = MakeStation();
    const host::LinkId holder = station->AddLink("COM19");
    const host::LinkId other = station->AddLink("COM19");
    station->Link(holder).Open(1);
    EXPECT_TRUE(zivive::win32::PortClaimed(19));
    try {
        station->Link(other).Open(1);
        ADD_FAILURE() << "a second link opened COM19";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open COM19: another run of this program (zivive-cli or the window) "
                  "holds it. Let that run end, or close it, and run the command again.");
    }
    EXPECT_FALSE(station->Link(other).IsOpen());
    // Closed, the port is free again.
    station->Link(holder).Close();
    EXPECT_FALSE(zivive::win32::PortClaimed(19));
    station->Link(other).Open(1);
    EXPECT_TRUE(station->Link(other).IsOpen());
    station->RemoveLink(other);
    EXPECT_FALSE(zivive::win32::PortClaimed(19));
}

// A port pulled out tells its own link, and no other.
TEST_F(Station, APortPulledOutTellsItsOwnLink) {
    PluggedPort stays(20);
    PluggedPort goes(21);
    auto station = MakeStation();
    Recorder events;
    events.Host = station.get();
    const host::LinkId onStays = station->AddLink("COM20");
    const host::LinkId onGoes = station->AddLink("COM21");
    station->Link(onStays).Open(1);
    station->Link(onGoes).Open(1);
    events.OnScan = [&] {
        if (events.Scans.size() == 1) {
            goes.Unplug();
        } else if (events.Scans.size() > 10) {
            station->Quit(1);
        }
    };
    events.OnLost = [&](host::LinkId) { station->Quit(0); };
    EXPECT_EQ(station->Exec(events), 0);
    EXPECT_EQ(events.Lost.count(onStays), 0u);
    ASSERT_EQ(events.Lost[onGoes].size(), 1u);
    EXPECT_NE(events.Lost[onGoes].front().find("COM21"), std::string::npos)
        << events.Lost[onGoes].front();
}

bool Lists(const std::vector<zivive::PresentPort>& ports, const std::string& device) {
    return std::any_of(ports.begin(), ports.end(),
                       [&](const zivive::PresentPort& port) { return port.Device == device; });
}

// A port that appears is among PresentPorts() at the station's next scan,
// within one tick; under Wine SetupAPI knows nothing of it: no socket, no
// USB facts. Pulled out, it is gone at the next scan.
TEST_F(Station, AScanSeesAPortWithinOneTickOfItsComingAndGoing) {
    auto station = MakeStation();
    Recorder events;
    events.Host = station.get();
    std::optional<PluggedPort> port;
    std::optional<Clock::time_point> plugged, seen, unplugged, gone;
    std::optional<zivive::PresentPort> facts;
    Clock::duration longestScan{};
    events.OnScan = [&] {
        const Clock::time_point before = Clock::now();
        const std::vector<zivive::PresentPort> ports = host::PresentPorts();
        longestScan = std::max(longestScan, Clock::now() - before);
        const bool listed = Lists(ports, "COM22");
        if (events.Scans.size() == 2) {
            EXPECT_FALSE(listed);
            port.emplace(22);
            plugged = Clock::now();
        } else if (plugged && !seen && listed) {
            seen = Clock::now();
            for (const zivive::PresentPort& p : ports) {
                if (p.Device == "COM22") {
                    facts = p;
                }
            }
            port->Unplug();
            unplugged = Clock::now();
        } else if (unplugged && !gone && !listed) {
            gone = Clock::now();
            station->Quit(0);
        }
        if (events.Scans.size() > 12) {
            station->Quit(1);
        }
    };
    ASSERT_EQ(station->Exec(events), 0);
    ASSERT_TRUE(plugged && seen && unplugged && gone);
    const auto tick = std::chrono::milliseconds(zivive::TickMs);
    EXPECT_LE(*seen - *plugged, tick + 100ms);
    EXPECT_LE(*gone - *unplugged, tick + 100ms);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->Socket, "");
    EXPECT_FALSE(facts->Usb);
    EXPECT_EQ(facts->VendorId, "");
    EXPECT_EQ(facts->SerialNumber, "");
    std::printf("a scan of the ports present took at most %.1f ms\n",
                std::chrono::duration<double, std::milli>(longestScan).count());
}

} // namespace
