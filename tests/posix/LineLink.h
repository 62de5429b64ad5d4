#pragma once

// The run's serial link over a SerialLine: the smallest adapter that lets
// the core's ProgrammingRun drive the POSIX line, for one device.

#include "ProgrammingRun.h"
#include "SerialLine.h"

#include <stdexcept>
#include <string>

class LineLink : public zivive::SerialLink {
  public:
    explicit LineLink(std::string device) : Device_(std::move(device)) {}

    zivive::posix::SerialLine Line;
    int Sends = 0; // commands handed to the line

    void SetComNumber(std::uint16_t) override {} // every number is the one device
    void SetOpen(bool open) override {
        if (open && !Line.IsOpen()) {
            Line.Open(Device_);
        } else if (!open) {
            Line.Close();
        }
    }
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
