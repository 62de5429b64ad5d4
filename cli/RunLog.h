#pragma once

// "zivive-cli program --log FILE": one line per run appended to FILE, its
// fields separated by tabs:
//   started (ISO 8601 local time with offset), port, device, operator, APN
//   server, APN user name, password set (yes/no), outcome, reason, seconds,
//   and the adapter the device was on where the system says (else empty):
//   USB serial number, vendor:product, by-id link, socket
// A tab, line break or backslash inside a field is written as \t, \n (\r)
// or \\. The file is created readable by its owner only; each line goes out
// in one write under an exclusive lock, so that runs side by side may share
// one file.

#include "Host.h"
#include "RunRecord.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace zivive::cli {

class RunLog {
  public:
    // Opens `path` for appending, creating it when missing; or says why it cannot.
    static std::variant<std::unique_ptr<RunLog>, std::string> Open(const std::string& path);
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Appends the line of `run`; if the line is not in the file whole, that
    // and why: "the run's line was not written to the log file PATH: No
    // space left on device".
    std::optional<std::string> Append(const RunRecord& run);

  private:
    RunLog(std::unique_ptr<host::AppendFile> file, std::string path)
        : File_(std::move(file)), Path_(std::move(path)) {}

    std::unique_ptr<host::AppendFile> File_;
    std::string Path_;
};

// The line of `run`, with its line break.
std::string LogLine(const RunRecord& run);

// `time` as "2026-12-15T19:04:05+01:00".
std::string IsoWithOffset(const host::LocalTime& time);

} // namespace zivive::cli
