#pragma once

// What one run of "zivive-cli program" did, as its outcome event and its line
// in the run log tell it. Never the password: only whether one was set.

#include <QDateTime>
#include <QString>

#include <array>

namespace zivive::cli {

// The words of an outcome.
inline const QString OutcomeUpdated = QStringLiteral("Updated");
inline const QString OutcomeFailed = QStringLiteral("Failed");
inline const QString OutcomeStopped = QStringLiteral("Stopped");
inline const QString OutcomeUnavailable = QStringLiteral("Unavailable");

struct RunRecord {
    QDateTime Started;        // when the run began, local time
    QString Port;             // "Com5", or the device path given
    QString Device;           // the device the port opened
    QString Operator;         // the caption chosen with --operator; empty when none
    QString Server;           // the APN server sent
    QString User;             // the APN user name sent
    bool PasswordSet = false; // a password other than the empty one was sent
    QString Outcome;          // one of the words above
    QString Reason;           // why it did not update; empty when it did
    int Step = 0;             // steps of 4 done when it ended
    // The APN server, user name and password the device accepted.
    std::array<bool, 3> Accepted{};
    int Exit = 0;        // the program's exit status
    double Seconds = 0.; // how long the run took
};

} // namespace zivive::cli
