// The simulator's noise replies, many at a time: the end-to-end tests see only
// a few of them.

#include "Device.h"

#include <gtest/gtest.h>

#include <bitset>
#include <string>

namespace {

using zivive::sim::Device;
using zivive::sim::Options;
using zivive::sim::ReplyKind;

TEST(SimNoise, NeverSaysOkAlone) {
    const Options options;
    std::string line;
    std::bitset<256> seen;
    for (std::uint32_t seed = 1; seed <= 2000; ++seed) {
        Device device(options, seed);
        for (int i = 0; i < 10; ++i) {
            const std::string noise = device.BytesOf({ReplyKind::Garbage, {}});
            ASSERT_GE(noise.size(), 16u);
            ASSERT_LE(noise.size(), 64u);
            // Whatever follows on the line may start with a K.
            ASSERT_NE(noise.back(), 'O') << "seed " << seed;
            for (char c : noise) {
                seen.set(static_cast<unsigned char>(c));
            }
            line += noise;
        }
    }
    EXPECT_EQ(line.find("OK"), std::string::npos);
    // Random bytes, control and 8-bit ones included, not some fixed text.
    EXPECT_EQ(seen.count(), 256u);
}

} // namespace
