// The line's own rules: a hang-up is told once, and what is sent keeps its
// order through a line that is slow to take it.

#include "OpenError.h"
#include "Pty.h"
#include "SerialLine.h"

#include <gtest/gtest.h>

#include <poll.h>

namespace {

using zivive::posix::SerialLine;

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

    // The device reads nothing: the line soon takes no more and the rest waits.
    std::string sent;
    for (int n = 0; n < 1000 && !line.WantsWrite(); ++n) {
        const std::string text(1000, static_cast<char>('a' + n % 26));
        ASSERT_TRUE(line.Send(text));
        sent += text;
    }
    ASSERT_TRUE(line.WantsWrite());
    const std::string more = "AT%UDL02=\"more\"\r";
    ASSERT_TRUE(line.Send(more));
    sent += more;
    // A text that would not fit beside what waits is refused, and none of it goes out.
    EXPECT_FALSE(line.Send(std::string(SerialLine::OutSize, 'X')));

    std::string heard;
    for (heard += pty.Read(); heard.size() < sent.size(); heard += pty.Read()) {
        if (line.WantsWrite()) {
            ASSERT_TRUE(line.WaitReady(5000));
            line.Flush();
        } else {
            pollfd end{pty.Master(), POLLIN, 0};
            ASSERT_EQ(::poll(&end, 1, 5000), 1) << heard.size() << " of " << sent.size();
        }
    }
    EXPECT_EQ(heard.size(), sent.size());
    EXPECT_TRUE(heard == sent) << "the bytes came out of order or changed";
    EXPECT_FALSE(line.WantsWrite());
}

} // namespace
