// Many runs against devices that behave at random, with the run's invariants
// checked after every handler. Set ZIVIVE_SEED to replay a failure.

#include "RunHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

namespace {

using namespace zivive;
using namespace zivive::testing;

std::uint64_t Seed() {
    if (const char* s = std::getenv("ZIVIVE_SEED"); s != nullptr && *s != '\0') {
        return std::strtoull(s, nullptr, 0);
    }
    return std::random_device{}();
}

// A value drawn from bytes that make the echo rule matter: letters O and K,
// quotes, CR, 8-bit bytes.
std::string RandomValue(std::mt19937_64& rng) {
    static const std::string alphabet = "OKokAT%\"\r\n \x80\xE9\xFF"
                                        "abc0";
    std::uniform_int_distribution<int> length(0, 8);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string v;
    for (int n = length(rng); n > 0; --n) {
        v.push_back(alphabet[pick(rng)]);
    }
    return v;
}

// Bytes without a capital O, so that garbage can never form "OK" by itself
// or with what comes next.
std::string Garbage(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> length(1, 40);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string g;
    for (int n = length(rng); n > 0; --n) {
        char c = static_cast<char>(byte(rng));
        g.push_back(c == 'O' ? 'o' : c);
    }
    return g;
}

struct Profile {
    bool Echo;
    int MaxLatencyMs; // replies come within 0..MaxLatencyMs
    int ChunkBytes;
    int OkPercent, ErrorPercent, GarbagePercent; // the rest is silence
};

TEST(RunRandomized, InvariantsHoldAgainstRandomDevices) {
    const std::uint64_t seed = Seed();
    std::cout << "ZIVIVE_SEED=" << seed << '\n';
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    std::mt19937_64 rng(seed);
    auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
    };

    Bench b;
    constexpr int Runs = 20000;
    int updated = 0;
    int failed = 0;
    for (int run = 0; run < Runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + ", ZIVIVE_SEED=" + std::to_string(seed));
        const Profile p{chance(50),
                        chance(70) ? 450 : 750,
                        std::uniform_int_distribution<int>(0, 4)(rng),
                        std::uniform_int_distribution<int>(40, 100)(rng),
                        std::uniform_int_distribution<int>(0, 30)(rng),
                        std::uniform_int_distribution<int>(0, 20)(rng)};
        for (std::string& v : b.View.Values) {
            v = RandomValue(rng);
        }
        b.View.PortIndex = std::uniform_int_distribution<int>(0, 15)(rng);

        // What the device does with each command, and which steps it accepted.
        bool acceptedStep[4] = {};
        b.Device = [&](int, int step) {
            Answer a;
            a.Echo = p.Echo;
            a.ChunkBytes = p.ChunkBytes;
            a.LatencyMs = std::uniform_int_distribution<int>(0, p.MaxLatencyMs)(rng);
            const int roll = std::uniform_int_distribution<int>(0, 99)(rng);
            if (roll < p.OkPercent) {
                a.Reply = chance(20) ? Garbage(rng) + Ok : Ok;
                acceptedStep[step] = true;
            } else if (roll < p.OkPercent + p.ErrorPercent) {
                a.Reply = Error;
            } else if (roll < p.OkPercent + p.ErrorPercent + p.GarbagePercent) {
                a.Reply = Garbage(rng);
            }
            return a;
        };
        const bool gone = chance(5);
        const std::size_t firstSend = b.Sends.size();

        auto check = [&] {
            ASSERT_LE(b.Run.Stage(), 4);
            ASSERT_LE(b.Run.Attempts(), 3);
            ASSERT_EQ(b.View.Progress, b.Run.Stage());
            if (b.View.Caption != StatusProgramming) {
                ASSERT_FALSE(b.Opened) << "a run that ended holds the port";
            }
        };

        b.Now += std::uniform_int_distribution<int>(1, TickMs - 1)(rng);
        b.Press();
        check();
        if (chance(10)) { // pressed twice before the first tick
            b.Press();
            check();
        }
        if (gone) {
            b.GoneAt(b.Now + std::uniform_int_distribution<int>(1, 6 * TickMs)(rng));
        }
        int ticks = 0;
        while (b.Opened) {
            ASSERT_LT(++ticks, 20) << "the run never ends";
            b.AdvanceTo(b.NextTickTime(), check);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
        b.NextTick(); // the tick after the end brings the button back
        ASSERT_TRUE(b.View.UpdateEnabled);

        const bool isUpdated = b.View.Caption == StatusUpdated;
        ASSERT_TRUE(isUpdated || b.View.Caption == StatusFailed) << b.View.Caption;
        EXPECT_EQ(b.View.Colour, isUpdated ? StatusColour::Green : StatusColour::Red);
        (isUpdated ? updated : failed)++;

        // The line carried exactly the commands, in step order, each at most twice.
        std::string expectedWire;
        int lastStep = 0;
        int sameStep = 0;
        for (std::size_t i = firstSend; i < b.Sends.size(); ++i) {
            const Sent& s = b.Sends[i];
            ASSERT_TRUE(s.Step == lastStep || s.Step == lastStep + 1);
            sameStep = s.Step == lastStep ? sameStep + 1 : 1;
            ASSERT_LE(sameStep, 2) << "step " << s.Step << " sent three times";
            lastStep = s.Step;
            expectedWire += BuildCommand(s.Step, b.View.Values[s.Step - 1]);
        }
        ASSERT_EQ(b.Wire.substr(b.Wire.size() - expectedWire.size()), expectedWire);
        ASSERT_EQ(b.Wire.size(), [&] {
            std::size_t n = 0;
            for (const Sent& s : b.Sends) {
                n += s.Bytes.size();
            }
            return n;
        }());

        // A device that always answers within one tick is bound by what it accepted.
        if (p.MaxLatencyMs < TickMs && !gone) {
            const bool acceptedAll = acceptedStep[1] && acceptedStep[2] && acceptedStep[3];
            EXPECT_EQ(isUpdated, acceptedAll)
                << "values \"" << b.View.Values[0] << "\", \"" << b.View.Values[1] << "\", \""
                << b.View.Values[2] << "\"";
        }
        b.Now += std::uniform_int_distribution<int>(0, 3 * TickMs)(rng);
    }
    std::cout << updated << " runs updated, " << failed << " failed\n";
    EXPECT_GT(updated, Runs / 10);
    EXPECT_GT(failed, Runs / 10);
}

} // namespace
