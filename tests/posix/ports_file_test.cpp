// ports.conf written back with the lines for adapters seen for the first
// time: the user's lines kept, the file replaced whole, and the entries kept
// for the run when the file cannot be written. And the system console, which
// is no port to program through.

#include "NewPorts.h"
#include "OwnTerminal.h"
#include "PortsFile.h"
#include "TempFolder.h"
#include "TimedText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::string FtdiById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0";
const zivive::PresentPort Ftdi{
    "/dev/ttyUSB0", FtdiById, "FT232R USB UART", "FTDI", "A1", {}, false, {}, {}};
const std::string FtdiLines =
    "# FT232R USB UART (FTDI), first seen TIME: given Com1\nCom1=" + FtdiById + "\n";
// Their size as written, the time in full.
const std::size_t FtdiLinesSize =
    FtdiLines.size() - std::string_view("TIME").size() + zivive::GivenTime(0).size();

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

mode_t Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The names in `folder`.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct SaveCase {
    const char* Name;
    std::string Before; // the file's text; "-" for no file
    mode_t ModeBefore;
    std::string After;
    mode_t ModeAfter;
};

class SavedLines : public testing::TestWithParam<SaveCase> {};

TEST_P(SavedLines, KeepTheUsersLinesAndAddTheNewOnes) {
    const SaveCase& c = GetParam();
    const TempFolder folder("zivive-ports");
    ASSERT_FALSE(folder.Path().empty());
    const std::string file = folder.Path() + "/zivive-programmer/ports.conf";
    if (c.Before != "-") {
        fs::create_directory(folder.Path() + "/zivive-programmer");
        Write(file, c.Before);
        ASSERT_EQ(::chmod(file.c_str(), c.ModeBefore), 0);
    }
    zivive::PortMap map = zivive::LoadPortMap(file);
    const zivive::GivenPorts given = zivive::GiveNewPorts(map, {Ftdi});
    EXPECT_TRUE(given.Saved);
    EXPECT_TRUE(given.Messages.empty()) << given.Messages.front();
    ASSERT_EQ(given.Given.size(), 1U);
    EXPECT_EQ(map.Device(given.Given.front().Number), FtdiById);
    EXPECT_EQ(Timed(Read(file)), c.After);
    EXPECT_EQ(Mode(file), c.ModeAfter);
    // Nothing is left beside it but its lock file: the new text went to its
    // place by a rename.
    EXPECT_EQ(Names(folder.Path() + "/zivive-programmer"),
              (std::vector<std::string>{"ports.conf", "ports.conf.lock"}));
    EXPECT_EQ(Mode(file + ".lock"), 0600);
    // Seen again, the adapter is known: the file stays as it is.
    zivive::PortMap again = zivive::LoadPortMap(file);
    EXPECT_TRUE(zivive::GiveNewPorts(again, {Ftdi}).Given.empty());
    EXPECT_EQ(Timed(Read(file)), c.After);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SavedLines,
    testing::Values(SaveCase{"NoFileNorFolder", "-", 0, FtdiLines, 0644},
                    SaveCase{"EmptyFile", "", 0600, FtdiLines, 0600},
                    SaveCase{"UserLinesKeptByteForByte",
                             "# mine\r\n  com2 = /dev/ttyACM0  \r\nnonsense\t\r\n", 0640,
                             "# mine\r\n  com2 = /dev/ttyACM0  \r\nnonsense\t\r\n"
                             "# FT232R USB UART (FTDI), first seen TIME: given Com1\r\nCom1=" +
                                 FtdiById + "\r\n",
                             0640},
                    SaveCase{"NoFinalLineBreak", "Com2=/dev/ttyACM0", 0644,
                             "Com2=/dev/ttyACM0\n" + FtdiLines, 0644},
                    // Notepad's "UTF-8 with BOM": the mark stays first, nothing else changes.
                    SaveCase{"ByteOrderMarkKept", "\xEF\xBB\xBF# mine\r\nCom2=/dev/ttyACM0\r\n",
                             0644,
                             "\xEF\xBB\xBF# mine\r\nCom2=/dev/ttyACM0\r\n"
                             "# FT232R USB UART (FTDI), first seen TIME: given Com1\r\nCom1=" +
                                 FtdiById + "\r\n",
                             0644}),
    [](const testing::TestParamInfo<SaveCase>& info) { return info.param.Name; });

// A link to the file stays a link; the file it points to gets the lines.
TEST(SavedLines, ALinkStaysALink) {
    const TempFolder folder("zivive-ports");
    const std::string real = folder.Path() + "/real.conf";
    const std::string link = folder.Path() + "/ports.conf";
    Write(real, "# mine\n");
    fs::create_symlink(real, link);
    zivive::PortMap map = zivive::LoadPortMap(link);
    EXPECT_TRUE(zivive::GiveNewPorts(map, {Ftdi}).Saved);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Timed(Read(real)), "# mine\n" + FtdiLines);
}

// What GiveNewPorts came to, where the file cannot be written.
struct Unsaved {
    std::string Device; // of Com1 in the map afterwards
    std::string Message;
};

Unsaved GiveAndTell(const std::string& file) {
    zivive::PortMap map = zivive::LoadPortMap(file);
    const zivive::GivenPorts given = zivive::GiveNewPorts(map, {Ftdi});
    return {map.Device(1), given.Messages.empty() ? "(none)" : given.Messages.front()};
}

// As another user than root, for whom folder permissions count: the result
// comes back through a pipe.
Unsaved GiveAndTellAsNobody(const std::string& file) {
    int ends[2];
    if (::pipe(ends) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const Unsaved result = GiveAndTell(file);
        const std::string text = result.Device + '\n' + result.Message;
        const bool written =
            ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::size_t end = text.find('\n');
    if (end == std::string::npos) {
        return {};
    }
    return {text.substr(0, end), text.substr(end + 1)};
}

TEST(UnsavedLines, TheEntryHoldsForTheRunAndTheUserIsToldWhy) {
    const TempFolder folder("zivive-ports");
    // A folder that its user may not write to.
    const std::string locked = folder.Path() + "/locked";
    fs::create_directory(locked);
    Write(locked + "/ports.conf", "# mine\n");
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    const Unsaved denied = ::geteuid() == 0 ? GiveAndTellAsNobody(locked + "/ports.conf")
                                            : GiveAndTell(locked + "/ports.conf");
    EXPECT_EQ(denied.Device, FtdiById);
    EXPECT_EQ(denied.Message, "Com1 opens FT232R USB UART (FTDI), at " + FtdiById + ", for now.\n" +
                                  locked +
                                  "/ports.conf could not be saved (Permission denied); it is "
                                  "left as it was. To keep this entry, add to it: Com1=" +
                                  FtdiById);
    EXPECT_EQ(Read(locked + "/ports.conf"), "# mine\n");
    EXPECT_EQ(Names(locked), std::vector<std::string>{"ports.conf"});

    // A folder that cannot be made: a file has its name.
    Write(folder.Path() + "/plain", "");
    const Unsaved noFolder = GiveAndTell(folder.Path() + "/plain/ports.conf");
    EXPECT_EQ(noFolder.Device, FtdiById);
    EXPECT_NE(noFolder.Message.find(folder.Path() + "/plain/ports.conf could not be saved (Not a "
                                                    "directory)"),
              std::string::npos)
        << noFolder.Message;
}

TEST(UnsavedLines, AFileNotReadGetsNothing) {
    const TempFolder folder("zivive-ports");
    fs::create_directory(folder.Path() + "/ports.conf");
    const Unsaved result = GiveAndTell(folder.Path() + "/ports.conf");
    EXPECT_EQ(result.Device, "/dev/ttyS0");
    EXPECT_EQ(result.Message, "(none)");
}

// A UTF-16 file is not read, and UTF-8 lines are not added to it.
TEST(UnsavedLines, AUtf16FileIsToldOnceAndLeftAsItIs) {
    const TempFolder folder("zivive-ports");
    const std::string file = folder.Path() + "/ports.conf";
    const std::string utf16("\xFF\xFE#\0 \0m\0i\0n\0e\0\r\0\n\0", 18);
    Write(file, utf16);
    const zivive::PortMap map = zivive::LoadPortMap(file);
    EXPECT_EQ(map.Errors(), std::vector<std::string>{
                                file + ": is UTF-16 text; save it as UTF-8 (Notepad: Save as, "
                                       "Encoding UTF-8; PowerShell: Set-Content -Encoding UTF8 "
                                       "instead of > or Out-File)"});
    const Unsaved result = GiveAndTell(file);
    EXPECT_EQ(result.Device, "/dev/ttyS0");
    EXPECT_EQ(result.Message, "(none)");
    EXPECT_EQ(Read(file), utf16);
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"ports.conf"});
}

// A save that fails after the new file was made leaves nothing beside the
// old one, no hidden temporary either: here the rename fails, for
// ports.conf is a folder that holds a file.
TEST(UnsavedLines, AFailedSaveLeavesNoTemporaryFile) {
    const TempFolder folder("zivive-ports");
    const std::string file = folder.Path() + "/ports.conf";
    fs::create_directory(file);
    Write(file + "/inside", "x");
    const std::string why = zivive::ReplaceFile(file, "Com1=" + FtdiById + "\n");
    EXPECT_EQ(why, "Is a directory");
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"ports.conf"});
    EXPECT_EQ(Names(file), std::vector<std::string>{"inside"});
}

// Several runs of the program giving entries at once, each to an adapter of
// its own and each with the map it read before the others wrote, while the
// user appends a line of their own with `echo >>`, which takes no lock:
// every entry announced is in the file, every adapter has one, and the
// user's line stays.

// A child process that waits for the write end of `start` to close
// (`start[1]`, closed in the child) before it runs `body`,
// then sends what `body` returns through a pipe; Wait() takes it back.
class Child {
  public:
    Child(const int (&start)[2], const std::function<std::string()>& body) {
        int ends[2];
        if (::pipe(ends) != 0) {
            return;
        }
        Pid_ = ::fork();
        if (Pid_ == 0) {
            ::close(ends[0]);
            ::close(start[1]);
            char byte;
            while (::read(start[0], &byte, 1) > 0) {
            }
            const std::string text = body();
            const bool sent =
                ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::_exit(sent ? 0 : 1);
        }
        ::close(ends[1]);
        Out_ = ends[0];
    }
    // What the child sent; empty when it failed.
    std::string Wait() {
        std::string text;
        char buffer[4096];
        for (ssize_t got; Out_ >= 0 && (got = ::read(Out_, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        if (Out_ >= 0) {
            ::close(Out_);
        }
        int status = 0;
        const bool ended = Pid_ > 0 && ::waitpid(Pid_, &status, 0) == Pid_;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
    }

  private:
    pid_t Pid_ = -1;
    int Out_ = -1;
};

zivive::PresentPort Adapter(int index) {
    const std::string serial = "UNIT" + std::to_string(index);
    return {"/dev/ttyUSB" + std::to_string(index),
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0",
            "FT232R USB UART",
            "FTDI",
            serial,
            {},
            false,
            {},
            {}};
}

// Sixteen entries the program gave, Com n to Adapter(100 + n), none of
// them plugged in now: a new adapter gets one of them again.
std::string SixteenGone() {
    std::string text;
    for (int n = 1; n <= zivive::PortCount; ++n) {
        const std::string entry = "Com" + std::to_string(n);
        text +=
            "# FT232R USB UART (FTDI), first seen 2026-12-30 10:" + std::string(n < 10 ? "0" : "") +
            std::to_string(n) + ":00 UTC: given " + entry + "\n" + entry + "=" +
            Adapter(100 + n).ById + "\n";
    }
    return text;
}

// What went wrong in one round, empty when nothing did: `writers` runs give
// entries at once to a file that is `before`, while the user appends
// `userLine` with >>.
std::string SeveralWritersRound(const std::string& file, int writers,
                                const std::string& before = "# mine\n",
                                const std::string& userLine = "Com9=/dev/ttyACM0") {
    Write(file, before);
    int start[2];
    if (::pipe(start) != 0) {
        return "no pipe";
    }
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < writers; ++i) {
        // The map is read before any of them writes, as by runs started together.
        zivive::PortMap map = zivive::LoadPortMap(file);
        children.push_back(std::make_unique<Child>(start, [map, i]() mutable {
            const zivive::GivenPorts given = zivive::GiveNewPorts(map, {Adapter(i)});
            std::string told;
            for (const zivive::GivenEntry& entry : given.Given) {
                told += std::to_string(entry.Number) + ' ' + entry.Device + ' ' +
                        (given.Saved ? "saved" : "unsaved") + '\n';
            }
            return told;
        }));
    }
    // The user's line goes in while a writer is writing its new file: when
    // its temporary file appears beside (or after a while, should none).
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const std::string folder = fs::path(file).parent_path().string();
    if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CREATE) < 0) {
        return "no inotify";
    }
    children.push_back(std::make_unique<Child>(start, [&file, &userLine, watch] {
        alignas(inotify_event) char events[4096];
        for (bool seen = false; !seen;) {
            pollfd ready{watch, POLLIN, 0};
            if (::poll(&ready, 1, 2000) <= 0) {
                break;
            }
            const ssize_t got = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                seen = seen || (event->len > 0 &&
                                std::string_view(event->name).starts_with(".ports.conf."));
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
        const std::string line = userLine + "\n";
        const bool done =
            fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        return std::string(done ? "appended\n" : "");
    }));
    ::close(watch);
    ::close(start[0]);
    ::close(start[1]); // all start at once
    std::vector<std::string> told;
    for (const auto& child : children) {
        told.push_back(child->Wait());
    }
    const std::string text = Read(file);
    const zivive::PortMap map = zivive::PortMap::Parse(text, file);
    std::string wrong;
    if (!map.Errors().empty()) {
        wrong += map.ErrorText() + "\n";
    }
    if (told.back() != "appended\n") {
        wrong += "the user's line was not appended\n";
    }
    if (text.find(userLine + "\n") == std::string::npos ||
        (userLine.starts_with("Com9=") && map.Device(9) != "/dev/ttyACM0")) {
        wrong += "the user's line is lost\n";
    }
    for (int i = 0; i < writers; ++i) {
        std::istringstream lines(told[static_cast<std::size_t>(i)]);
        int number = 0;
        std::string device;
        std::string saved;
        if (!(lines >> number >> device >> saved) || saved != "saved") {
            wrong += "writer " + std::to_string(i) + " told: " + told[static_cast<std::size_t>(i)];
            continue;
        }
        if (map.Device(number) != device) {
            wrong += "Com" + std::to_string(number) + " announced for " + device +
                     " but the file maps it to " + map.Device(number) + "\n";
        }
        int entries = 0;
        for (int n = 1; n <= zivive::PortCount; ++n) {
            entries += map.Maps(n) && map.Device(n) == device ? 1 : 0;
        }
        if (entries != 1) {
            wrong += device + " has " + std::to_string(entries) + " entries\n";
        }
    }
    return wrong.empty() ? wrong : wrong + "the file:\n" + text;
}

// What RunRounds saw: how many of its rounds went wrong, and the first one's words.
struct RoundsRun {
    int Rounds = 0;
    int Failed = 0;
    std::string First;
};

// Runs `round` (a SeveralWritersRound: empty when all went right) `rounds` times.
RoundsRun RunRounds(const std::function<std::string()>& round, int rounds = 100) {
    RoundsRun run;
    run.Rounds = rounds;
    for (int at = 0; at < rounds; ++at) {
        const std::string wrong = round();
        if (!wrong.empty()) {
            ++run.Failed;
            if (run.First.empty()) {
                run.First = "round " + std::to_string(at) + ":\n" + wrong;
            }
        }
    }
    return run;
}

TEST(SeveralWriters, EveryEntryAnnouncedIsInTheFileAndTheUsersLineStays) {
    const TempFolder folder("zivive-ports");
    const std::string file = folder.Path() + "/ports.conf";
    const RoundsRun run = RunRounds([&] { return SeveralWritersRound(file, 4); });
    EXPECT_EQ(run.Failed, 0) << "of " << run.Rounds << " rounds; the first:\n" << run.First;
}

// The same where every entry is taken by an adapter gone: each run gives
// one again, its lines replaced in the middle of the file, while the user
// appends a line at its end. Each run takes another entry, and the user's
// line stays.
TEST(SeveralWriters, EntriesGivenAgainAtOnceEachTakeTheirOwnAndTheUsersLineStays) {
    const TempFolder folder("zivive-ports");
    const std::string file = folder.Path() + "/ports.conf";
    const RoundsRun run =
        RunRounds([&] { return SeveralWritersRound(file, 4, SixteenGone(), "# added by hand"); });
    EXPECT_EQ(run.Failed, 0) << "of " << run.Rounds << " rounds; the first:\n" << run.First;
}

// Another run holding the lock file: its holder is waited for a bounded
// time, then the entry holds for this run only and one line says why; a
// holder that died holds nothing, for the system let go of its lock.
TEST(SeveralWriters, TheLockIsWaitedForABoundedTimeAndDiesWithItsHolder) {
    const struct {
        const char* Name;
        bool HolderKilled;
    } cases[] = {{"held", false}, {"holder killed", true}};
    for (const auto& c : cases) {
        const TempFolder folder("zivive-ports");
        const std::string file = folder.Path() + "/ports.conf";
        Write(file, "# mine\n");
        int ready[2];
        int hold[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(hold), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const int fd = ::open(zivive::PortsLockFile(file).c_str(), O_RDWR | O_CREAT, 0600);
            const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
            if (!locked || ::write(ready[1], "L", 1) != 1) {
                ::_exit(1);
            }
            char byte;
            while (::read(hold[0], &byte, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << c.Name;
        ::close(ready[0]);
        if (c.HolderKilled) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        zivive::PortMap map = zivive::LoadPortMap(file);
        const auto began = std::chrono::steady_clock::now();
        const zivive::GivenPorts given = zivive::GiveNewPorts(map, {Ftdi});
        const auto waited = std::chrono::steady_clock::now() - began;
        ::close(hold[1]);
        if (!c.HolderKilled) {
            ::waitpid(holder, nullptr, 0);
        }
        EXPECT_EQ(map.Device(1), FtdiById) << c.Name;
        if (c.HolderKilled) {
            EXPECT_TRUE(given.Saved) << c.Name;
            EXPECT_TRUE(given.Messages.empty()) << given.Messages.front();
            EXPECT_EQ(Timed(Read(file)), "# mine\n" + FtdiLines);
            EXPECT_LT(waited, zivive::PortsLockWait) << c.Name;
        } else {
            EXPECT_FALSE(given.Saved) << c.Name;
            EXPECT_EQ(given.Messages,
                      std::vector<std::string>{"Com1 opens FT232R USB UART (FTDI), at " + FtdiById +
                                               ", for now.\n" + file +
                                               " was not changed (another run of the program "
                                               "kept " +
                                               file + ".lock locked for 3 s)."});
            EXPECT_EQ(Read(file), "# mine\n");
            EXPECT_GE(waited, zivive::PortsLockWait) << c.Name;
        }
    }
}

// A disk that is full: a 64 KiB tmpfs mounted where only a child process
// sees it (a mount namespace of its own; root only). The old file stays
// whole, nothing is left beside it, and the entry holds for the run.
TEST(UnsavedLines, AFullDiskLeavesTheFileWhole) {
    const TempFolder folder("zivive-ports");
    const std::string disk = folder.Path() + "/disk";
    fs::create_directory(disk);
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    Child child(start, [&disk] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
            return std::string("skip\n") + std::strerror(errno);
        }
        const std::string file = disk + "/ports.conf";
        Write(file, "# mine\n");
        {
            std::ofstream filler(disk + "/filler", std::ios::binary);
            const std::string page(4096, '\0');
            while (filler.write(page.data(), std::streamsize(page.size())) && filler.flush()) {
            }
        }
        const Unsaved result = GiveAndTell(file);
        std::string names;
        for (const std::string& name : Names(disk)) {
            names += name + ' ';
        }
        return result.Device + '\n' + result.Message + '\n' + Read(file) + names;
    });
    ::close(start[0]);
    ::close(start[1]);
    const std::string told = child.Wait();
    if (told.starts_with("skip\n")) {
        GTEST_SKIP() << "no tmpfs of the test's own: " << told.substr(5);
    }
    EXPECT_EQ(told, FtdiById + "\nCom1 opens FT232R USB UART (FTDI), at " + FtdiById +
                        ", for now.\n" + disk +
                        "/ports.conf could not be saved (No space left on device); it is left "
                        "as it was. To keep this entry, add to it: Com1=" +
                        FtdiById + "\n# mine\nfiller ports.conf ports.conf.lock ");
}

// A file that the new lines would grow past the size the program reads is
// left as it is, and read as before by the next run.
TEST(UnsavedLines, AFileIsNeverWrittenPastTheSizeItIsReadTo) {
    const TempFolder folder("zivive-ports");
    const std::string file = folder.Path() + "/ports.conf";
    std::string text(zivive::PortMap::MaxFileSize - FtdiLinesSize + 1, '#');
    text.back() = '\n';
    Write(file, text);
    const Unsaved result = GiveAndTell(file);
    EXPECT_EQ(result.Device, FtdiById);
    EXPECT_EQ(result.Message, "Com1 opens FT232R USB UART (FTDI), at " + FtdiById + ", for now.\n" +
                                  file +
                                  " was not changed (its line would make it larger than 64 KiB, "
                                  "more than the program reads); remove lines it does not need.");
    EXPECT_EQ(Read(file), text);
    EXPECT_TRUE(zivive::LoadPortMap(file).Errors().empty());
    // One byte less, and it takes the lines.
    text.erase(0, 1);
    Write(file, text);
    zivive::PortMap map = zivive::LoadPortMap(file);
    EXPECT_TRUE(zivive::GiveNewPorts(map, {Ftdi}).Saved);
    EXPECT_EQ(Read(file).size(), zivive::PortMap::MaxFileSize);
    EXPECT_TRUE(zivive::LoadPortMap(file).Errors().empty());
}

// A /sys of the test's own: the kernel names 4:64 ttyS0, 4:65 ttyS1 and 188:0
// ttyUSB0, and lists `active` as its consoles.
void FakeSys(const std::string& sys, const std::string& active) {
    fs::create_directories(sys + "/dev/char");
    fs::create_directories(sys + "/class/tty/console");
    for (const auto& [numbers, name] :
         {std::pair("4:64", "ttyS0"), std::pair("4:65", "ttyS1"), std::pair("188:0", "ttyUSB0")}) {
        fs::create_symlink(std::string("../../devices/platform/tty/") + name,
                           sys + "/dev/char/" + numbers);
    }
    Write(sys + "/class/tty/console/active", active);
}

TEST(SystemConsole, IsTheConsoleDeviceAVirtualConsoleOrAnActiveOne) {
    const struct {
        const char* Active;
        dev_t Device;
        bool Console;
    } cases[] = {
        {"ttyS0 tty0\n", ::makedev(4, 64), true},  // a serial console
        {"ttyS0 tty0\n", ::makedev(4, 65), false}, // a serial port beside it
        {"ttyS0 tty0\n", ::makedev(188, 0), false},
        {"ttyUSB0\n", ::makedev(188, 0), true}, // a console on an adapter
        {"tty0\n", ::makedev(4, 64), false},    // ttyS0 while the console is elsewhere
        {"tty0\n", ::makedev(4, 1), true},      // tty1, a virtual console
        {"tty0\n", ::makedev(4, 63), true},     // tty63, the last one
        {"", ::makedev(5, 1), true},            // /dev/console
        {"ttyS0", ::makedev(136, 3), false},    // a pseudo-terminal, unknown to /sys
    };
    for (const auto& c : cases) {
        const TempFolder folder("zivive-ports");
        FakeSys(folder.Path(), c.Active);
        EXPECT_EQ(zivive::posix::IsSystemConsole(c.Device, folder.Path()), c.Console)
            << "active \"" << c.Active << "\", device " << ::major(c.Device) << ':'
            << ::minor(c.Device);
    }
}

} // namespace
