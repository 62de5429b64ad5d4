/*
 * Turns errno values and failure kinds into the facts that a LineOpenError carries, with a short
 * text for what().
 */
#include "OpenError.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace zivive::posix {

namespace {

// Other breaks out to the general text after the switch, which also serves a value outside the
// enum.
std::string_view KindName(OpenFailure::Kind what) {
    switch (what) {
    case OpenFailure::Kind::NoDevice:
        return "no such device";
    case OpenFailure::Kind::NotSerial:
        return "not a serial line";
    case OpenFailure::Kind::OwnTerminal:
        return "the terminal this program runs in";
    case OpenFailure::Kind::SystemConsole:
        return "the system console";
    case OpenFailure::Kind::Busy:
        return "the line is busy";
    case OpenFailure::Kind::NoPermission:
        return "permission denied";
    case OpenFailure::Kind::NoPortAnswers:
        return "no port answers";
    case OpenFailure::Kind::Other:
        break;
    }
    return "cannot open the line";
}

// For EACCES this gives "permission denied (Permission denied)": the kind first, then the system's
// words if there are any.
std::string Summary(const OpenFailure& facts) {
    std::string text(KindName(facts.What));
    if (!facts.SystemText.empty()) {
        text += " (" + facts.SystemText + ")";
    }
    return text;
}

} // namespace

// The base class is initialized first, so Summary reads `facts` before they are moved into the
// member.
LineOpenError::LineOpenError(OpenFailure facts)
    : std::runtime_error(Summary(facts)), Facts_(std::move(facts)) {}

OpenFailure FailureOf(OpenFailure::Kind what, int error) {
    OpenFailure facts;
    facts.What = what;
    if (error != 0) {
        facts.SystemText = std::strerror(error);
    }
    return facts;
}

// Sorts by what the user can act on; the errno's own text is kept in each case, so nothing is lost
// by the grouping.
OpenFailure FailureOf(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return FailureOf(OpenFailure::Kind::NoDevice, error);
    case EACCES:
    case EPERM:
        return FailureOf(OpenFailure::Kind::NoPermission, error);
    case EBUSY:
    case EWOULDBLOCK:
        return FailureOf(OpenFailure::Kind::Busy, error);
    case EIO:
    case ENXIO:
    case ENODEV:
        return FailureOf(OpenFailure::Kind::NoPortAnswers, error);
    default:
        return FailureOf(OpenFailure::Kind::Other, error);
    }
}

} // namespace zivive::posix
