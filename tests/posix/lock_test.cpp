// One owner per line, whatever it is called: the lock is keyed by the
// device number, names the holder, and dies with its holder.

#include "LineLock.h"
#include "OpenError.h"
#include "Pty.h"
#include "SerialLine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using zivive::OpenFailure;
using zivive::posix::LineLock;
using zivive::posix::LineOpenError;
using zivive::posix::SerialLine;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "posix-line-XXXXXX");
        if (::mkdtemp(pattern.data()) != nullptr) {
            Path_ = pattern;
        }
    }
    ~TempDir() {
        std::error_code error;
        std::filesystem::remove_all(Path_, error);
    }
    std::string operator/(const char* name) const { return (Path_ / name).string(); }
    const std::filesystem::path& Path() const { return Path_; }

  private:
    std::filesystem::path Path_;
};

std::string OwnProgram() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The facts of opening `device`, which must fail.
OpenFailure OpenFails(const std::string& device) {
    SerialLine line;
    try {
        line.Open(device);
    } catch (const LineOpenError& e) {
        return e.Facts();
    }
    ADD_FAILURE() << device << " opened";
    return {};
}

void ExpectBusyHeldByUs(const std::string& device) {
    SCOPED_TRACE(device);
    const OpenFailure facts = OpenFails(device);
    EXPECT_EQ(facts.What, OpenFailure::Kind::Busy);
    EXPECT_EQ(facts.HolderPid, ::getpid());
    EXPECT_EQ(facts.HolderProgram, OwnProgram());
}

dev_t DeviceNumber(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_rdev : 0;
}

// A device node for `line` at `path`; false without the right to make one.
bool MakeNode(const std::string& path, dev_t line) {
    return ::mknod(path.c_str(), S_IFCHR | 0600, line) == 0;
}

TEST(LineLock, EveryNameOfAHeldLineIsBusyAndNamesTheHolder) {
    Pty pty;
    ASSERT_TRUE(pty.IsValid());
    TempDir dir;
    const std::string link = dir / "link";
    const std::string node = dir / "node";
    ASSERT_EQ(::symlink(pty.Path().c_str(), link.c_str()), 0);
    const bool nodes = MakeNode(node, DeviceNumber(pty.Path()));
    const int nodeError = errno;

    SerialLine holder;
    holder.Open(pty.Path());
    ExpectBusyHeldByUs(pty.Path());
    ExpectBusyHeldByUs(link);
    if (nodes) {
        ExpectBusyHeldByUs(node);
    }
    holder.Close();

    SerialLine again;
    EXPECT_NO_THROW(again.Open(link));
    if (!nodes) {
        GTEST_SKIP() << "checked by its path and a link only; a node of its own needs root: "
                     << std::strerror(nodeError);
    }
}

TEST(LineLock, IsKeyedByTheDeviceNumber) {
    Pty pty;
    ASSERT_TRUE(pty.IsValid());
    TempDir dir;
    const dev_t number = DeviceNumber(pty.Path());
    const std::string first = dir / "first";
    const std::string second = dir / "second";
    if (!MakeNode(first, number) || !MakeNode(second, number)) {
        GTEST_SKIP() << "making device nodes needs root: " << std::strerror(errno);
    }
    // A pseudo-terminal opens only through its own node in /dev/pts, so the
    // line is taken through the first made node as any program would take
    // it: by the number that node names.
    {
        const LineLock byFirst(DeviceNumber(first));
        ASSERT_TRUE(byFirst.HoldsFile()) << LineLock::FileOf(number) << " is not usable";
        ExpectBusyHeldByUs(second);
        ExpectBusyHeldByUs(pty.Path());
    }
    // Let go through the first, the line is free by every name: the made
    // node gets as far as the kernel's refusal of it.
    EXPECT_NE(OpenFails(second).What, OpenFailure::Kind::Busy);
    SerialLine line;
    EXPECT_NO_THROW(line.Open(pty.Path()));
}

// A program may hold a line in exclusive mode (TIOCEXCL) without any lock:
// the kernel keeps every other opener out, but lets root through. The line
// is then busy for root as for anyone, and nothing of it is touched: not its
// settings, not what waits in it for its holder.
TEST(LineLock, ALineInAnotherProgramsExclusiveModeIsBusy) {
    struct Case {
        const char* Name;
        bool Locked; // the holder also locks the device, so it can be named
    };
    for (const Case& c : {Case{"exclusive mode alone", false},
                          Case{"exclusive mode and a lock on the device", true}}) {
        SCOPED_TRACE(c.Name);
        Pty pty;
        ASSERT_TRUE(pty.IsValid());
        TempDir dir;
        const std::string link = dir / "link";
        ASSERT_EQ(::symlink(pty.Path().c_str(), link.c_str()), 0);
        const int holder = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(holder, 0) << std::strerror(errno);
        // The holder's own settings: no echo, so that all the device is sent comes from us.
        termios before{};
        ASSERT_EQ(::tcgetattr(holder, &before), 0);
        before.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ASSERT_EQ(::tcsetattr(holder, TCSANOW, &before), 0);
        ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0) << std::strerror(errno);
        if (c.Locked) {
            ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
        }
        // The device has said something that the holder has not read yet.
        ASSERT_EQ(pty.Write("RING\n"), 5U);
        pollfd said{holder, POLLIN, 0};
        ASSERT_EQ(::poll(&said, 1, 5000), 1);

        for (const std::string& name : {pty.Path(), link}) {
            SCOPED_TRACE(name);
            const OpenFailure facts = OpenFails(name);
            EXPECT_EQ(facts.What, OpenFailure::Kind::Busy);
            EXPECT_EQ(facts.HolderPid, c.Locked ? ::getpid() : 0);
            EXPECT_EQ(facts.HolderProgram, c.Locked ? OwnProgram() : "");
        }

        // The holder's line is as it was: its settings, its waiting input, and
        // nothing sent to the device.
        termios after{};
        ASSERT_EQ(::tcgetattr(holder, &after), 0);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        char waiting[16] = {};
        EXPECT_EQ(::read(holder, waiting, sizeof waiting), 5);
        EXPECT_STREQ(waiting, "RING\n");
        EXPECT_EQ(pty.Read(), "");

        // Out of exclusive mode and let go, the line is free.
        ASSERT_EQ(::ioctl(holder, TIOCNXCL), 0);
        ::close(holder);
        SerialLine line;
        EXPECT_NO_THROW(line.Open(link));
    }
}

// A child process with its standard output (and error) on a pipe.
struct Child {
    pid_t Pid = -1;
    int Out = -1;

    explicit Child(const std::vector<std::string>& args) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        if (::posix_spawnp(&Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            Pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        Out = pipe[0];
    }
    ~Child() {
        if (Pid > 0) {
            ::kill(Pid, SIGKILL);
            Wait();
        }
        if (Out >= 0) {
            ::close(Out);
        }
    }
    // What it has written up to `until` or its end, waiting at most 10 s.
    std::string ReadUntil(std::string_view until) {
        std::string text;
        char chunk[512];
        pollfd out{Out, POLLIN, 0};
        while (text.find(until) == std::string::npos && ::poll(&out, 1, 10000) == 1) {
            const ssize_t n = ::read(Out, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return text;
    }
    // Its exit status as waitpid gives it.
    int Wait() {
        int status = -1;
        while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
        }
        Pid = -1;
        return status;
    }
};

TEST(LineLock, AHolderKilledLeavesTheLineFreeForAnyUser) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "running the helper as another user needs root";
    }
    if (::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    }
    if (::getpwnam("nobody") == nullptr || ::getgrnam("nogroup") == nullptr) {
        GTEST_SKIP() << "no user nobody or group nogroup";
    }
    Pty pty;
    ASSERT_TRUE(pty.IsValid());
    ASSERT_EQ(::chmod(pty.Path().c_str(), 0666), 0);
    // A copy of the helper that nobody may run wherever the build folder is,
    // and a second node of the line that nobody may open.
    TempDir dir;
    const std::string helper = dir / "posix_line_holder";
    const std::string node = dir / "node";
    std::filesystem::copy_file(ZIVIVE_LINE_HOLDER, helper);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);
    const bool nodes = MakeNode(node, DeviceNumber(pty.Path())) && ::chmod(node.c_str(), 0666) == 0;
    const auto asNobody = [&](const std::string& device) {
        Child user({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                    helper, device, "once"});
        const std::string said = user.ReadUntil("\n");
        const int status = user.Pid > 0 ? user.Wait() : -1;
        return std::pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, said);
    };

    // Root makes the lock file afresh, under a umask that would shut others out.
    ::unlink(LineLock::FileOf(DeviceNumber(pty.Path())).c_str());
    const mode_t savedMask = ::umask(077);
    Child holder({helper, pty.Path(), "hold"});
    ::umask(savedMask);
    ASSERT_GT(holder.Pid, 0);
    ASSERT_EQ(holder.ReadUntil("ready\n"), "ready\n");
    if (nodes) {
        // Held by root, the line is busy for nobody too, by another node.
        const auto [exit, said] = asNobody(node);
        EXPECT_EQ(exit, 3) << said;
    }
    ::kill(holder.Pid, SIGKILL);
    holder.Wait();

    // At once, no waiting and nothing to clear up.
    const auto [exit, said] = asNobody(pty.Path());
    EXPECT_EQ(exit, 0) << said;
}

} // namespace
