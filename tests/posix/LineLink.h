#pragma once

// The run's serial link over a SerialLine: the smallest adapter that lets
// the core's ProgrammingRun drive the POSIX line, for one device.

#include "SerialLine.h"
#include "SerialLink.h"

#include <stdexcept>
#include <string>

class LineLink : public zivive::SerialLink {
  public:
    explicit LineLink(std::string device) : Device_(std::move(device)) {}

    zivive::posix::SerialLine Line;
    int Sends = 0; // commands handed to the line

    void Open(std::uint16_t) override { Line.Open(Device_); } // every number is the one device
    void Close() override { Line.Close(); }
    bool IsOpen() const override { return Line.IsOpen(); }
    void PutString(std::string_view text) override {
        if (!Line.Send(text)) {
            throw std::length_error("the command does not fit in the line's buffer");
        }
        ++Sends;
    }
    char GetChar() override { return Line.GetChar(); }

  private:
    std::string Device_;
};
