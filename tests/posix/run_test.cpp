// Whole programming runs of the core over a SerialLine on a pseudo-terminal,
// the device answering at the master end. Ticks are delivered by the test,
// each once the device has answered every command and the run has read all
// of it.

#include "LineLink.h"
#include "Pty.h"
#include "RunHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <poll.h>

namespace {

// Descriptors of this process open on `path`.
int DescriptorsOn(const std::string& path) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path && !error) {
            ++count;
        }
    }
    return count;
}

// The device at the master end: it answers every command line with OK, the
// first one after `Boot`.
struct Device {
    explicit Device(Pty& line) : Line(line) {}

    Pty& Line;
    std::string Boot;
    std::string Out;         // said and not yet taken by the pseudo-terminal
    std::size_t Written = 0; // bytes the pseudo-terminal took
    int Heard = 0;           // command lines read
    std::string In;

    void Pump() {
        In += Line.Read();
        for (auto cr = In.find('\r'); cr != std::string::npos; cr = In.find('\r')) {
            In.erase(0, cr + 1);
            if (++Heard == 1) {
                Out += Boot;
            }
            Out += zivive::testing::Ok;
        }
        while (!Out.empty()) {
            const std::size_t taken = Line.Write(Out);
            if (taken == 0) {
                break;
            }
            Out.erase(0, taken);
            Written += taken;
        }
    }
};

struct Runner {
    explicit Runner(Pty& pty) : Pt(pty) {}

    Pty& Pt;
    Device Dev{Pt};
    LineLink Link{Pt.Path()};
    zivive::testing::FakeView View;
    zivive::ProgrammingRun Run{Link, View};
    std::size_t Delivered = 0; // bytes handed to the run
    int Reads = 0;             // Receive() calls that brought bytes

    // Until the device has answered every command sent and the run has read it all.
    void Settle() {
        for (;;) {
            Dev.Pump();
            if (Link.Line.IsOpen()) {
                Link.Line.Flush();
                if (const std::size_t count = Link.Line.Receive()) {
                    ++Reads;
                    Delivered += count;
                    Run.ReceivedData(static_cast<std::uint16_t>(count));
                }
                if (auto gone = Link.Line.TakeHangUp()) {
                    Run.DeviceGone(*gone);
                }
            }
            if (Dev.Heard == Link.Sends && Dev.Out.empty() && Delivered == Dev.Written) {
                return;
            }
            pollfd ends[2] = {
                {Pt.Master(), static_cast<short>(POLLIN | (Dev.Out.empty() ? 0 : POLLOUT)), 0},
                {Link.Line.Fd(),
                 static_cast<short>(POLLIN | (Link.Line.WantsWrite() ? POLLOUT : 0)), 0}};
            ASSERT_GT(::poll(ends, 2, 5000), 0) << "nothing moved on the line for 5 s";
        }
    }
};

TEST(SerialLineRun, OneDescriptorHoldsThePortAndLongDeviceTextIsReadInChunks) {
    struct Case {
        const char* Name;
        std::string Boot;
    };
    std::string boot;
    for (int line = 0; boot.size() < 100 * 1024; ++line) {
        boot += "\r\nBOOT " + std::to_string(line) + ": modem firmware start-up log line\r\n";
    }
    for (const Case& c : {Case{"answers at once", {}}, Case{"100 KB of text first", boot}}) {
        SCOPED_TRACE(c.Name);
        Pty pty;
        ASSERT_TRUE(pty.IsValid());
        Runner r(pty);
        r.Dev.Boot = c.Boot;
        r.View.Values[0] = "internet";
        r.View.Values[1] = "web";
        r.View.Values[2] = "pass";

        ASSERT_EQ(DescriptorsOn(pty.Path()), 0);
        r.Run.Start(1);
        ASSERT_TRUE(r.Link.IsOpen());
        EXPECT_EQ(DescriptorsOn(pty.Path()), 1);
        for (int tick = 0; tick < 12 && r.View.Caption == zivive::StatusProgramming; ++tick) {
            r.Run.Tick();
            ASSERT_NO_FATAL_FAILURE(r.Settle());
            if (r.Link.IsOpen()) {
                EXPECT_EQ(DescriptorsOn(pty.Path()), 1);
            }
        }
        EXPECT_EQ(r.View.Caption, zivive::StatusUpdated) << r.View.Reason;
        EXPECT_EQ(r.Dev.Heard, 3);
        EXPECT_FALSE(r.Link.IsOpen());
        EXPECT_EQ(DescriptorsOn(pty.Path()), 0);
        if (!c.Boot.empty()) {
            // Taken a byte at a time, 100 KB took a run far past its ticks.
            EXPECT_LT(r.Reads * 64, static_cast<int>(r.Delivered));
        }
    }
}

} // namespace
