#pragma once

// What one run of "zivive-cli program" did, as its outcome event and its line
// in the run log tell it. Never the password: only whether one was set.

#include <array>
#include <chrono>
#include <string>

namespace zivive::cli {

// The words of an outcome.
inline const std::string OutcomeUpdated = "Updated";
inline const std::string OutcomeFailed = "Failed";
inline const std::string OutcomeStopped = "Stopped";
inline const std::string OutcomeUnavailable = "Unavailable";

struct RunRecord {
    std::chrono::system_clock::time_point Started; // when the run began
    std::string Port;                              // "Com5", or the device path given
    std::string Device;                            // the device the port opened
    std::string Operator;     // the caption chosen with --operator; empty when none
    std::string Server;       // the APN server sent
    std::string User;         // the APN user name sent
    bool PasswordSet = false; // a password other than the empty one was sent
    std::string Outcome;      // one of the words above
    std::string Reason;       // why it did not update; empty when it did
    int Step = 0;             // steps of 4 done when it ended
    // The APN server, user name and password the device accepted.
    std::array<bool, 3> Accepted{};
    int Exit = 0;        // the program's exit status
    double Seconds = 0.; // how long the run took
    // The adapter the device was on, where the system says: its USB serial
    // number, vendor:product ("0403:6001"), by-id link, and the socket it
    // is plugged into (see PresentPort). Empty when not known.
    std::string Serial;
    std::string UsbId;
    std::string ById;
    std::string Socket;
};

} // namespace zivive::cli
