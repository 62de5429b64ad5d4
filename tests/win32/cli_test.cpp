// Whole runs of the real zivive-cli.exe under Wine, started as a script or a
// console user starts it: its arguments on a UTF-16 command line, its
// standard output and error on pipes, its standard input a pipe or this
// test's console. The device is the Linux zivive-sim on COM11. The password
// must never appear in anything the program prints or logs. The bytes a run
// must send are written out in full here, not built by the program's code.

#include "FileAccess.h"
#include "ListedPorts.h"
#include "NewPorts.h"
#include "PluggedPort.h"
#include "PortMap.h"
#include "SimProcess.h"
#include "TestConsole.h"
#include "Text.h"
#include "TimedText.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zivive::test::FullDevice;
using zivive::test::PluggedPort;
using zivive::test::SimProcess;
using zivive::test::TestConsole;
using zivive::win32::Widen;

// In a file, on standard input, typed, or in the user's operator table:
// never on the console, in a message or in the log.
const std::string Secret = "Pa55-Secret-0xC0FFEE";

const std::string C1 = "AT%UDL00=\"internet\"\r";
const std::string C2 = "AT%UDL01=\"web\"\r";
const std::string C3 = "AT%UDL02=\"" + Secret + "\"\r";

std::string Concat(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& part : parts) {
        all += part;
    }
    return all;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The program's own folders: %APPDATA% with the user's operator table, and
// a folder for the password file and the run log. Removed at the end.
class UserFiles {
  public:
    UserFiles() {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        Root_ = std::filesystem::path(temp) /
                ("zivive-cli-test-" + std::to_string(::GetCurrentProcessId()));
        std::filesystem::remove_all(Root_);
        std::filesystem::create_directories(Root_ / "roaming" / "zivive-programmer");
        std::ofstream(Root_ / "roaming" / "zivive-programmer" / "operators.tsv", std::ios::binary)
            << "Caption\tAPNServer\tAPNUserName\tAPNPassword\n"
               "Custom\t\t\t\nBench Net\tapn.bench\tbench\t"
            << Secret << "\n";
        // The password file for its owner alone; another one that anyone may read.
        std::ofstream(PasswordFile(), std::ios::binary) << Secret << "\n";
        Private_ = zivive::test::SetAccess(PasswordFile(), L"D:P(A;;FA;;;OW)", L"600");
        std::ofstream(OpenPasswordFile(), std::ios::binary) << Secret;
        // Wine makes every new file readable by everyone already.
        Open_ = zivive::test::AccessOf(OpenPasswordFile()).find(L";WD)") != std::wstring::npos ||
                zivive::test::SetAccess(OpenPasswordFile(), L"D:P(A;;FA;;;OW)(A;;FR;;;WD)", L"644");
        ::SetEnvironmentVariableW(L"APPDATA", (Root_ / "roaming").c_str());
    }
    ~UserFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(Root_, ignored);
    }
    UserFiles(const UserFiles&) = delete;
    UserFiles& operator=(const UserFiles&) = delete;

    // %APPDATA%\zivive-programmer, where operators.tsv and ports.conf are.
    std::filesystem::path Folder() const { return Root_ / "roaming" / "zivive-programmer"; }
    // Whether the password files are as meant: one private, one open.
    bool Ok() const { return Private_ && Open_; }
    std::filesystem::path PasswordFile() const { return Root_ / "password.txt"; }
    std::filesystem::path OpenPasswordFile() const { return Root_ / "open-password.txt"; }
    std::filesystem::path Log() const { return Root_ / "runs.log"; }
    std::filesystem::path PortsConf() const {
        return Root_ / "roaming" / "zivive-programmer" / "ports.conf";
    }

  private:
    std::filesystem::path Root_;
    bool Private_ = false;
    bool Open_ = false;
};

// Where the program's standard input comes from.
enum class Input {
    Nothing, // the NUL device
    Pipe,    // a pipe holding the case's text, then closed
    Console, // the test's console, where keys are typed
};

struct Result {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

// The read end of a pipe to this test, overlapped, and the write end a
// child process inherits.
struct OutPipe {
    OutPipe() {
        static int count = 0;
        const std::wstring name = L"\\\\.\\pipe\\zivive-cli-test-" +
                                  std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++count);
        Read = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 1 << 16, 0, nullptr);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        Write = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
        Overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~OutPipe() {
        if (Pending) {
            ::CancelIoEx(Read, &Overlapped);
            DWORD got = 0;
            ::GetOverlappedResult(Read, &Overlapped, &got, TRUE);
        }
        ::CloseHandle(Read);
        if (Write != INVALID_HANDLE_VALUE) {
            ::CloseHandle(Write);
        }
        ::CloseHandle(Overlapped.hEvent);
    }
    OutPipe(const OutPipe&) = delete;
    OutPipe& operator=(const OutPipe&) = delete;

    // Reads what is there into `text` and waits for more; false once the
    // pipe has ended.
    bool Take(std::string& text, std::mutex& mutex) {
        for (;;) {
            DWORD got = 0;
            if (Pending) {
                if (!::GetOverlappedResult(Read, &Overlapped, &got, FALSE)) {
                    if (::GetLastError() == ERROR_IO_INCOMPLETE) {
                        return true;
                    }
                    Pending = false;
                    return false;
                }
                Pending = false;
                const std::lock_guard lock(mutex);
                text.append(Chunk, got);
            }
            ::ResetEvent(Overlapped.hEvent);
            if (!::ReadFile(Read, Chunk, sizeof Chunk, nullptr, &Overlapped) &&
                ::GetLastError() != ERROR_IO_PENDING) {
                return false;
            }
            Pending = true;
        }
    }

    HANDLE Read = INVALID_HANDLE_VALUE;
    HANDLE Write = INVALID_HANDLE_VALUE;
    OVERLAPPED Overlapped{};
    bool Pending = false;
    char Chunk[4096];
};

// One zivive-cli.exe, running. Its output is read until it ends, not until
// every copy of the pipes' write ends is closed: under Wine a desktop
// process the program starts may inherit them and keep them.
class CliProcess {
  public:
    CliProcess(const std::vector<std::string>& args, Input input, const std::string& text = {},
               const TestConsole* console = nullptr, DWORD flags = 0) {
        std::wstring commandLine = SimProcess::Quote(SimProcess::WindowsPath(ZIVIVE_CLI_EXE));
        for (const std::string& arg : args) {
            commandLine += L" " + SimProcess::Quote(Widen(arg));
        }
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE inRead = nullptr;
        HANDLE in = nullptr;
        if (input == Input::Pipe) {
            HANDLE inWrite = nullptr;
            // Written whole before the program starts: the pipe holds all of it.
            ::CreatePipe(&inRead, &inWrite, &inherit, static_cast<DWORD>(text.size() + 1));
            ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
            DWORD written = 0;
            ::WriteFile(inWrite, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
            ::CloseHandle(inWrite);
            in = inRead;
        } else if (input == Input::Console) {
            in = console->Input();
        } else {
            inRead = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
            in = inRead;
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = Out_.Write;
        startup.hStdError = Err_.Write;
        Started_ = ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags,
                                    nullptr, nullptr, &startup, &Process_) != 0;
        for (OutPipe* pipe : {&Out_, &Err_}) {
            ::CloseHandle(pipe->Write);
            pipe->Write = INVALID_HANDLE_VALUE;
        }
        if (inRead != nullptr) {
            ::CloseHandle(inRead);
        }
        if (Started_) {
            Reader_ = std::thread([this] { ReadUntilTheEnd(); });
        }
    }

    ~CliProcess() {
        if (Started_ && ::WaitForSingleObject(Process_.hProcess, 0) != WAIT_OBJECT_0) {
            ::TerminateProcess(Process_.hProcess, 99);
        }
        if (Reader_.joinable()) {
            Reader_.join();
        }
        if (Started_) {
            ::CloseHandle(Process_.hProcess);
            ::CloseHandle(Process_.hThread);
        }
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool Started() const { return Started_; }
    HANDLE Handle() const { return Process_.hProcess; }

    // Standard output and error as far as they came.
    std::string OutSoFar() {
        const std::lock_guard lock(Mutex_);
        return OutText_;
    }
    std::string ErrSoFar() {
        const std::lock_guard lock(Mutex_);
        return ErrText_;
    }

    // Waits for the program to end and its output to be read; Exit is -1
    // when it did not end within `timeout`.
    Result Wait(std::chrono::milliseconds timeout) {
        Result result;
        if (!Started_ ||
            ::WaitForSingleObject(Process_.hProcess, static_cast<DWORD>(timeout.count())) !=
                WAIT_OBJECT_0) {
            return result;
        }
        DWORD code = 0;
        ::GetExitCodeProcess(Process_.hProcess, &code);
        result.Exit = static_cast<int>(code);
        if (Reader_.joinable()) {
            Reader_.join();
        }
        const std::lock_guard lock(Mutex_);
        result.Out = OutText_;
        result.Err = ErrText_;
        return result;
    }

  private:
    // Reads both pipes as output comes, until the process has ended and
    // what it wrote has been read.
    void ReadUntilTheEnd() {
        bool outOpen = Out_.Take(OutText_, Mutex_);
        bool errOpen = Err_.Take(ErrText_, Mutex_);
        for (;;) {
            std::vector<HANDLE> handles = {Process_.hProcess};
            if (outOpen) {
                handles.push_back(Out_.Overlapped.hEvent);
            }
            if (errOpen) {
                handles.push_back(Err_.Overlapped.hEvent);
            }
            const DWORD which = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                         handles.data(), FALSE, INFINITE);
            if (which == WAIT_OBJECT_0) {
                break;
            }
            outOpen = outOpen && Out_.Take(OutText_, Mutex_);
            errOpen = errOpen && Err_.Take(ErrText_, Mutex_);
        }
        // The process has ended: its last writes complete the reads that
        // wait, at once or very soon; a read still waiting then has nothing to get.
        for (auto [pipe, text, open] :
             {std::tuple(&Out_, &OutText_, outOpen), std::tuple(&Err_, &ErrText_, errOpen)}) {
            while (open && ::WaitForSingleObject(pipe->Overlapped.hEvent, 200) == WAIT_OBJECT_0) {
                open = pipe->Take(*text, Mutex_);
            }
        }
    }

    PROCESS_INFORMATION Process_{};
    bool Started_ = false;
    OutPipe Out_;
    OutPipe Err_;
    std::mutex Mutex_;
    std::string OutText_;
    std::string ErrText_;
    std::thread Reader_;
};

// The last line of `text`, without its line break.
std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) {
        trimmed.pop_back();
    }
    const std::size_t start = trimmed.rfind('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

// The placeholders of a case's arguments filled in.
std::vector<std::string> Expand(std::vector<std::string> args, const UserFiles& files) {
    for (std::string& arg : args) {
        if (arg == "{password-file}") {
            arg = zivive::win32::Narrow(files.PasswordFile().wstring());
        } else if (arg == "{open-password-file}") {
            arg = zivive::win32::Narrow(files.OpenPasswordFile().wstring());
        } else if (arg == "{log}") {
            arg = zivive::win32::Narrow(files.Log().wstring());
        }
    }
    return args;
}

// Runs `process` to its end; the password is in none of its output.
Result Finish(CliProcess& process) {
    Result r = process.Wait(30s);
    EXPECT_NE(r.Exit, -1) << "zivive-cli did not end within 30 s";
    // Not even a part of it.
    for (const char* part : {"Pa55", "C0FFEE"}) {
        EXPECT_EQ(r.Out.find(part), std::string::npos) << r.Out;
        EXPECT_EQ(r.Err.find(part), std::string::npos) << r.Err;
    }
    return r;
}

const std::vector<std::string> ByFile = {"--apn", "internet",        "--user",
                                         "web",   "--password-file", "{password-file}"};

std::vector<std::string> Program(const std::string& port, std::vector<std::string> more) {
    std::vector<std::string> args = {"program", "--port", port};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct RunCase {
    const char* Name;
    std::vector<std::wstring> SimArgs;
    std::vector<std::string> Args;
    Input Stdin;
    std::string StdinText;
    int Exit;
    std::vector<std::string> Sent;
    std::string LastOut; // the last line on standard output
    // Parts of standard error; all of it when the only part ends in a line
    // break; none: standard error is empty.
    std::vector<std::string> Err;
};

void PrintTo(const RunCase& c, std::ostream* out) {
    *out << c.Name;
}

class CliRun : public testing::TestWithParam<RunCase> {};

TEST_P(CliRun, EndsAsTheDeviceAnswers) {
    const RunCase& c = GetParam();
    UserFiles files;
    ASSERT_TRUE(files.Ok());
    SimProcess sim(11, c.SimArgs);
    TestConsole console; // the console a user's window would be
    ASSERT_TRUE(console.Ok());
    CliProcess cli(Expand(c.Args, files), c.Stdin, c.StdinText);
    ASSERT_TRUE(cli.Started());
    const Result r = Finish(cli);
    EXPECT_EQ(r.Exit, c.Exit) << r.Err;
    EXPECT_EQ(LastLine(r.Out), c.LastOut) << r.Out;
    if (c.Err.empty()) {
        EXPECT_EQ(r.Err, "");
    }
    for (const std::string& part : c.Err) {
        if (c.Err.size() == 1 && part.ends_with('\n')) {
            EXPECT_EQ(r.Err, part);
        } else {
            EXPECT_NE(r.Err.find(part), std::string::npos) << r.Err;
        }
    }
    sim.Stop();
    EXPECT_EQ(sim.Capture(), Concat(c.Sent)) << sim.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Sim, CliRun,
    testing::Values(
        RunCase{"UpdatedPasswordFromAFile",
                {},
                Program("Com11", ByFile),
                Input::Nothing,
                {},
                0,
                {C1, C2, C3},
                "Com11: [4/4] Status: Updated",
                {}},
        RunCase{"UpdatedWithAWarningForAPasswordFileOthersMayRead",
                {},
                Program("Com11", {"--apn", "internet", "--user", "web", "--password-file",
                                  "{open-password-file}"}),
                Input::Nothing,
                {},
                0,
                {C1, C2, C3},
                "Com11: [4/4] Status: Updated",
                {"zivive-cli: warning: other users of this computer may read the password file ",
                 "open-password.txt; let your own account alone read it (the file's Properties, "
                 "Security)\n"}},
        RunCase{"UpdatedPasswordOnStandardInput",
                {},
                Program("com11", {"--apn", "internet", "--user", "web", "--password-file", "-"}),
                Input::Pipe,
                Secret + "\r\n",
                0,
                {C1, C2, C3},
                "Com11: [4/4] Status: Updated",
                {}},
        // The limit counts the bytes on the line: 1400 euro signs are 4200
        // bytes of UTF-8 and 1400 on the line.
        RunCase{"UpdatedLongPasswordOnStandardInput",
                {},
                Program("Com11", {"--apn", "internet", "--user", "web", "--password-file", "-"}),
                Input::Pipe,
                [] {
                    std::string euros;
                    for (int i = 0; i < 1400; ++i) {
                        euros += "\xE2\x82\xAC";
                    }
                    return euros + "\r\n";
                }(),
                0,
                {C1, C2, "AT%UDL02=\"" + std::string(1400, '\x80') + "\"\r"},
                "Com11: [4/4] Status: Updated",
                {}},
        RunCase{"PasswordWithACarriageReturnNamed",
                {},
                Program("Com11", {"--apn", "internet", "--user", "web", "--password-file", "-"}),
                Input::Pipe,
                Secret + "\rx\r\n",
                2,
                {},
                "",
                {"zivive-cli: the APN password holds a carriage return (CR), which cannot be sent: "
                 "it ends the command on the line\n"}},
        RunCase{"UpdatedValuesOfTheUsersOperator",
                {},
                Program("Com11", {"--operator", "Bench Net"}),
                Input::Nothing,
                {},
                0,
                {"AT%UDL00=\"apn.bench\"\r", "AT%UDL01=\"bench\"\r", C3},
                "Com11: [4/4] Status: Updated",
                {}},
        // The command line comes as UTF-16; the value goes out in the device's code page.
        RunCase{"UpdatedValueBeyondAscii",
                {},
                Program("Com11", {"--apn", "caf\xC3\xA9-\xE2\x82\xAC", "--user", "web",
                                  "--password-file", "{password-file}"}),
                Input::Nothing,
                {},
                0,
                {"AT%UDL00=\"caf\xE9-\x80\"\r", C2, C3},
                "Com11: [4/4] Status: Updated",
                {}},
        RunCase{"UpdatedOnTheCOMPortNamedAsWindowsNamesIt",
                {},
                Program("\\\\.\\COM11", ByFile),
                Input::Nothing,
                {},
                0,
                {C1, C2, C3},
                "COM11: [4/4] Status: Updated",
                {}},
        RunCase{"RefusedUserName",
                {L"--step", L"2=error"},
                Program("Com11", ByFile),
                Input::Nothing,
                {},
                1,
                {C1, C2, C2},
                "Com11: [2/4] Status: Failed",
                {"zivive-cli: Com11: The device refused the APN user name (step 2 of 3, sent "
                 "twice): \"ERROR\". It keeps the APN server it accepted.\n"}},
        RunCase{"SilentDevice",
                {L"--default", L"silent"},
                Program("Com11", ByFile),
                Input::Nothing,
                {},
                1,
                {C1, C1},
                "Com11: [1/4] Status: Failed",
                {"zivive-cli: Com11: The device did not answer the APN server (step 1 of 3, sent "
                 "twice). It accepted no value.\n"}},
        RunCase{"HungUpAfterTheUserName",
                {L"--close-after", L"2"},
                Program("Com11", ByFile),
                Input::Nothing,
                {},
                1,
                {C1, C2},
                "Com11: [2/4] Status: Failed",
                {"zivive-cli: Lost the connection to Com11: the line was hung up.",
                 "run the command again."}},
        RunCase{"PortThatDoesNotExist",
                {},
                Program("Com13", ByFile),
                Input::Nothing,
                {},
                3,
                {},
                "",
                {"zivive-cli: Cannot open Com13: it does not exist. Ports on this computer:"}},
        RunCase{"PasswordFileThatDoesNotExist",
                {},
                Program("Com11", {"--apn", "internet", "--password-file", "no-such-file"}),
                Input::Nothing,
                {},
                2,
                {},
                "",
                {"zivive-cli: the password file no-such-file cannot be read: ", "(error 2)"}},
        RunCase{"NoConsoleToAskForThePasswordOn",
                {},
                Program("Com11", {"--apn", "internet"}),
                Input::Nothing,
                {},
                2,
                {},
                "",
                {"zivive-cli: no terminal to ask for the APN password on"}},
        // The device sends every command back before its OK, the password's too.
        RunCase{"TracedWithThePasswordHidden",
                {L"--echo"},
                Program("Com11", ByFile + std::vector<std::string>{"--trace", "--quiet"}),
                Input::Nothing,
                {},
                0,
                {C1, C2, C3},
                "",
                {"zivive.serial: ", " Com11 opened, 9600 bit/s 8N1",
                 " Com11 sent: AT%UDL00=\"internet\"\\r", " Com11 sent: AT%UDL02=***\\r",
                 " Com11 received: AT%UDL02=***\\r\\r\\nOK\\r\\n", " Com11 closed"}}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.Name); });

TEST(CliOutput, JsonEventsAndTheRunLog) {
    UserFiles files;
    ASSERT_TRUE(files.Ok());
    SimProcess sim(11, {});
    TestConsole console;
    ASSERT_TRUE(console.Ok());
    CliProcess cli(
        Expand(Program("Com11", ByFile + std::vector<std::string>{"--json", "--log", "{log}"}),
               files),
        Input::Nothing);
    const Result r = Finish(cli);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    const std::string outcome = LastLine(r.Out);
    EXPECT_EQ(outcome.rfind("{\"event\":\"outcome\",\"port\":\"Com11\",\"device\":\"COM11\","
                            "\"status\":\"Updated\",",
                            0),
              0u)
        << outcome;
    const std::string log = ReadFile(files.Log());
    EXPECT_NE(log.find("\tCom11\tCOM11\t\tinternet\tweb\tyes\tUpdated\t\t"), std::string::npos)
        << log;
    EXPECT_EQ(log.find(Secret), std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

// A name typed with --port never reaches another port than the one it
// names. With Com12 mapped to COM11, "Com12" as the chooser spells it is the
// entry and reaches COM11, "\\.\COM12" is the port COM12, and "COM12" or
// "com12", which could be either, is refused with both named before anything
// is sent. A COM port beyond those the program opens is told as such.
TEST(CliPorts, ANameOfTwoPortsIsRefusedAndEachPortHasANameOfItsOwn) {
    UserFiles files;
    ASSERT_TRUE(files.Ok());
    std::ofstream(files.PortsConf(), std::ios::binary) << "# the bench\r\nCom12=COM11\r\n";
    struct Case {
        std::string Port;
        int Exit;
        std::string LastOut;
        std::string Err;
        bool OnCom11; // the run's commands went to COM11, else to COM12
    };
    const std::string clash = "this names two ports: the entry Com12, which opens COM11 (";
    const std::string both = "ports.conf maps it there), and the port COM12; give Com12 for the "
                             "entry, or \\\\.\\COM12 for the port\n";
    for (const Case& c : {
             Case{"COM12", 2, "", "zivive-cli: --port COM12: " + clash, false},
             Case{"com12", 2, "", "zivive-cli: --port com12: " + clash, false},
             Case{"Com12", 0, "Com12 (COM11): [4/4] Status: Updated", "", true},
             Case{"\\\\.\\COM12", 0, "COM12: [4/4] Status: Updated", "", false},
             Case{"COM300", 2, "",
                  "zivive-cli: --port COM300: the program opens the COM ports COM1 to COM255 "
                  "only; give the adapter a number in that range in Device Manager (the port's "
                  "Properties, Port Settings, Advanced) and use that\n",
                  false},
         }) {
        SCOPED_TRACE(c.Port);
        SimProcess com11(11, {}), com12(12, {});
        CliProcess cli(Expand(Program(c.Port, ByFile), files), Input::Nothing);
        ASSERT_TRUE(cli.Started());
        const Result r = Finish(cli);
        EXPECT_EQ(r.Exit, c.Exit) << r.Err;
        EXPECT_EQ(LastLine(r.Out), c.LastOut) << r.Out;
        if (c.Err.empty() || c.Err.ends_with('\n')) {
            EXPECT_EQ(r.Err, c.Err);
        } else {
            EXPECT_EQ(r.Err.rfind(c.Err, 0), 0u) << r.Err;
            EXPECT_TRUE(r.Err.ends_with(both)) << r.Err;
            EXPECT_NE(r.Err.find("zivive-programmer\\ports.conf"), std::string::npos) << r.Err;
        }
        com11.Stop();
        com12.Stop();
        const std::string sent = c.Exit == 0 ? C1 + C2 + C3 : "";
        EXPECT_EQ(com11.Capture(), c.OnCom11 ? sent : "") << com11.Log();
        EXPECT_EQ(com12.Capture(), c.OnCom11 ? "" : sent) << com12.Log();
    }
}

// A run log on a full disk (Wine's Z:\dev\full): the device is updated, the
// run ends with status 4 and says that its line was not written.
TEST(CliOutput, ARunLogThatTakesNoLineEndsWithStatus4) {
    const std::string full = FullDevice();
    if (full.empty()) {
        GTEST_SKIP() << "no Z:\\dev\\full (not under Wine)";
    }
    UserFiles files;
    ASSERT_TRUE(files.Ok());
    SimProcess sim(11, {});
    CliProcess cli(
        Expand(Program("Com11", ByFile + std::vector<std::string>{"--json", "--log", full}), files),
        Input::Nothing);
    const Result r = Finish(cli);
    EXPECT_EQ(r.Exit, 4) << r.Err;
    const std::string said =
        "zivive-cli: Com11: the run's line was not written to the log file " + full + ": ";
    EXPECT_EQ(r.Err.rfind(said, 0), 0u) << r.Err;
    const std::string end =
        " (error 112). The device was updated, but its run is not in the log.\n";
    EXPECT_TRUE(r.Err.size() > end.size() && r.Err.substr(r.Err.size() - end.size()) == end)
        << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    const std::string outcome = LastLine(r.Out);
    EXPECT_NE(outcome.find("\"status\":\"Updated\","), std::string::npos) << outcome;
    // The adapter's identity comes after the exit status; Wine tells none of it.
    const std::string tail =
        "\"exit\":4,\"serial\":\"\",\"usb\":\"\",\"by_id\":\"\",\"socket\":\"\"}";
    EXPECT_TRUE(outcome.ends_with(tail)) << outcome;
    EXPECT_EQ(sim.Capture(), "AT%UDL00=\"internet\"\rAT%UDL01=\"web\"\r"
                             "AT%UDL02=\"Pa55-Secret-0xC0FFEE\"\r");
}

// The run's start in the log is the local time of the zone Wine takes from
// TZ (set by the tests cli_time_*), with its offset: local time less the
// offset is the moment of the run. Other zones are skipped.
TEST(CliOutput, TheRunLogTakesTheTimeOfTheZoneTZNames) {
    struct Zone {
        const char* Name;
        std::vector<std::string> Offsets; // winter, summer
    };
    const Zone zones[] = {{"Europe/Berlin", {"+01:00", "+02:00"}},
                          {"Asia/Kolkata", {"+05:30"}},
                          {"America/St_Johns", {"-03:30", "-02:30"}},
                          {"UTC", {"+00:00"}}};
    const char* tz = std::getenv("TZ");
    const auto zone = std::find_if(std::begin(zones), std::end(zones), [tz](const Zone& z) {
        return tz != nullptr && std::string(tz) == z.Name;
    });
    if (zone == std::end(zones)) {
        GTEST_SKIP() << "TZ is \"" << (tz == nullptr ? "" : tz) << "\", none of the zones here";
    }
    UserFiles files;
    ASSERT_TRUE(files.Ok());
    SimProcess sim(11, {});
    const auto now = [] {
        FILETIME time{};
        ::GetSystemTimeAsFileTime(&time);
        // Seconds since 1970.
        return static_cast<long long>(
                   ((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                    time.dwLowDateTime) /
                   10'000'000ULL) -
               11'644'473'600LL;
    };
    const long long before = now();
    CliProcess cli(
        Expand(Program("Com11", ByFile + std::vector<std::string>{"--log", "{log}"}), files),
        Input::Nothing);
    const Result r = Finish(cli);
    const long long after = now();
    EXPECT_EQ(r.Exit, 0) << r.Err;
    const std::string log = ReadFile(files.Log());
    const std::string time = log.substr(0, log.find('\t'));
    ASSERT_EQ(time.size(), 25u) << log;
    const std::string offset = time.substr(19);
    EXPECT_NE(std::find(zone->Offsets.begin(), zone->Offsets.end(), offset), zone->Offsets.end())
        << time;
    // Back to UTC by hand, as days since 1970 from the civil date.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, hh = 0, mm = 0;
    char sign = 0;
    ASSERT_EQ(std::sscanf(time.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &year, &month, &day,
                          &hour, &minute, &second, &sign, &hh, &mm),
              9)
        << time;
    const int y = year - (month <= 2);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = era * 146097LL + doe - 719468;
    const long long moment = days * 86400 + hour * 3600 + minute * 60 + second -
                             (sign == '-' ? -1 : 1) * (hh * 3600 + mm * 60);
    EXPECT_GE(moment, before - 1) << time;
    EXPECT_LE(moment, after) << time;
}

// An entry whose ports.conf line names no COM port the program opens is
// refused as the window refuses it (exit 3, nothing sent): a COM port beyond
// COM255 with how to renumber it, a name of no COM port as such. Any spelling
// of a COM port's name up to COM255 reaches that port.
TEST(CliPorts, AnEntryBeyondTheComPortsOpenedIsToldHowToRenumberIt) {
    UserFiles files;
    ASSERT_TRUE(files.Ok());
    std::ofstream(files.PortsConf(), std::ios::binary)
        << "Com5=COM300\r\nCom6=/dev/ttyS0\r\nCom7=com0011\r\n";
    const std::string conf = zivive::win32::Narrow(files.PortsConf().wstring());
    const struct {
        std::string Port;
        int Exit;
        std::string LastOut;
        std::string Err;
    } cases[] = {
        {"Com5", 3, "",
         "zivive-cli: Cannot open Com5 (COM300): the program opens the COM ports COM1 to COM255 "
         "only; give the adapter a number in that range in Device Manager (the port's Properties, "
         "Port Settings, Advanced) and use that in the Com5 line of " +
             conf + ".\n"},
        {"Com6", 3, "",
         "zivive-cli: Cannot open Com6: /dev/ttyS0 is not the name of a COM port.\n"},
        {"Com7", 0, "Com7 (com0011): [4/4] Status: Updated", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Port);
        SimProcess com11(11, {});
        CliProcess cli(Expand(Program(c.Port, ByFile), files), Input::Nothing);
        ASSERT_TRUE(cli.Started());
        const Result r = Finish(cli);
        EXPECT_EQ(r.Exit, c.Exit) << r.Err;
        EXPECT_EQ(LastLine(r.Out), c.LastOut) << r.Out;
        EXPECT_EQ(r.Err, c.Err);
        com11.Stop();
        EXPECT_EQ(com11.Capture(), c.Exit == 0 ? C1 + C2 + C3 : "") << com11.Log();
    }
}

// The help speaks of Windows's ways: COM ports and %APPDATA%, no device
// paths, no ports.conf, no Debian packages.
TEST(CliOutput, TheHelpNamesWindowsWays) {
    TestConsole console;
    ASSERT_TRUE(console.Ok());
    for (const char* command : {"program", "operators", "ports", "presets"}) {
        SCOPED_TRACE(command);
        CliProcess help({command, "--help"}, Input::Nothing);
        const Result r = Finish(help);
        EXPECT_EQ(r.Exit, 0);
        for (const char* posix : {"/dev/", "ports.conf", "XDG_CONFIG_HOME", "SIGINT", "apt-get"}) {
            EXPECT_EQ(r.Out.find(posix), std::string::npos) << posix << " in\n" << r.Out;
        }
    }
    CliProcess program({"program", "--help"}, Input::Nothing);
    const Result r = Finish(program);
    for (const char* windows :
         {"any COM port's name such as COM23", "Ctrl-C, Ctrl-Break or closing the console",
          "%APPDATA%\\zivive-programmer\\"}) {
        EXPECT_NE(r.Out.find(windows), std::string::npos) << windows << " not in\n" << r.Out;
    }
}

TEST(CliOutput, VersionAndPortsOnAPipe) {
    TestConsole console;
    ASSERT_TRUE(console.Ok());
    CliProcess version({"--version"}, Input::Nothing);
    const Result v = Finish(version);
    EXPECT_EQ(v.Exit, 0);
    EXPECT_EQ(v.Out, "zivive-cli " ZIVIVE_VERSION "\n");

    // The ports Windows knows, and each entry's COM port.
    CliProcess ports({"ports"}, Input::Nothing);
    const Result p = Finish(ports);
    EXPECT_EQ(p.Exit, 0) << p.Err;
    EXPECT_NE(p.Out.find("Serial ports present:\n"), std::string::npos) << p.Out;
    EXPECT_NE(p.Out.find("\n  COM11\n"), std::string::npos) << p.Out;
    EXPECT_NE(p.Out.find("\n  Com11  COM11   default     yes\n"), std::string::npos) << p.Out;
    EXPECT_NE(p.Out.find("\n  Com13  COM13   default     no\n"), std::string::npos) << p.Out;
}

// A ports.conf as editors write it: with a byte order mark (Notepad's
// "UTF-8 with BOM", PowerShell 5's Set-Content -Encoding UTF8) it maps its
// entries for program and ports; in UTF-16 (PowerShell 5's >) it is one
// message that says how to save it.
TEST(CliPortsConf, AByteOrderMarkMapsItsEntriesAndUtf16IsOneMessage) {
    UserFiles files;
    ASSERT_TRUE(files.Ok());
    TestConsole console;
    ASSERT_TRUE(console.Ok());
    std::ofstream(files.Folder() / "ports.conf", std::ios::binary)
        << "\xEF\xBB\xBF# the bench\r\nCom2=COM11\r\n";
    {
        SimProcess sim(11, {});
        CliProcess cli(Expand(Program("Com2", ByFile), files), Input::Nothing);
        const Result r = Finish(cli);
        EXPECT_EQ(r.Exit, 0) << r.Err;
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(LastLine(r.Out), "Com2 (COM11): [4/4] Status: Updated") << r.Out;
        sim.Stop();
        EXPECT_EQ(sim.Capture(), C1 + C2 + C3) << sim.Log();
    }
    CliProcess ports({"ports"}, Input::Nothing);
    const Result p = Finish(ports);
    EXPECT_EQ(p.Exit, 0) << p.Err;
    EXPECT_EQ(p.Err, "");
    EXPECT_NE(p.Out.find("\n  Com2   COM11   ports.conf  yes\n"), std::string::npos) << p.Out;

    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("# the bench\r\nCom2=COM11\r\n")) {
        utf16 += {c, '\0'};
    }
    std::ofstream(files.Folder() / "ports.conf", std::ios::binary) << utf16;
    const std::string told = zivive::win32::Narrow((files.Folder() / "ports.conf").wstring()) +
                             ": is UTF-16 text; save it as UTF-8 (Notepad: Save as, Encoding "
                             "UTF-8; PowerShell: Set-Content -Encoding UTF8 instead of > or "
                             "Out-File)";
    CliProcess refused(Expand(Program("Com2", ByFile), files), Input::Nothing);
    const Result r = Finish(refused);
    EXPECT_EQ(r.Exit, 2) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(r.Err.starts_with("zivive-cli: " + told + ". Fix the file, or give ")) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    CliProcess warned({"ports"}, Input::Nothing);
    const Result w = Finish(warned);
    EXPECT_EQ(w.Exit, 0) << w.Err;
    EXPECT_EQ(w.Err, "zivive-cli: warning: " + told + "\n");
    EXPECT_NE(w.Out.find("\n  Com2   COM2    default     "), std::string::npos) << w.Out;
    EXPECT_EQ(ReadFile(files.Folder() / "ports.conf"), utf16);
}

// A line appended as cmd's >> appends it: a handle that shares reading
// only, so that nobody may replace the file while it is open.
bool AppendAsCmd(const std::filesystem::path& file, const std::string& line) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int tries = 0; handle == INVALID_HANDLE_VALUE && tries < 200; ++tries) {
        handle = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION) {
            ::Sleep(10); // another has it open unshared for a moment
        } else if (handle == INVALID_HANDLE_VALUE) {
            return false;
        }
    }
    DWORD written = 0;
    const bool done = handle != INVALID_HANDLE_VALUE &&
                      ::WriteFile(handle, line.data(), DWORD(line.size()), &written, nullptr) &&
                      written == line.size();
    ::CloseHandle(handle);
    return done;
}

// Four runs at once, as a bench with one process per port starts them,
// while the user appends a line of their own with cmd's >>: COM17 to COM20,
// just plugged in, get one entry each, no run warns that the file was not
// saved, the user's line stays, and the file reads back without an error.
TEST(CliPortsConf, RunsAtOnceGiveEachAdapterOneEntryAndKeepTheUsersLine) {
    UserFiles files;
    ASSERT_TRUE(files.Ok());
    const zivive::test::ListedPorts listed({17, 18, 19, 20});
    ASSERT_TRUE(listed.Ok());
    constexpr int Rounds = 10;
    for (int round = 0; round < Rounds; ++round) {
        std::ofstream(files.PortsConf(), std::ios::binary) << "# mine\r\n";
        std::vector<std::unique_ptr<CliProcess>> runs;
        for (int i = 0; i < 4; ++i) {
            runs.push_back(
                std::make_unique<CliProcess>(std::vector<std::string>{"ports"}, Input::Nothing));
        }
        EXPECT_TRUE(AppendAsCmd(files.PortsConf(), "Com16=COM5\r\n")) << "round " << round;
        for (const auto& run : runs) {
            const Result r = Finish(*run);
            EXPECT_EQ(r.Exit, 0) << "round " << round << ": " << r.Err;
            EXPECT_EQ(r.Err.find("warning"), std::string::npos)
                << "round " << round << ": " << r.Err;
        }
        const std::string text = ReadFile(files.PortsConf());
        const zivive::PortMap map =
            zivive::PortMap::Parse(text, "ports.conf", zivive::DeviceNaming::Windows);
        EXPECT_TRUE(map.Errors().empty()) << "round " << round << ": " << map.ErrorText() << "\n"
                                          << text;
        EXPECT_EQ(map.Device(16), "COM5") << "round " << round << ": " << text;
        for (const std::string port : {"COM17", "COM18", "COM19", "COM20"}) {
            int entries = 0;
            for (int n = 1; n <= zivive::PortCount; ++n) {
                entries += map.Maps(n) && map.Device(n) == port ? 1 : 0;
            }
            EXPECT_EQ(entries, 1) << "round " << round << ": " << port << "\n" << text;
        }
        if (testing::Test::HasFailure()) {
            break;
        }
    }
}

// A line where every unit brings its own adapter, and Windows gives each a
// COM number of its own: Com1..Com16 went to COM41..COM56, COM42 (Com2's)
// has gone, and COM60 comes. Com2, given longest ago to a port not there
// now, is given to it: its two lines replaced, every other byte kept, and
// one note that names the port it had. One more finds none free.
TEST(CliListedPorts, SixteenTakenTheEntryGivenLongestAgoToAPortGoneIsGivenAgain) {
    UserFiles files;
    ASSERT_TRUE(files.Ok());
    TestConsole console;
    ASSERT_TRUE(console.Ok());
    const auto lines = [](int number, const std::string& about, const std::string& when, int port) {
        const std::string entry = "Com" + std::to_string(number);
        return "# " + about + ", first seen " + when + ": given " + entry + "\r\n" + entry +
               "=COM" + std::to_string(port) + "\r\n";
    };
    std::string before;
    for (int n = 1; n <= 16; ++n) {
        before +=
            lines(n, "USB Serial Port (FTDI)",
                  "2026-12-30 10:" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ":00 UTC",
                  40 + n);
    }
    std::ofstream(files.PortsConf(), std::ios::binary) << before;
    const std::string conf = zivive::win32::Narrow(files.PortsConf().wstring());

    zivive::test::ListedPorts listed(
        {41, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 60});
    ASSERT_TRUE(listed.Ok());
    CliProcess ports({"ports"}, Input::Nothing);
    const Result p = Finish(ports);
    EXPECT_EQ(p.Exit, 0) << p.Err;
    EXPECT_EQ(p.Err, "zivive-cli: note: Com2 now opens serial adapter COM60; before, it opened "
                     "USB Serial Port (FTDI), at COM42, which is not plugged in now; written to " +
                         conf + ".\n");
    std::string after = before;
    const std::string old = lines(2, "USB Serial Port (FTDI)", "2026-12-30 10:02:00 UTC", 42);
    after.replace(after.find(old), old.size(), lines(2, "serial adapter COM60", "TIME", 60));
    EXPECT_EQ(TimedWhereNow(ReadFile(files.PortsConf())), after);
    EXPECT_NE(p.Out.find("\n  Com2   COM60   automatic   "), std::string::npos) << p.Out;

    listed.Add(61);
    ASSERT_TRUE(listed.Ok());
    const std::string given = ReadFile(files.PortsConf());
    CliProcess again({"ports"}, Input::Nothing);
    const Result a = Finish(again);
    EXPECT_EQ(a.Exit, 0) << a.Err;
    EXPECT_EQ(a.Err, "zivive-cli: warning: No free entry for serial adapter COM61: Com1 to Com16 "
                     "are all taken by lines of your own or by ports present now; free one in " +
                         conf + ".\n");
    EXPECT_EQ(ReadFile(files.PortsConf()), given);
}

// Stops. Wine delivers Ctrl-C to every process on a console when one of them
// calls GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0); this test lets its own
// pass. Ctrl-Break and closing the console it does not deliver (see
// cli_host_test for those, sent to the handler itself).
class CliStop : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Files.Ok());
        ASSERT_TRUE(Console.Ok());
        ::SetConsoleCtrlHandler(LetPass, TRUE);
    }
    void TearDown() override { ::SetConsoleCtrlHandler(LetPass, FALSE); }

    static BOOL WINAPI LetPass(DWORD) { return TRUE; }

    // Ctrl-C as typed in the console.
    static void CtrlC() { ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)); }

    UserFiles Files;
    TestConsole Console;
};

TEST_F(CliStop, CtrlCMidRunClosesThePortAndSaysWhatTheDeviceKept) {
    SimProcess sim(11, {L"--step", L"2=silent"});
    CliProcess cli(Expand(Program("Com11", ByFile), Files), Input::Nothing);
    ASSERT_TRUE(SimProcess::WaitFor([&] { return sim.Capture() == C1 + C2; }, 10s))
        << sim.Capture();
    CtrlC();
    const Result r = Finish(cli);
    EXPECT_EQ(r.Exit, 130);
    EXPECT_EQ(r.Err, "zivive-cli: Com11: stopped by Ctrl-C at step 2 of 3, before the device "
                     "confirmed the APN user name. It keeps the APN server it accepted.\n");
    EXPECT_EQ(LastLine(r.Out), "Com11: [2/4] Status: Stopped");
    // Nothing more went out, and the port is free for the next run at once.
    sim.Stop();
    EXPECT_EQ(sim.Capture(), C1 + C2);
    SimProcess next(11, {});
    CliProcess again(Expand(Program("Com11", ByFile), Files), Input::Nothing);
    EXPECT_EQ(Finish(again).Exit, 0);
}

TEST_F(CliStop, CtrlCAtThePasswordPromptPutsTheEchoBack) {
    SimProcess sim(11, {});
    const DWORD before = Console.InputMode();
    ASSERT_NE(before & ENABLE_ECHO_INPUT, 0u);
    CliProcess cli(Program("Com11", {"--apn", "internet"}), Input::Console, {}, &Console);
    ASSERT_TRUE(SimProcess::WaitFor(
        [&] { return cli.ErrSoFar() == "APN password for Com11 (Enter for none): "; }, 10s))
        << cli.ErrSoFar();
    EXPECT_EQ(Console.InputMode() & ENABLE_ECHO_INPUT, 0u);
    CtrlC();
    const Result r = Finish(cli);
    EXPECT_EQ(r.Exit, 130);
    EXPECT_EQ(Console.InputMode(), before);
    sim.Stop();
    EXPECT_EQ(sim.Capture(), "");
}

TEST_F(CliStop, CtrlCInheritedAsIgnoredStaysIgnored) {
    // A new process group starts with Ctrl-C ignored, as after
    // SetConsoleCtrlHandler(NULL, TRUE) in its parent.
    SimProcess sim(11, {L"--delay", L"300"});
    CliProcess cli(Expand(Program("Com11", ByFile), Files), Input::Nothing, {}, nullptr,
                   CREATE_NEW_PROCESS_GROUP);
    ASSERT_TRUE(SimProcess::WaitFor([&] { return sim.Capture() == C1; }, 10s)) << sim.Capture();
    CtrlC();
    const Result r = Finish(cli);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(LastLine(r.Out), "Com11: [4/4] Status: Updated");
}

// One unit after another on one port (--repeat).
TEST_F(CliStop, ARepeatedRunProgramsAUnitThatAnswersAndCountsIt) {
    SimProcess sim(11, {});
    CliProcess cli(
        Expand(Program("Com11", ByFile + std::vector<std::string>{"--repeat", "--count", "1"}),
               Files),
        Input::Nothing);
    const Result r = Finish(cli);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out.rfind("Com11: waiting for a unit\nCom11: unit 1\n", 0), 0u) << r.Out;
    EXPECT_EQ(LastLine(r.Out).rfind("1 unit: 1 updated, 0 failed in ", 0), 0u) << r.Out;
    sim.Stop();
    EXPECT_EQ(sim.Capture(), "AT\r" + C1 + C2 + C3);
}

TEST_F(CliStop, CtrlCWhileWaitingForAUnitEndsTheLoopWithItsSummary) {
    // Nothing on COM12: the loop waits, trying the port at every tick.
    CliProcess cli(Expand(Program("Com12", ByFile + std::vector<std::string>{"--repeat"}), Files),
                   Input::Nothing);
    ASSERT_TRUE(
        SimProcess::WaitFor([&] { return cli.OutSoFar() == "Com12: waiting for a unit\n"; }, 10s))
        << cli.OutSoFar();
    CtrlC();
    const Result r = Finish(cli);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(LastLine(r.Out).rfind("0 units: 0 updated, 0 failed in ", 0), 0u) << r.Out;
}

// A port one zivive-cli holds is not another's, although Wine opens a COM
// port for any number of programs: the second is refused before it sends
// anything. Once the holder ends, however it ends, the port is free.
TEST_F(CliStop, APortAnotherZiviveCliHoldsIsNotTaken) {
    SimProcess sim(11, {});
    CliProcess holder(
        Expand(Program("Com11", ByFile + std::vector<std::string>{"--repeat"}), Files),
        Input::Nothing);
    // Programmed, the unit stays: from its first probe on, the loop keeps the
    // port open while it waits for the unit to go.
    ASSERT_TRUE(SimProcess::WaitFor(
        [&] { return sim.Capture().find(C3 + "AT\r") != std::string::npos; }, 20s))
        << holder.OutSoFar();
    const std::string sentByHolder = sim.Capture();
    CliProcess second(Expand(Program("Com11", ByFile), Files), Input::Nothing);
    const Result refused = Finish(second);
    EXPECT_EQ(refused.Exit, 3) << refused.Err;
    EXPECT_EQ(refused.Err,
              "zivive-cli: Cannot open Com11: another run of this program (zivive-cli or the "
              "window) holds it. Let that run end, or close it, and run the command again.\n");
    // What reached the unit meanwhile is the holder's probes alone.
    const std::string since = sim.Capture().substr(sentByHolder.size());
    EXPECT_EQ(since.find("AT%UDL"), std::string::npos) << since;

    ASSERT_TRUE(::TerminateProcess(holder.Handle(), 9));
    ASSERT_EQ(holder.Wait(10s).Exit, 9);
    CliProcess third(Expand(Program("Com11", ByFile), Files), Input::Nothing);
    const Result r = Finish(third);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(LastLine(r.Out), "Com11: [4/4] Status: Updated");
}

struct TypedCase {
    const char* Name;
    std::wstring Typed; // before Enter
    std::wstring Shown; // what the console must not show
    std::string Sent;   // the password's command
};

void PrintTo(const TypedCase& c, std::ostream* out) {
    *out << c.Name;
}

class CliTypedPassword : public CliStop, public testing::WithParamInterface<TypedCase> {};

// A password typed at the prompt is not echoed, and is sent as it was typed.
TEST_P(CliTypedPassword, IsNotEchoedAndIsSentWhole) {
    const TypedCase& c = GetParam();
    SimProcess sim(11, {});
    CliProcess cli(Program("Com11", {"--apn", "internet", "--user", "web"}), Input::Console, {},
                   &Console);
    ASSERT_TRUE(SimProcess::WaitFor(
        [&] { return cli.ErrSoFar() == "APN password for Com11 (Enter for none): "; }, 10s))
        << cli.ErrSoFar();
    Console.Type(c.Typed + L"\r");
    const Result r = Finish(cli);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(Console.Screen().find(c.Shown), std::wstring::npos);
    sim.Stop();
    EXPECT_EQ(sim.Capture(), C1 + C2 + c.Sent);
}

INSTANTIATE_TEST_SUITE_P(
    Typed, CliTypedPassword,
    testing::Values(TypedCase{"APassword", Widen(Secret), Widen(Secret), C3},
                    // Limited by its bytes on the line too, not by UTF-8.
                    TypedCase{"ALongOneTakenWhole", std::wstring(1400, L'\u20AC'), L"\u20AC\u20AC",
                              "AT%UDL02=\"" + std::string(1400, '\x80') + "\"\r"}),
    [](const testing::TestParamInfo<TypedCase>& info) { return std::string(info.param.Name); });

// Whether `cli` writes `text` to its standard output within 20 s; where not,
// what it wrote.
testing::AssertionResult WritesSoon(CliProcess& cli, const std::string& text) {
    if (SimProcess::WaitFor([&] { return cli.OutSoFar().find(text) != std::string::npos; }, 20s)) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "no \"" << text << "\" in:\n"
                                       << cli.OutSoFar() << cli.ErrSoFar();
}

// Units that come with their own adapter, on ports plugged in and pulled out
// while zivive-cli runs (COM17..COM22: see PluggedPort.h). Wine's SetupAPI
// knows no device behind its ports: there is no socket to follow, so the
// loop takes the next port that appears, and the station every port that
// appears after its start. These tests run alone: every program under test
// reads the same list of ports.
class CliPlugged : public testing::Test {
  protected:
    void SetUp() override {
        PluggedPort::UnplugAll();
        ASSERT_TRUE(Files.Ok());
    }
    void TearDown() override { PluggedPort::UnplugAll(); }

    UserFiles Files;
};

// What a unit read, its probes left out: one whole programming, or nothing.
std::string Commands(std::string capture) {
    for (std::size_t at = capture.find("AT\r"); at != std::string::npos;
         at = capture.find("AT\r")) {
        capture.erase(at, 3);
    }
    return capture;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Unit 1 brings COM17, which the entry's line names; it is pulled out and
// unit 2 comes with COM18: the loop programs it without being told of COM18,
// whether unit 1 came before the loop started or after. (A port present at
// the start that the system says nothing of may be a unit's own adapter as
// well as one of the PC's own ports: it is followed.)
struct FollowCase {
    const char* Name;
    bool FirstBeforeStart;
};

class CliPluggedFollow : public CliPlugged, public testing::WithParamInterface<FollowCase> {};

TEST_P(CliPluggedFollow, TheLoopTakesThePortOfTheNextUnitWhereNoSocketIsKnown) {
    std::filesystem::create_directories(Files.Folder());
    std::ofstream(Files.PortsConf(), std::ios::binary) << "Com2=COM17\r\n";
    std::optional<PluggedPort> first;
    if (GetParam().FirstBeforeStart) {
        first.emplace(17);
        ASSERT_TRUE(first->Listed());
    }
    CliProcess cli(
        Expand(Program("Com2", ByFile + std::vector<std::string>{"--repeat", "--count", "2"}),
               Files),
        Input::Nothing);
    ASSERT_TRUE(SimProcess::WaitFor(
        [&] { return cli.OutSoFar().rfind("Com2 (COM17): waiting for a unit\n", 0) == 0; }, 20s))
        << cli.OutSoFar() << cli.ErrSoFar();
    if (!first) {
        first.emplace(17);
        ASSERT_TRUE(first->Listed());
    }
    ASSERT_TRUE(WritesSoon(cli, "remove the unit\n"));
    first->Unplug();
    ASSERT_TRUE(SimProcess::WaitFor(
        [&] { return Count(cli.OutSoFar(), "waiting for a unit\n") == 2; }, 20s))
        << cli.OutSoFar() << cli.ErrSoFar();
    PluggedPort second(18);
    const Result r = Finish(cli);
    EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("Com2 (COM17): unit 1\n"), std::string::npos) << r.Out;
    // The unit that followed to another port says which.
    EXPECT_NE(r.Out.find("Com2 (COM17): unit 2 on COM18\n"), std::string::npos) << r.Out;
    EXPECT_EQ(LastLine(r.Out).rfind("2 units: 2 updated, 0 failed in ", 0), 0u) << r.Out;
    second.Unplug();
    EXPECT_EQ(first->Capture().rfind("AT\r", 0), 0u) << first->Capture();
    EXPECT_EQ(Commands(first->Capture()), C1 + C2 + C3);
    EXPECT_EQ(second.Capture().rfind("AT\r", 0), 0u) << second.Capture();
    EXPECT_EQ(Commands(second.Capture()), C1 + C2 + C3);
}

INSTANTIATE_TEST_SUITE_P(Units, CliPluggedFollow,
                         testing::Values(FollowCase{"FirstUnitComesAfterTheStart", false},
                                         FollowCase{"FirstUnitIsThereAtTheStart", true}),
                         [](const testing::TestParamInfo<FollowCase>& info) {
                             return std::string(info.param.Name);
                         });

// The station takes every port that appears after its start: one, then two
// at once, each unit programmed once; --count counts over all of them.
TEST_F(CliPlugged, TheStationProgramsUnitsOnPortsThatAppearOneAfterAnotherAndAtOnce) {
    CliProcess cli(
        Expand(Program("any", ByFile + std::vector<std::string>{"--repeat", "--count", "3"}),
               Files),
        Input::Nothing);
    ASSERT_TRUE(WritesSoon(cli, "any port: waiting for units\n"));
    PluggedPort first(17);
    ASSERT_TRUE(WritesSoon(cli, "COM17: remove the unit\n"));
    PluggedPort second(18, {}, false);
    PluggedPort third(19, {}, false);
    second.List();
    third.List();
    const Result r = Finish(cli);
    EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
    EXPECT_EQ(LastLine(r.Out).rfind("3 units: 3 updated, 0 failed in ", 0), 0u) << r.Out;
    for (const char* port : {"COM17", "COM18", "COM19"}) {
        EXPECT_NE(r.Out.find(std::string(port) + ": [4/4] Status: Updated\n"), std::string::npos)
            << port << "\n"
            << r.Out;
    }
    EXPECT_EQ(Count(r.Out, ": [4/4] Status: Updated\n"), 3u) << r.Out;
    for (PluggedPort* port : {&first, &second, &third}) {
        port->Unplug();
        EXPECT_EQ(Commands(port->Capture()), C1 + C2 + C3) << port->Name();
    }
}

// A port another zivive-cli holds is not taken by the station when it
// appears, although Wine would open it for both: the unit on it is
// programmed once, by its holder; the station takes the next port.
TEST_F(CliPlugged, TheStationDoesNotTakeAPortAnotherZiviveCliHolds) {
    PluggedPort held(20, {}, false);
    CliProcess holder(
        Expand(Program("COM20", ByFile + std::vector<std::string>{"--repeat"}), Files),
        Input::Nothing);
    // Programmed, the unit stays: the holder keeps the port open while it probes.
    ASSERT_TRUE(SimProcess::WaitFor(
        [&] { return held.Sim().Capture().find(C3 + "AT\r") != std::string::npos; }, 20s))
        << holder.OutSoFar() << holder.ErrSoFar();
    CliProcess station(
        Expand(Program("any", ByFile + std::vector<std::string>{"--repeat", "--count", "1"}),
               Files),
        Input::Nothing);
    ASSERT_TRUE(WritesSoon(station, "any port: waiting for units\n"));
    held.List();
    // Two ticks of the station with the held port listed, then the next unit.
    ASSERT_TRUE(SimProcess::WaitFor(
        [&] {
            return Count(held.Sim().Capture().substr(held.Sim().Capture().find(C3)), "AT\r") >= 4;
        },
        20s));
    PluggedPort next(21);
    const Result r = Finish(station);
    EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
    EXPECT_EQ(r.Out.find("COM20: unit"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("COM21: [4/4] Status: Updated\n"), std::string::npos) << r.Out;
    EXPECT_EQ(LastLine(r.Out).rfind("1 unit: 1 updated, 0 failed in ", 0), 0u) << r.Out;
    ASSERT_TRUE(::TerminateProcess(holder.Handle(), 9));
    holder.Wait(10s);
    held.Unplug();
    next.Unplug();
    EXPECT_EQ(Commands(held.Capture()), C1 + C2 + C3);
    EXPECT_EQ(Commands(next.Capture()), C1 + C2 + C3);
}

// The station's --log lines name the port of each unit, two units
// programmed at once, each line whole.
TEST_F(CliPlugged, TheStationsLogLinesNameEachUnitsPort) {
    CliProcess cli(Expand(Program("any", ByFile + std::vector<std::string>{"--repeat", "--count",
                                                                           "2", "--log", "{log}"}),
                          Files),
                   Input::Nothing);
    ASSERT_TRUE(WritesSoon(cli, "any port: waiting for units\n"));
    PluggedPort first(17, {}, false);
    PluggedPort second(18, {}, false);
    first.List();
    second.List();
    const Result r = Finish(cli);
    EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
    EXPECT_EQ(LastLine(r.Out).rfind("2 units: 2 updated, 0 failed in ", 0), 0u) << r.Out;
    const std::string log = ReadFile(Files.Log());
    ASSERT_EQ(Count(log, "\n"), 2u) << log;
    // Its port and device, each the COM port.
    for (const std::string port : {"COM17", "COM18"}) {
        EXPECT_EQ(Count(log, "\t" + port + "\t" + port + "\t"), 1u) << port << "\n" << log;
    }
    EXPECT_EQ(Count(log, "Updated"), 2u) << log;
    for (const char* part : {"Pa55", "C0FFEE"}) {
        EXPECT_EQ(log.find(part), std::string::npos) << log;
    }
}

} // namespace
