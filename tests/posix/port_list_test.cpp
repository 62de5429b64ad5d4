// The ports present, as udev lists them. No hardware is needed: whatever is
// listed must exist, and a pseudo-terminal is no port.

#include "PortList.h"
#include "Pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

TEST(PortList, ListsOnlyDevicesThatExistAndNoPseudoTerminal) {
    Pty pty;
    ASSERT_TRUE(pty.IsValid());
    const std::vector<zivive::PresentPort> ports = zivive::posix::PresentPorts();
    for (const zivive::PresentPort& port : ports) {
        SCOPED_TRACE(port.Device);
        EXPECT_TRUE(std::filesystem::is_character_file(port.Device));
        EXPECT_NE(port.Device, pty.Path());
        if (!port.ById.empty()) {
            EXPECT_EQ(std::filesystem::canonical(port.ById),
                      std::filesystem::canonical(port.Device));
        }
    }
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(),
                               [](const auto& a, const auto& b) { return a.Device < b.Device; }));
}

} // namespace
