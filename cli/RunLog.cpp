/*
 * Turns the record of a run into one tab-separated line and appends it to a log file. Open is the
 * one way to get a RunLog, so an unusable path is reported before there is a record to write.
 * Append formats the record with LogLine, which escapes free text through Field and stamps the
 * start time through IsoWithOffset. Failures come back as sentences ready to show the user.
 */
#include "RunLog.h"

#include <cstdio>
#include <cstdlib>

namespace zivive::cli {

namespace {

// A field with its tabs, line breaks and backslashes escaped.
std::string Field(const std::string& text) {
    std::string field;
    field.reserve(text.size());
    for (const char c : text) {
        // The backslash is escaped too, so that a real tab, written \t, stays distinct from a
        // backslash followed by a t, written \\t.
        switch (c) {
        case '\\':
            field += "\\\\";
            break;
        case '\t':
            field += "\\t";
            break;
        case '\n':
            field += "\\n";
            break;
        case '\r':
            field += "\\r";
            break;
        default:
            field += c;
        }
    }
    return field;
}

} // namespace

std::string IsoWithOffset(const host::LocalTime& time) {
    // In whole minutes, as ISO 8601 gives an offset; the sign is that of the
    // minutes, since "-00:00" would say that the offset is not known.
    const int minutes = time.OffsetSeconds / 60;
    // The division drops seconds toward zero: an offset of -12600 gives -210 minutes, printed as
    // -03:30, while -30 gives 0 and so +00:00.
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", time.Year,
                  time.Month, time.Day, time.Hour, time.Minute, time.Second,
                  minutes < 0 ? '-' : '+', std::abs(minutes) / 60, std::abs(minutes) % 60);
    return text;
}

std::string LogLine(const RunRecord& run) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.3f", run.Seconds);
    std::string line = IsoWithOffset(host::ToLocal(run.Started));
    for (const std::string* field :
         {&run.Port, &run.Device, &run.Operator, &run.Server, &run.User}) {
        line += '\t' + Field(*field);
    }
    line += run.PasswordSet ? "\tyes\t" : "\tno\t";
    // Outcome goes in unescaped because it is one of the fixed words in RunRecord.h, which hold no
    // tab or line break.
    line += run.Outcome + '\t' + Field(run.Reason) + '\t' + seconds;
    // The adapter's identity, after the fields scripts have always read.
    for (const std::string* field : {&run.Serial, &run.UsbId, &run.ById, &run.Socket}) {
        line += '\t' + Field(*field);
    }
    line += '\n';
    return line;
}

std::variant<std::unique_ptr<RunLog>, std::string> RunLog::Open(const std::string& path) {
    auto file = host::OpenAppend(path);
    if (auto* why = std::get_if<std::string>(&file)) {
        return "cannot open the log file " + path + ": " + *why;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<RunLog>(
        new RunLog(std::move(std::get<std::unique_ptr<host::AppendFile>>(file)), path));
}

std::optional<std::string> RunLog::Append(const RunRecord& run) {
    const std::string line = LogLine(run);
    std::string why;
    switch (File_->Append(line, why)) {
    case host::AppendFile::Result::Written:
        return std::nullopt;
    case host::AppendFile::Result::NoLock:
        return "the run's line was not written to the log file " + Path_ +
               ": it cannot be locked: " + why;
    case host::AppendFile::Result::NoWrite:
        return "the run's line was not written to the log file " + Path_ + ": " + why;
    case host::AppendFile::Result::Partial:
        // Falls to the message after the switch, since part of the line is already in the file.
        break;
    }
    return "the run's line was cut short in the log file " + Path_ + ": " + why +
           "; the file ends in the part it took";
}

} // namespace zivive::cli
