// A run's line goes to the run log in one write, so that runs side by side
// never interleave their lines. This program has a write() of its own that
// counts the calls for each descriptor and hands them to the system; being
// the executable's, it comes before the C library's and before the one
// AddressSanitizer puts in front of that.

#include "RunLog.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using zivive::cli::LogLine;
using zivive::cli::RunLog;
using zivive::cli::RunRecord;

namespace {

std::array<std::atomic<int>, 1024> Writes{};

// The descriptor this process holds open on `path`; -1 when none.
int DescriptorOf(const std::string& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) {
        return -1;
    }
    for (int fd = 0; std::size_t(fd) < Writes.size(); ++fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
            return fd;
        }
    }
    return -1;
}

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (fd >= 0 && std::size_t(fd) < Writes.size()) {
        Writes[std::size_t(fd)].fetch_add(1, std::memory_order_relaxed);
    }
    return ::syscall(SYS_write, fd, data, size);
}

std::string Repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

TEST(RunLog, OneWritePerLine) {
    struct Row {
        const char* Name;
        std::string Reason;
    };
    const Row rows[] = {
        {"a run that updated", {}},
        // Some 200 KB, with tabs, line breaks and backslashes for the line to escape.
        {"a long reason", Repeated("no answer\tat all\n\\ ", 8000)},
    };
    char folder[] = "/tmp/zivive-run-log-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string path = std::string(folder) + "/runs.log";
        std::filesystem::remove(path);
        {
            auto opened = RunLog::Open(path);
            ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RunLog>>(opened));
            RunLog& log = *std::get<std::unique_ptr<RunLog>>(opened);
            const int fd = DescriptorOf(path);
            ASSERT_TRUE(fd >= 0 && std::size_t(fd) < Writes.size());

            RunRecord run;
            run.Started = std::chrono::system_clock::now();
            run.Port = "Com3";
            run.Device = "/dev/ttyUSB0";
            run.Server = "internet";
            run.User = "web";
            run.PasswordSet = true;
            run.Outcome =
                row.Reason.empty() ? zivive::cli::OutcomeUpdated : zivive::cli::OutcomeFailed;
            run.Reason = row.Reason;
            run.Seconds = 1.5;

            Writes[std::size_t(fd)] = 0;
            const std::optional<std::string> error = log.Append(run);
            ASSERT_FALSE(error) << *error;
            EXPECT_EQ(Writes[std::size_t(fd)].load(), 1);

            std::ifstream file(path, std::ios::binary);
            const std::string written{std::istreambuf_iterator<char>(file),
                                      std::istreambuf_iterator<char>()};
            const std::string line = LogLine(run);
            EXPECT_GT(line.size(), row.Reason.size());
            EXPECT_EQ(written, line);
        }
    }
    std::filesystem::remove_all(folder);
}
