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

// A value drawn from bytes that make the answer rule matter: letters O and K,
// "AT", quotes, 8-bit bytes. (No control characters: no value can hold one.)
std::string RandomValue(std::mt19937_64& rng) {
    static const std::string alphabet = "OKokAT%\" \x80\xE9\xFF"
                                        "abc0";
    std::uniform_int_distribution<int> length(0, 8);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string v;
    for (int n = length(rng); n > 0; --n) {
        v.push_back(alphabet[pick(rng)]);
    }
    return v;
}

// Bytes without a capital O, so that garbage can never form a result code.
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

// The command line the device must read for a step, written out here rather
// than built by the code under test.
std::string Expected(int step, const std::string& value) {
    static const char* const prefixes[] = {"AT%UDL00=", "AT%UDL01=", "AT%UDL02="};
    return prefixes[step - 1] + ("\"" + value + "\"");
}

// The device's side of a run, for a failure message.
std::string Transcript(const Bench& b, std::size_t from) {
    std::string t;
    for (std::size_t i = from; i < b.DeviceLog.size(); ++i) {
        const Heard& h = b.DeviceLog[i];
        t += "\n  at " + std::to_string(h.AtMs) + " ms read " + ::testing::PrintToString(h.Line) +
             ", replied " + ::testing::PrintToString(h.Reply);
    }
    return t;
}

struct Profile {
    bool Echo;
    int MaxLatencyMs; // replies come within 0..MaxLatencyMs
    int ChunkBytes;
    int OkPercent, ErrorPercent, CmePercent, GarbagePercent; // the rest is silence
};

TEST(RunRandomized, UpdatedOnlyWhenTheDeviceAcceptedWhatIsShown) {
    const std::uint64_t seed = Seed();
    std::cout << "ZIVIVE_SEED=" << seed << '\n';
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    std::mt19937_64 rng(seed);
    auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
    };
    auto between = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(rng);
    };

    Bench b;
    constexpr int Runs = 20000;
    int updated = 0;
    int failed = 0;
    int slowUpdated = 0;
    for (int run = 0; run < Runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + ", ZIVIVE_SEED=" + std::to_string(seed));
        // A device that always says something final to every command, or one
        // that may also stay silent or send only garbage.
        const bool alwaysAnswers = chance(40);
        const int ok = between(40, 100);
        const int error = between(0, 20);
        const int cme = between(0, 20);
        const Profile p{chance(50), chance(50) ? 450 : 1200,           between(0, 4), ok, error,
                        cme,        alwaysAnswers ? 0 : between(0, 20)};
        for (std::string& v : b.View.Values) {
            v = RandomValue(rng);
        }
        b.Port = static_cast<std::uint16_t>(between(1, 16));

        b.Device = [&](int, int) {
            Answer a;
            a.Echo = p.Echo;
            a.ChunkBytes = p.ChunkBytes;
            a.LatencyMs = between(0, p.MaxLatencyMs);
            const int roll = between(0, 99);
            const int okAt = p.OkPercent;
            const int errorAt = okAt + p.ErrorPercent;
            const int cmeAt = errorAt + p.CmePercent;
            const int garbageAt = cmeAt + p.GarbagePercent;
            if (roll < okAt) {
                a.Reply = chance(20) ? Garbage(rng) + Ok : Ok;
            } else if (roll < errorAt) {
                a.Reply = Error;
            } else if (roll < cmeAt) {
                a.Reply = "\r\n+CME ERROR: " + std::to_string(between(0, 999)) + "\r\n";
            } else if (roll < garbageAt || alwaysAnswers) {
                a.Reply = alwaysAnswers ? Error : Garbage(rng);
            }
            return a;
        };
        // A loss planned for the last run may still lie ahead of the clock.
        b.NewDevice();
        const bool gone = chance(5);
        const std::size_t firstHeard = b.DeviceLog.size();

        auto check = [&] {
            ASSERT_LE(b.Run.Stage(), 4);
            ASSERT_LE(b.Run.Attempts(), 3);
            ASSERT_EQ(b.View.Progress, b.Run.Stage());
            ASSERT_EQ(b.View.InputsLocked, b.Opened);
            if (b.View.Caption != StatusProgramming) {
                ASSERT_FALSE(b.Opened) << "a run that ended holds the port";
            }
        };

        b.Now += between(1, TickMs - 1);
        b.Press();
        check();
        if (chance(10)) { // pressed twice before the first tick
            b.Press();
            check();
        }
        if (gone) {
            b.GoneAt(b.Now + between(1, 6 * TickMs));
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
        EXPECT_EQ(b.View.Reason.empty(), isUpdated);
        (isUpdated ? updated : failed)++;

        // What the device read: exactly the commands for the values shown, in
        // step order, each at most twice. And which of them it said OK to.
        bool acceptedStep[4] = {};
        int lastStep = 0;
        int sameStep = 0;
        for (std::size_t i = firstHeard; i < b.DeviceLog.size(); ++i) {
            const Heard& h = b.DeviceLog[i];
            int step = 0;
            for (int s = 1; s <= 3; ++s) {
                if (h.Line == Expected(s, b.View.Values[s - 1])) {
                    step = s;
                }
            }
            ASSERT_NE(step, 0) << "the device read \"" << h.Line << "\"";
            ASSERT_TRUE(step == lastStep || step == lastStep + 1);
            sameStep = step == lastStep ? sameStep + 1 : 1;
            ASSERT_LE(sameStep, 2) << "step " << step << " sent three times";
            lastStep = step;
            if (h.Reply.ends_with(Ok)) {
                acceptedStep[step] = true;
            }
        }
        const bool acceptedAll = acceptedStep[1] && acceptedStep[2] && acceptedStep[3];

        // Never "Updated" unless the device said OK to a command of each step.
        if (isUpdated) {
            EXPECT_TRUE(acceptedAll) << "values \"" << b.View.Values[0] << "\", \""
                                     << b.View.Values[1] << "\", \"" << b.View.Values[2] << "\"";
            slowUpdated += p.MaxLatencyMs > TickMs ? 1 : 0;
        }
        // A device that answers every command within a tick gets the outcome it asked for.
        if (alwaysAnswers && p.MaxLatencyMs < TickMs && !gone) {
            EXPECT_EQ(isUpdated, acceptedAll) << b.View.Reason << Transcript(b, firstHeard);
        }
        b.Now += between(0, 3 * TickMs);
    }
    std::cout << updated << " runs updated (" << slowUpdated << " of them slow), " << failed
              << " failed\n";
    EXPECT_GT(updated, Runs / 10);
    EXPECT_GT(failed, Runs / 10);
    EXPECT_GT(slowUpdated, Runs / 100);
}

} // namespace
