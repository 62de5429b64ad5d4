// Runs the real zivive-sim and talks to it as the programmer would: over the
// pseudo-terminal it prints, in raw mode.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// How long anything that should happen at once may take on a loaded machine.
constexpr auto Patience = 10s;
// How long the line must stay silent before a reply counts as complete: the
// simulator sends a reply's bytes together, within a millisecond or so.
constexpr auto Quiet = 200ms;

const std::string Ok = "\r\nOK\r\n";
const std::string Error = "\r\nERROR\r\n";

std::string Command(int step, std::string_view value) {
    return "AT%UDL0" + std::to_string(step - 1) + "=\"" + std::string(value) + "\"\r";
}

int Milliseconds(Clock::duration d) {
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(d).count());
}

// Polls `done` until it holds or the deadline passes; for files, which offer
// nothing to wait on.
bool Eventually(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + Patience;
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::path(testing::TempDir()) / "zivive-sim-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        Path = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(Path, ignored);
    }
    fs::path operator/(std::string_view name) const { return Path / name; }

  private:
    fs::path Path;
};

// The simulator as a child process: stdout on a pipe (its first line is the
// line's path), stderr into a file.
class Sim {
  public:
    explicit Sim(const std::vector<std::string>& args, const fs::path& stderrFile = "/dev/null") {
        std::vector<std::string> all{ZIVIVE_SIM_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);

        int out[2];
        if (::pipe(out) < 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int rc = ::posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start " + all[0]);
        }
        Stdout = out[0];
        ReadFirstLine();
    }
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;
    ~Sim() {
        if (!Status) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
        ::close(Stdout);
    }

    // The slave path the simulator printed; empty when it printed none.
    const std::string& Path() const { return LinePath; }
    // Everything it wrote to stdout up to and including the first newline.
    const std::string& Output() const { return Printed; }

    void Signal(int signal) const { ::kill(Pid, signal); }

    // The exit code (128 + n for death by signal n), or nothing when the
    // simulator is still running after `wait`.
    std::optional<int> Exit(Clock::duration wait = Patience) {
        const auto deadline = Clock::now() + wait;
        while (!Status) {
            int status = 0;
            if (::waitpid(Pid, &status, WNOHANG) == Pid) {
                Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (Clock::now() >= deadline) {
                break;
            } else {
                std::this_thread::sleep_for(5ms);
            }
        }
        return Status;
    }

  private:
    void ReadFirstLine() {
        const auto deadline = Clock::now() + Patience;
        while (Printed.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{Stdout, POLLIN, 0};
            if (::poll(&p, 1, Milliseconds(deadline - Clock::now())) <= 0) {
                continue;
            }
            char c = 0;
            if (::read(Stdout, &c, 1) != 1) {
                return; // the simulator ended without a path
            }
            Printed += c;
        }
        if (!Printed.empty() && Printed.back() == '\n') {
            LinePath = Printed.substr(0, Printed.size() - 1);
        }
    }

    pid_t Pid = -1;
    int Stdout = -1;
    std::string Printed;
    std::string LinePath;
    std::optional<int> Status;
};

// The programmer's end of the line, raw, as a serial port is opened.
class Client {
  public:
    explicit Client(const std::string& path)
        : Fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        if (Fd < 0) {
            throw std::runtime_error("cannot open " + path);
        }
        termios t{};
        ::tcgetattr(Fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(Fd, TCSANOW, &t);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { ::close(Fd); }

    void Send(std::string_view bytes) const {
        ASSERT_EQ(::write(Fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads until `done` holds, the line hangs up or the deadline passes.
    bool ReadUntil(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + Patience;
        while (!done() && !HungUp) {
            const auto left = deadline - Clock::now();
            if (left <= 0s) {
                return false;
            }
            ReadSome(left);
        }
        return done();
    }
    bool ReadBytes(std::size_t count) {
        return ReadUntil([&] { return Received.size() >= count; });
    }
    bool ReadUntilHangUp() {
        return ReadUntil([&] { return HungUp; });
    }

    // Reads at least `count` bytes in all, then on until nothing more has come
    // for Quiet: whatever the simulator sends beyond what a test waits for
    // lands in Received too. False when either takes longer than Patience.
    bool ReadUntilQuiet(std::size_t count) {
        if (!ReadBytes(count)) {
            return false;
        }
        const auto deadline = Clock::now() + Patience;
        auto lastByte = Clock::now();
        while (!HungUp) {
            const auto now = Clock::now();
            if (now - lastByte >= Quiet) {
                return true;
            }
            if (now >= deadline) {
                return false;
            }
            if (ReadSome(std::min(lastByte + Quiet, deadline) - now)) {
                lastByte = Clock::now();
            }
        }
        return true;
    }

    std::string Received; // every byte read so far
    bool HungUp = false;

  private:
    // Waits up to `wait` for bytes and reads what has come; true when it got
    // some.
    bool ReadSome(Clock::duration wait) {
        pollfd p{Fd, POLLIN, 0};
        if (::poll(&p, 1, Milliseconds(wait)) <= 0) {
            return false;
        }
        char buffer[256];
        const ssize_t n = ::read(Fd, buffer, sizeof buffer);
        if (n > 0) {
            Received.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0 || errno == EIO || (p.revents & POLLHUP) != 0) {
            HungUp = true;
        }
        return false;
    }

    int Fd;
};

// --- replies ---------------------------------------------------------------

struct Exchange {
    std::string Sent;
    std::string Reply; // empty: silent
};

struct ReplyCase {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<Exchange> Exchanges; // the last one must not be silent
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.Name;
}

class SimReplies : public testing::TestWithParam<ReplyCase> {};

// A silent reply is checked by what comes next: replies go out in order, so
// anything sent for the silent command would show up before the next reply.
TEST_P(SimReplies, FollowTheRules) {
    const ReplyCase& c = GetParam();
    ASSERT_FALSE(c.Exchanges.back().Reply.empty()) << "the table needs a last reply";
    Sim sim(c.Args);
    ASSERT_FALSE(sim.Path().empty());
    Client line(sim.Path());

    std::string expected;
    for (const Exchange& e : c.Exchanges) {
        line.Send(e.Sent);
        expected += e.Reply;
        if (!e.Reply.empty()) {
            ASSERT_TRUE(line.ReadUntilQuiet(expected.size()))
                << testing::PrintToString(line.Received);
        }
    }
    EXPECT_EQ(line.Received, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimReplies,
    testing::Values(
        ReplyCase{"OkByDefault",
                  {},
                  {{Command(1, "internet"), Ok}, {Command(2, ""), Ok}, {Command(3, "pw"), Ok}}},
        ReplyCase{"DefaultKind", {"--default", "error"}, {{Command(1, "internet"), Error}}},
        ReplyCase{"StepRules",
                  {"--step", "2=error", "--step", "3=silent"},
                  {{Command(1, "a"), Ok},
                   {Command(2, "b"), Error},
                   {Command(3, "c"), ""},
                   {Command(3, "c"), ""},
                   {Command(2, "b"), Error}}},
        // Numbers count every command, resends included; --reply beats --step.
        ReplyCase{"NumberBeatsStep",
                  {"--step", "1=error", "--reply", "2=ok", "--reply", "3=silent"},
                  {{Command(1, "a"), Error},
                   {Command(1, "a"), Ok},
                   {Command(1, "a"), ""},
                   {Command(1, "a"), Error}}},
        ReplyCase{"StepBeatsDefault",
                  {"--default", "silent", "--step", "2=ok"},
                  {{Command(1, "a"), ""},
                   {Command(2, "b"), Ok},
                   {Command(3, "c"), ""},
                   {Command(2, "b"), Ok}}},
        // Only the exact fixed text names a step; anything else is a command
        // of no step, a bare CR included.
        ReplyCase{"OtherCommandsGetTheDefault",
                  {"--default", "error", "--step", "1=ok"},
                  {{"ATI\r", Error},
                   {"\r", Error},
                   {"at%udl00=\"a\"\r", Error},
                   {"\n" + Command(1, "a"), Error},
                   {Command(1, "a"), Ok}}},
        ReplyCase{"InlineValues",
                  {"--default=error", "--reply=2=ok"},
                  {{Command(1, "a"), Error}, {Command(2, "b"), Ok}}},
        ReplyCase{"EchoComesFirst",
                  {"--echo", "--step", "2=error", "--step", "3=silent"},
                  {{Command(1, "OK"), Command(1, "OK") + Ok},
                   {Command(2, "b"), Command(2, "b") + Error},
                   {Command(3, "c"), Command(3, "c")},
                   {Command(1, "a"), Command(1, "a") + Ok}}},
        // Result codes given as text go out as they are, each on its own line.
        ReplyCase{"ResultCodeTexts",
                  {"--step", "2=+CME ERROR: 3", "--reply=4=+CMS ERROR: 500"},
                  {{Command(1, "a"), Ok},
                   {Command(2, "b"), "\r\n+CME ERROR: 3\r\n"},
                   {Command(3, "c"), Ok},
                   {Command(2, "b"), "\r\n+CMS ERROR: 500\r\n"},
                   {Command(2, "b"), "\r\n+CME ERROR: 3\r\n"}}},
        // Bytes given with escapes go out exactly so: NUL and tab included,
        // no line ends added.
        ReplyCase{"BytesAsGiven",
                  {"--step", R"(1=bytes:\r\n+CME ERROR: pa\x00ss\tword\r\n)", "--reply",
                   R"(3=bytes:O\x4b)"},
                  {{Command(1, "a"), "\r\n+CME ERROR: pa\0ss\tword\r\n"s},
                   {Command(2, "b"), Ok},
                   {Command(2, "b"), "OK"}}},
        // A command split over several writes is still one command.
        ReplyCase{"CommandInPieces",
                  {"--echo", "--reply", "1=error"},
                  {{"AT%UD", ""}, {"L00=\"x", ""}, {"\"\r", Command(1, "x") + Error}}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Many noise replies in a row: no "OK" in them, nor across their seams, and
// each is a few dozen bytes.
TEST(SimGarbage, NeverHoldsOk) {
    constexpr int Count = 40;
    Sim sim({"--default", "garbage", "--reply", std::to_string(Count) + "=ok"});
    Client line(sim.Path());
    for (int i = 1; i <= Count; ++i) {
        line.Send(Command(1 + i % 3, "v"));
    }
    ASSERT_TRUE(line.ReadUntil([&] { return line.Received.ends_with(Ok); })) << line.Received;

    const std::size_t noise = line.Received.size() - Ok.size();
    EXPECT_EQ(line.Received.find("OK"), noise + 2);
    EXPECT_GE(noise, (Count - 1) * 16u);
    EXPECT_LE(noise, (Count - 1) * 64u);
}

// --- timing ----------------------------------------------------------------

// The echo goes out at once and the reply after the delay, and a pending
// reply does not hold up reading: a second command sent while the first waits
// is echoed before the first reply.
TEST(SimDelay, DelaysOnlyTheReply) {
    constexpr auto Delay = 500ms;
    Sim sim({"--echo", "--delay", "500", "--step", "2=error"});
    Client line(sim.Path());
    const std::string first = Command(1, "a");
    const std::string second = Command(2, "b");

    const auto sentFirst = Clock::now();
    line.Send(first);
    ASSERT_TRUE(line.ReadBytes(first.size()));
    const auto echoed = Clock::now();
    EXPECT_EQ(line.Received, first);
    EXPECT_LT(echoed - sentFirst, Delay / 2);

    const auto sentSecond = Clock::now();
    line.Send(second);
    ASSERT_TRUE(line.ReadBytes(first.size() + second.size()));
    EXPECT_EQ(line.Received, first + second);

    ASSERT_TRUE(line.ReadBytes(first.size() + second.size() + Ok.size()));
    const auto firstReply = Clock::now();
    ASSERT_TRUE(line.ReadBytes(first.size() + second.size() + Ok.size() + Error.size()));
    const auto secondReply = Clock::now();
    ASSERT_TRUE(line.ReadUntilQuiet(0));
    EXPECT_EQ(line.Received, first + second + Ok + Error);

    EXPECT_GE(firstReply - sentFirst, Delay);
    EXPECT_LT(firstReply - sentFirst, Delay + 2s);
    EXPECT_GE(secondReply - sentSecond, Delay);
}

// --- capture and log -------------------------------------------------------

TEST(SimRecords, CaptureAndLogHoldWhatCameIn) {
    TempDir dir;
    const auto capture = dir / "capture.bin";
    const auto log = dir / "commands.log";
    {
        std::ofstream(capture) << "left over from an earlier run";
        std::ofstream(log) << "earlier line\n";
    }
    Sim sim({"--capture", capture.string(), "--log", log.string()});
    Client line(sim.Path());

    const std::vector<std::string> commands{
        Command(1, "a\0b\x80\xff"s),
        Command(2, ""),
        Command(3, "q\"uo\\te\n"),
        Command(3, "q\"uo\\te\n"),
    };
    std::string sent;
    for (const std::string& c : commands) {
        line.Send(c);
        sent += c;
    }
    const std::string unfinished = "AT%UDL0";
    line.Send(unfinished);
    sent += unfinished;
    // The unfinished command gets no reply.
    ASSERT_TRUE(line.ReadUntilQuiet(commands.size() * Ok.size()));
    EXPECT_EQ(line.Received, Ok + Ok + Ok + Ok);

    EXPECT_TRUE(Eventually([&] { return ReadFile(capture).size() >= sent.size(); }));
    EXPECT_EQ(ReadFile(capture), sent);

    const std::vector<std::string> escaped{
        R"(AT%UDL00="a\x00b\x80\xFF"\r)",
        R"(AT%UDL01=""\r)",
        R"(AT%UDL02="q"uo\\te\n"\r)",
        R"(AT%UDL02="q"uo\\te\n"\r)",
    };
    const std::vector<std::string> lines = Lines(ReadFile(log));
    ASSERT_EQ(lines.size(), 1 + escaped.size()) << ReadFile(log);
    EXPECT_EQ(lines[0], "earlier line");
    const std::regex format(R"((\d+\.\d{6}) #(\d+) (.*))");
    double previous = 0;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i + 1], m, format)) << lines[i + 1];
        const double seconds = std::stod(m[1]);
        EXPECT_GE(seconds, previous);
        EXPECT_LT(seconds, 60.0);
        previous = seconds;
        EXPECT_EQ(m[2], std::to_string(i + 1));
        EXPECT_EQ(m[3], escaped[i]);
    }
}

TEST(SimRecords, LogGoesToStderrWithoutLogFile) {
    TempDir dir;
    const auto err = dir / "stderr.txt";
    Sim sim({}, err);
    Client line(sim.Path());
    line.Send(Command(2, "user"));
    line.Send(Command(2, "user"));
    ASSERT_TRUE(line.ReadUntilQuiet(2 * Ok.size()));
    EXPECT_EQ(line.Received, Ok + Ok);
    EXPECT_TRUE(Eventually([&] { return Lines(ReadFile(err)).size() >= 2; }));
    const std::vector<std::string> lines = Lines(ReadFile(err));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(R"( #1 AT%UDL01="user"\r)")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(R"( #2 AT%UDL01="user"\r)")) << lines[1];
}

// --- the line --------------------------------------------------------------

// The client may close and reopen the line; the simulator goes on, and its
// command numbers go on too.
TEST(SimLine, SurvivesReopening) {
    Sim sim({"--reply", "2=error", "--reply", "3=error"});
    {
        Client line(sim.Path());
        line.Send(Command(1, "a"));
        ASSERT_TRUE(line.ReadUntilQuiet(Ok.size()));
        EXPECT_EQ(line.Received, Ok);
    }
    EXPECT_EQ(sim.Exit(0s), std::nullopt);
    for (int round = 0; round < 2; ++round) {
        Client line(sim.Path());
        line.Send(Command(2, "b"));
        ASSERT_TRUE(line.ReadUntilQuiet(Error.size()));
        EXPECT_EQ(line.Received, Error);
        EXPECT_FALSE(line.HungUp);
    }
    Client line(sim.Path());
    line.Send(Command(3, "c"));
    ASSERT_TRUE(line.ReadUntilQuiet(Ok.size()));
    EXPECT_EQ(line.Received, Ok);
}

struct CloseCase {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Replies; // to commands 1, 2, ... up to the close
    std::chrono::milliseconds NotBefore;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.Name;
}

class SimCloseAfter : public testing::TestWithParam<CloseCase> {};

// Once command N is answered the line goes away, with the reply delivered
// first, the symlink removed and exit code 0.
TEST_P(SimCloseAfter, HangsUpOnceAnswered) {
    const CloseCase& c = GetParam();
    TempDir dir;
    const auto link = dir / "modem";
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"--link", link.string()});
    Sim sim(args);
    Client line(sim.Path());

    std::string expected;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < c.Replies.size(); ++i) {
        line.Send(Command(1, "a"));
        expected += c.Replies[i];
        if (i + 1 < c.Replies.size()) {
            ASSERT_TRUE(line.ReadBytes(expected.size()));
            EXPECT_FALSE(line.HungUp);
        }
    }
    ASSERT_TRUE(line.ReadUntilHangUp());
    EXPECT_GE(Clock::now() - start, c.NotBefore);
    EXPECT_EQ(line.Received, expected);
    EXPECT_EQ(sim.Exit(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimCloseAfter,
    testing::Values(CloseCase{"AfterOk", {"--close-after", "2"}, {Ok, Ok}, 0ms},
                    CloseCase{"AfterEchoAndError",
                              {"--close-after", "2", "--echo", "--reply", "2=error"},
                              {Command(1, "a") + Ok, Command(1, "a") + Error},
                              0ms},
                    CloseCase{"AfterSilenceAndDelay",
                              {"--close-after", "1", "--default", "silent", "--delay", "300"},
                              {""},
                              300ms}),
    [](const auto& info) { return std::string(info.param.Name); });

class SimLink : public testing::TestWithParam<int> {};

// The link replaces an old one, leads to the line, and goes when the
// simulator is stopped, which is a normal end.
TEST_P(SimLink, LeadsToTheLineUntilStopped) {
    TempDir dir;
    const auto link = dir / "ttyZIV0";
    fs::create_symlink("/nonexistent/old-device", link);
    Sim sim({"--link", link.string()});
    ASSERT_FALSE(sim.Path().empty());
    EXPECT_EQ(fs::read_symlink(link), sim.Path());
    {
        Client line(link.string());
        line.Send(Command(1, "a"));
        ASSERT_TRUE(line.ReadUntilQuiet(Ok.size()));
        EXPECT_EQ(line.Received, Ok);
    }
    sim.Signal(GetParam());
    EXPECT_EQ(sim.Exit(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

INSTANTIATE_TEST_SUITE_P(Signals, SimLink, testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(strsignal(info.param)); });

TEST(SimLink, RefusesToReplaceAFile) {
    TempDir dir;
    const auto file = dir / "ttyZIV0";
    std::ofstream(file) << "keep me";
    const auto err = dir / "stderr.txt";
    Sim sim({"--link", file.string()}, err);
    EXPECT_EQ(sim.Exit(), 1);
    EXPECT_EQ(sim.Output(), "");
    EXPECT_EQ(ReadFile(file), "keep me");
    EXPECT_NE(ReadFile(err).find(file.string()), std::string::npos) << ReadFile(err);
}

// --- command line ----------------------------------------------------------

struct BadCase {
    const char* Name;
    std::vector<std::string> Args;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    for (const std::string& a : c.Args) {
        *os << '[' << a << ']';
    }
}

class SimBadOptions : public testing::TestWithParam<BadCase> {};

TEST_P(SimBadOptions, ExitWithUsage) {
    TempDir dir;
    const auto err = dir / "stderr.txt";
    Sim sim(GetParam().Args, err);
    EXPECT_EQ(sim.Exit(), 2);
    EXPECT_EQ(sim.Output(), "");
    EXPECT_NE(ReadFile(err).find("usage: zivive-sim"), std::string::npos) << ReadFile(err);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimBadOptions,
                         testing::Values(BadCase{"UnknownOption", {"--bogus"}},
                                         BadCase{"Operand", {"stray"}},
                                         BadCase{"MissingValue", {"--default"}},
                                         BadCase{"KindInCapitals", {"--default", "OK"}},
                                         BadCase{"CommandZero", {"--reply", "0=ok"}},
                                         BadCase{"CommandNotANumber", {"--reply", "x=ok"}},
                                         BadCase{"UnknownKind", {"--reply", "1=maybe"}},
                                         BadCase{"CodeWithCr", {"--step", "2=+CME ERROR: 3\r"}},
                                         BadCase{"CodeWithLf", {"--step", "1=+CMS ERROR:\n5"}},
                                         BadCase{"CodeInLowerCase", {"--reply", "1=+cme error: 3"}},
                                         BadCase{"RuleWithoutKind", {"--reply", "1"}},
                                         BadCase{"StepZero", {"--step", "0=ok"}},
                                         BadCase{"StepFour", {"--step", "4=error"}},
                                         BadCase{"NegativeDelay", {"--delay", "-1"}},
                                         BadCase{"DelayWithUnit", {"--delay", "1s"}},
                                         BadCase{"DelayOverAnHour", {"--delay", "3600001"}},
                                         BadCase{"CloseAfterZero", {"--close-after", "0"}},
                                         BadCase{"EchoWithValue", {"--echo=yes"}},
                                         BadCase{"EmptyPath", {"--log", ""}}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
