// The run log on Linux: a run's line goes to the file in one write, so that
// runs side by side never interleave their lines, and a line the file cannot
// take (a full disk, the file size limit, a reader that goes) is told, never
// left half in the file when it can be taken out. The time at its start is
// the local time of the zone TZ names, with its offset. This program has a
// write() of its own that counts the calls for each descriptor and hands them
// to the system; being the executable's, it comes before the C library's and
// before the one AddressSanitizer puts in front of that.

#include "Host.h"
#include "RunLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using zivive::cli::IsoWithOffset;
using zivive::cli::RunLog;
using zivive::cli::RunRecord;
namespace host = zivive::cli::host;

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

std::string Repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// 2026-12-15 18:04:05.123 UTC.
const std::chrono::system_clock::time_point Winter{std::chrono::milliseconds(1'797'357'845'123LL)};

// A run on Com3 that began at `Winter` and took 1.5 s.
RunRecord ARun(const std::string& reason = {}) {
    RunRecord run;
    run.Started = Winter;
    run.Port = "Com3";
    run.Device = "/dev/ttyUSB0";
    run.Server = "internet";
    run.User = "web";
    run.PasswordSet = true;
    run.Outcome = reason.empty() ? zivive::cli::OutcomeUpdated : zivive::cli::OutcomeFailed;
    run.Reason = reason;
    run.Seconds = 1.5;
    return run;
}

// A folder of the test's own, removed at the end.
class Folder {
  public:
    Folder() {
        char name[] = "/tmp/zivive-run-log-XXXXXX";
        if (::mkdtemp(name) != nullptr) {
            Path_ = name;
        }
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(Path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string operator/(const std::string& name) const { return Path_ + '/' + name; }
    bool Ok() const { return !Path_.empty(); }

  private:
    std::string Path_;
};

// The soft file size limit set to `bytes` for the object's lifetime.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        Set_ = ::getrlimit(RLIMIT_FSIZE, &Saved_) == 0;
        rlimit limit = Saved_;
        limit.rlim_cur = bytes;
        Set_ = Set_ && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        if (Set_) {
            ::setrlimit(RLIMIT_FSIZE, &Saved_);
        }
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Ok() const { return Set_; }

  private:
    rlimit Saved_{};
    bool Set_ = false;
};

// TZ set to `zone` for the object's lifetime.
class Zone {
  public:
    explicit Zone(const char* zone) {
        if (const char* saved = std::getenv("TZ")) {
            Saved_ = saved;
        }
        ::setenv("TZ", zone, 1);
    }
    ~Zone() {
        if (Saved_) {
            ::setenv("TZ", Saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
    }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;

  private:
    std::optional<std::string> Saved_;
};

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (fd >= 0 && std::size_t(fd) < Writes.size()) {
        Writes[std::size_t(fd)].fetch_add(1, std::memory_order_relaxed);
    }
    return ::syscall(SYS_write, fd, data, size);
}

TEST(RunLog, OneWritePerLine) {
    const Zone berlin("Europe/Berlin");
    struct Row {
        const char* Name;
        std::string Reason;
        std::string Line; // what the file holds afterwards
        // The adapter's serial number, vendor:product, by-id link and socket.
        std::array<std::string, 4> Adapter{};
    };
    const Row rows[] = {
        {"a run that updated, on a port the system says nothing of",
         {},
         "2026-12-15T19:04:05+01:00\tCom3\t/dev/ttyUSB0\t\tinternet\tweb\tyes\tUpdated\t\t1.500"
         "\t\t\t\t\n"},
        // Some 200 KB, with tabs, line breaks and backslashes for the line to escape.
        {"a long reason", Repeated("no answer\tat all\n\\ ", 8000),
         "2026-12-15T19:04:05+01:00\tCom3\t/dev/ttyUSB0\t\tinternet\tweb\tyes\tFailed\t" +
             Repeated("no answer\\tat all\\n\\\\ ", 8000) + "\t1.500\t\t\t\t\n"},
        // The unit is traceable: its adapter's identity after the fields of old.
        {"a run on a USB adapter, its serial number holding a tab",
         {},
         "2026-12-15T19:04:05+01:00\tCom3\t/dev/ttyUSB0\t\tinternet\tweb\tyes\tUpdated\t\t1.500"
         "\tA10K\\t7Q\t0403:6001\t/dev/serial/by-id/usb-FTDI_FT232R_A10K7Q-if00-port0"
         "\t/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n",
         {"A10K\t7Q", "0403:6001", "/dev/serial/by-id/usb-FTDI_FT232R_A10K7Q-if00-port0",
          "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"}},
    };
    const Folder folder;
    ASSERT_TRUE(folder.Ok());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string path = folder / "runs.log";
        std::filesystem::remove(path);
        auto opened = RunLog::Open(path);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RunLog>>(opened));
        RunLog& log = *std::get<std::unique_ptr<RunLog>>(opened);
        const int fd = DescriptorOf(path);
        ASSERT_TRUE(fd >= 0 && std::size_t(fd) < Writes.size());

        Writes[std::size_t(fd)] = 0;
        RunRecord run = ARun(row.Reason);
        run.Serial = row.Adapter[0];
        run.UsbId = row.Adapter[1];
        run.ById = row.Adapter[2];
        run.Socket = row.Adapter[3];
        const std::optional<std::string> error = log.Append(run);
        ASSERT_FALSE(error) << *error;
        EXPECT_EQ(Writes[std::size_t(fd)].load(), 1);
        EXPECT_EQ(ReadAll(path), row.Line);
    }
}

// A line the file does not take whole is told, with the system's words; the
// part the file took is taken out again when it can be, so that the next
// run's line does not run on from it.
TEST(RunLog, ALineTheFileDoesNotTakeWholeIsTold) {
    // As the program starts: the file size limit refuses a write rather than
    // ending the program with SIGXFSZ, and a reader gone with SIGPIPE.
    host::Start();
    const Zone utc("UTC");
    const std::string line =
        "2026-12-15T18:04:05+00:00\tCom3\t/dev/ttyUSB0\t\tinternet\tweb\tyes\tUpdated\t\t1.500"
        "\t\t\t\t\n";
    const std::string before = Repeated("x", 999) + '\n';
    const Folder folder;
    ASSERT_TRUE(folder.Ok());

    struct Row {
        const char* Name;
        std::string Path;
        std::optional<rlim_t> Limit; // the file size limit while the line is written
        std::string Error;           // "{path}" is the path
        std::string After;           // what the file holds afterwards
    };
    const Row rows[] = {
        {"a full device",
         "/dev/full",
         {},
         "the run's line was not written to the log file /dev/full: No space left on device",
         {}},
        {"a file at its size limit", folder / "at-limit.log", 1000,
         "the run's line was not written to the log file {path}: File too large", before},
        {"a file with room for part of the line", folder / "part.log", 1040,
         "the run's line was not written to the log file {path}: File too large", before},
        {"a file with room for the line", folder / "room.log", 1000 + line.size(), "",
         before + line},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.Path != "/dev/full") {
            std::ofstream(row.Path, std::ios::binary) << before;
        }
        auto opened = RunLog::Open(row.Path);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RunLog>>(opened));
        std::optional<std::string> error;
        {
            std::optional<FileSizeLimit> limit;
            if (row.Limit) {
                limit.emplace(*row.Limit);
                ASSERT_TRUE(limit->Ok());
            }
            error = std::get<std::unique_ptr<RunLog>>(opened)->Append(ARun());
        }
        std::string expected = row.Error;
        if (const auto at = expected.find("{path}"); at != std::string::npos) {
            expected.replace(at, 6, row.Path);
        }
        EXPECT_EQ(error.value_or(""), expected);
        if (row.Path != "/dev/full") {
            EXPECT_EQ(ReadAll(row.Path), row.After);
        }
    }
}

// What every platform's run log decides once it holds the lock, with a
// file that takes, write by write, as many bytes as a row says (0: none, "No
// space left on device"): a line is in the file whole, or the part it took
// is cut off again, or the result says that it stays.
class ScriptedFile : public host::AppendFile {
  public:
    ScriptedFile(std::vector<std::size_t> takes, bool cutsBack)
        : Takes_(std::move(takes)), CutsBack_(cutsBack) {}

    Result Append(std::string_view line, std::string& why) override {
        return WriteWhole(
            line, why,
            [this](std::string_view rest, std::string& refused) {
                Handed.emplace_back(rest);
                const std::size_t took = Handed.size() <= Takes_.size()
                                             ? std::min(Takes_[Handed.size() - 1], rest.size())
                                             : 0;
                if (took == 0) {
                    refused = "No space left on device";
                }
                Content += rest.substr(0, took);
                return took;
            },
            [this] {
                ++CutBacks;
                if (CutsBack_) {
                    Content.clear();
                }
                return CutsBack_;
            });
    }

    std::string Content;             // what the file holds
    std::vector<std::string> Handed; // what each write was handed
    int CutBacks = 0;

  private:
    std::vector<std::size_t> Takes_;
    bool CutsBack_;
};

TEST(RunLog, ALineIsInTheFileWholeOrCutOffAgain) {
    using Result = host::AppendFile::Result;
    const std::string line = "0123456789";
    const std::string full = "No space left on device";
    struct Row {
        const char* Name;
        std::string Line;
        std::vector<std::size_t> Takes;
        bool CutsBack;
        Result Outcome;
        std::string Content;
        std::vector<std::string> Handed;
        int CutBacks;
        std::string Why;
    };
    const Row rows[] = {
        {"taken by one write", line, {10}, true, Result::Written, line, {line}, 0, ""},
        {"taken by two writes, the second handed the rest",
         line,
         {4, 6},
         true,
         Result::Written,
         line,
         {line, "456789"},
         0,
         ""},
        {"refused at once: nothing to cut off",
         line,
         {0},
         true,
         Result::NoWrite,
         "",
         {line},
         0,
         full},
        {"a part, then refused: the part cut off again",
         line,
         {4, 0},
         true,
         Result::NoWrite,
         "",
         {line, "456789"},
         1,
         full},
        {"a part, then refused, where it cannot be cut off: it stays",
         line,
         {4, 0},
         false,
         Result::Partial,
         "0123",
         {line, "456789"},
         1,
         full},
        {"an empty line: no write", "", {}, true, Result::Written, "", {}, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        ScriptedFile file(row.Takes, row.CutsBack);
        std::string why;
        EXPECT_EQ(file.Append(row.Line, why), row.Outcome);
        EXPECT_EQ(file.Content, row.Content);
        EXPECT_EQ(file.Handed, row.Handed);
        EXPECT_EQ(file.CutBacks, row.CutBacks);
        EXPECT_EQ(why, row.Why);
    }
}

// A disk that fills up within the line: a 64 KiB tmpfs, mounted where only
// this process sees it (a mount namespace of its own; root only), whose
// last free bytes are those left in the log's last page. The file takes
// those, refuses the rest, and gets back the length it had.
TEST(RunLog, ADiskThatFillsUpWithinTheLine) {
    host::Start();
    const Zone utc("UTC");
    const Folder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string disk = folder / "disk";
    std::filesystem::create_directory(disk);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
        GTEST_SKIP() << "no tmpfs of the test's own: " << std::strerror(errno);
    }
    const std::string path = disk + "/runs.log";
    // 46 bytes free in the log's page, the line is 77 long; the rest of the disk full.
    const std::string before = Repeated("x", 4049) + '\n';
    std::ofstream(path, std::ios::binary) << before;
    {
        std::ofstream filler(disk + "/filler", std::ios::binary);
        const std::string page(4096, '\0');
        while (filler.write(page.data(), std::streamsize(page.size())) && filler.flush()) {
        }
    }
    auto opened = RunLog::Open(path);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RunLog>>(opened));
    const std::optional<std::string> error =
        std::get<std::unique_ptr<RunLog>>(opened)->Append(ARun());
    EXPECT_EQ(error.value_or(""), "the run's line was not written to the log file " + path +
                                      ": No space left on device");
    EXPECT_EQ(ReadAll(path), before);
    opened = {};
    ::umount(disk.c_str());
}

// A FIFO whose reader goes after the first kilobyte: what went into the pipe
// cannot be taken back, and the message says so.
TEST(RunLog, ALineCutShortWhereItCannotBeTakenBack) {
    host::Start();
    const Folder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string path = folder / "fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    auto opened = RunLog::Open(path);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<RunLog>>(opened));
    // Far more than the pipe holds: the writer waits for the reader, which goes.
    std::thread read([reader] {
        char chunk[1024];
        std::size_t got = 0;
        while (got < sizeof chunk) {
            pollfd in{reader, POLLIN, 0};
            ::poll(&in, 1, 5000);
            const ssize_t n = ::read(reader, chunk, sizeof chunk - got);
            if (n > 0) {
                got += std::size_t(n);
            } else if (n == 0 || errno != EAGAIN) {
                break;
            }
        }
        ::close(reader);
    });
    const std::optional<std::string> error =
        std::get<std::unique_ptr<RunLog>>(opened)->Append(ARun(Repeated("no answer ", 100000)));
    read.join();
    EXPECT_EQ(error.value_or(""), "the run's line was cut short in the log file " + path +
                                      ": Broken pipe; the file ends in the part it took");
}

// The local time of a moment in the zone TZ names, summer and winter, and
// across the turn of the year; the zone is read afresh at each call, as a
// loop over units that runs for days sees the computer's zone change.
TEST(HostTime, LocalTimeInTheZoneTZNames) {
    struct Row {
        const char* Zone;
        long long Ms; // since 1970 UTC
        const char* Iso;
        int Millisecond;
    };
    const Row rows[] = {
        {"Europe/Berlin", 1'797'357'845'123LL, "2026-12-15T19:04:05+01:00", 123},
        {"Europe/Berlin", 1'784'138'645'999LL, "2026-07-15T20:04:05+02:00", 999},
        {"Asia/Kolkata", 1'797'357'845'123LL, "2026-12-15T23:34:05+05:30", 123},
        {"Asia/Kolkata", 1'798'747'200'000LL, "2027-01-01T01:30:00+05:30", 0},
        {"America/St_Johns", 1'797'357'845'123LL, "2026-12-15T14:34:05-03:30", 123},
        {"America/St_Johns", 1'784'138'645'999LL, "2026-07-15T15:34:05-02:30", 999},
        {"America/St_Johns", 1'798'768'800'000LL, "2026-12-31T22:30:00-03:30", 0},
        {"UTC", 1'797'357'845'123LL, "2026-12-15T18:04:05+00:00", 123},
        {"UTC", 1'784'138'645'999LL, "2026-07-15T18:04:05+00:00", 999},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.Zone) + " " + row.Iso);
        const Zone zone(row.Zone);
        const host::LocalTime local =
            host::ToLocal(std::chrono::system_clock::time_point(std::chrono::milliseconds(row.Ms)));
        EXPECT_EQ(IsoWithOffset(local), row.Iso);
        EXPECT_EQ(local.Millisecond, row.Millisecond);
    }
}

// An offset as ISO 8601 writes it, in whole minutes; no offset is "-00:00",
// which would say that the offset is not known.
TEST(RunLog, OffsetsInWholeMinutes) {
    struct Row {
        int OffsetSeconds;
        const char* Iso;
    };
    const Row rows[] = {
        {3600, "2026-12-15T19:04:05+01:00"},   {19800, "2026-12-15T19:04:05+05:30"},
        {20700, "2026-12-15T19:04:05+05:45"},  {-12600, "2026-12-15T19:04:05-03:30"},
        {-36000, "2026-12-15T19:04:05-10:00"}, {0, "2026-12-15T19:04:05+00:00"},
        {-30, "2026-12-15T19:04:05+00:00"},    {-59, "2026-12-15T19:04:05+00:00"},
        {45, "2026-12-15T19:04:05+00:00"},     {-75, "2026-12-15T19:04:05-00:01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.OffsetSeconds);
        host::LocalTime time;
        time.Year = 2026;
        time.Month = 12;
        time.Day = 15;
        time.Hour = 19;
        time.Minute = 4;
        time.Second = 5;
        time.OffsetSeconds = row.OffsetSeconds;
        EXPECT_EQ(IsoWithOffset(time), row.Iso);
    }
}
