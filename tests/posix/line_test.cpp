// The line's own rules: a hang-up is told once, and what is sent keeps its
// order through a line that is slow to take it.

#include "OpenError.h"
#include "Pty.h"
#include "SerialLine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

using zivive::OpenFailure;
using zivive::posix::LineOpenError;
using zivive::posix::SerialLine;

// Opening the pseudo-terminal multiplexer makes a new pseudo-terminal and
// hands out its master end: no line is behind it, whatever name leads there.
TEST(SerialLine, ThePseudoTerminalMultiplexerIsNoSerialLine) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("posix-ptmx-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string ptmxLink = dir / "ptmx-link";
    const std::string ptsLink = dir / "pts-ptmx-link";
    std::filesystem::create_symlink("/dev/ptmx", ptmxLink);
    std::filesystem::create_symlink("/dev/pts/ptmx", ptsLink);
    for (const std::string& name :
         {std::string("/dev/ptmx"), std::string("/dev/pts/ptmx"), ptmxLink, ptsLink}) {
        SCOPED_TRACE(name);
        SerialLine line;
        try {
            line.Open(name);
            ADD_FAILURE() << "opened, descriptor " << line.Fd();
        } catch (const LineOpenError& e) {
            EXPECT_EQ(e.Facts().What, OpenFailure::Kind::NotSerial) << e.what();
        }
        EXPECT_FALSE(line.IsOpen());
    }
    std::filesystem::remove_all(dir);
}

TEST(SerialLine, AHangUpIsToldOncePerOpening) {
    // Seen first by a poll (the far end's close hangs the line up), or by a read.
    for (const bool readFirst : {false, true}) {
        SCOPED_TRACE(readFirst ? "found by a read" : "found by a poll");
        Pty pty;
        ASSERT_TRUE(pty.IsValid());
        SerialLine line;
        line.Open(pty.Path());
        EXPECT_FALSE(line.TakeHangUp());

        pty.CloseMaster();
        if (readFirst) {
            pollfd end{line.Fd(), POLLIN, 0};
            ASSERT_EQ(::poll(&end, 1, 5000), 1);
            EXPECT_EQ(line.Receive(), 0U);
        } else {
            ASSERT_TRUE(line.WaitReady(5000));
        }
        EXPECT_TRUE(line.TakeHangUp());
        EXPECT_TRUE(line.HungUp());

        // Not again, however often the caller looks.
        EXPECT_EQ(line.Receive(), 0U);
        EXPECT_FALSE(line.WaitReady(0));
        EXPECT_FALSE(line.TakeHangUp());
        EXPECT_TRUE(line.Send("AT\r")); // it goes nowhere
        line.Flush();
        EXPECT_FALSE(line.TakeHangUp());
    }
}

TEST(SerialLine, WhatWaitsGoesOutInOrderAndATextThatDoesNotFitIsRefusedWhole) {
    Pty pty;
    ASSERT_TRUE(pty.IsValid());
    SerialLine line;
    line.Open(pty.Path());

    // The device reads nothing: the line soon takes no more, and the rest
    // waits until the buffer is nearly full and a text no longer fits.
    std::string sent;
    bool refused = false;
    for (int n = 0; n < 1000 && !refused; ++n) {
        const std::string text(1000, static_cast<char>('a' + n % 26));
        refused = !line.Send(text);
        if (!refused) {
            sent += text;
        }
    }
    ASSERT_TRUE(refused);
    ASSERT_TRUE(line.WantsWrite());
    // A short one still fits after the refused one, and goes out after what waits.
    const std::string more = "AT%UDL02=\"more\"\r";
    ASSERT_TRUE(line.Send(more));
    sent += more;

    // The device reads a little at a time: the line takes what waits in parts.
    std::string heard;
    while (heard.size() < sent.size()) {
        pollfd ends[2] = {{pty.Master(), POLLIN, 0},
                          {line.Fd(), static_cast<short>(line.WantsWrite() ? POLLOUT : 0), 0}};
        ASSERT_GT(::poll(ends, 2, 5000), 0) << heard.size() << " of " << sent.size();
        heard += pty.Read(300);
        line.Flush();
    }
    EXPECT_EQ(heard.size(), sent.size());
    EXPECT_TRUE(heard == sent) << "the bytes came out of order or changed";
    EXPECT_FALSE(line.WantsWrite());
}

} // namespace
