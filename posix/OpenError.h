#pragma once

// A device that did not open as a serial line: the facts the core words
// (programming/PortFacts.h), thrown as an exception.

#include "PortFacts.h"

#include <stdexcept>

namespace zivive::posix {

class LineOpenError : public std::runtime_error {
  public:
    explicit LineOpenError(OpenFailure facts);
    const OpenFailure& Facts() const noexcept { return Facts_; }

  private:
    OpenFailure Facts_;
};

// The facts for a failed system call's `error` (an errno value).
OpenFailure FailureOf(int error);

// `what` with the system's words for `error` (none for 0).
OpenFailure FailureOf(OpenFailure::Kind what, int error = 0);

} // namespace zivive::posix
