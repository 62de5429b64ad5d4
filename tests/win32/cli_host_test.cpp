// zivive-cli's platform on Windows (cli/Host.h), under Wine: the standard
// streams on a pipe and on a console, the password prompt on a console with
// typed keys, the secrets' files, the run log's lock, the local time, and the
// run's loop against the Linux zivive-sim on COM11 with the console's stop
// events.

#include "ConsoleStops.h"
#include "FileAccess.h"
#include "Host.h"
#include "NewPorts.h"
#include "SimProcess.h"
#include "TestConsole.h"
#include "Text.h"
#include "TimedText.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace host = zivive::cli::host;
using zivive::test::SimProcess;
using Console = zivive::test::TestConsole;
using zivive::test::AccessOf;
using zivive::test::FullDevice;
using zivive::test::SetAccess;
using zivive::win32::Widen;

// A folder of its own, removed at the end.
class TempFolder {
  public:
    // The process id in the name keeps test programs that run at once apart. Two folders alive in
    // one process would share the path, and the second would empty the first. What an ended
    // process with the same id left behind is removed before the folder is made.
    TempFolder() {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        Path_ = std::filesystem::path(temp) /
                ("zivive-cli-host-test-" + std::to_string(::GetCurrentProcessId()));
        std::filesystem::remove_all(Path_);
        std::filesystem::create_directories(Path_);
    }
    // The error code overload is used because an exception leaving a destructor would end the
    // program. The tests declare the folder before what they open in it, so the files are closed
    // by the time it is removed.
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Path_, ignored);
    }
    std::filesystem::path operator/(const char* name) const { return Path_ / name; }

  private:
    std::filesystem::path Path_;
};

// Through wstring, not string(), which would convert to the code page and could lose characters.
std::string Utf8(const std::filesystem::path& path) {
    return zivive::win32::Narrow(path.wstring());
}

// Binary, so that "\r\n" in `bytes` is not written as "\r\r\n". The unnamed stream closes at the
// end of the statement, so the bytes are in the file when this returns.
void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Binary, so line endings arrive as they are stored. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Standard handle `which` replaced by `handle` for the object's lifetime.
class StdHandle {
  public:
    // The old handle is fetched in the initializers, before the body replaces it. `handle` is not
    // owned: it must stay open while this object lives, so the tests declare its owner first.
    StdHandle(DWORD which, HANDLE handle) : Which_(which), Saved_(::GetStdHandle(which)) {
        ::SetStdHandle(which, handle);
    }
    ~StdHandle() { ::SetStdHandle(Which_, Saved_); }
    // A copy would put the saved handle back a second time, perhaps while another replacement is
    // in force.
    StdHandle(const StdHandle&) = delete;
    StdHandle& operator=(const StdHandle&) = delete;

  private:
    DWORD Which_;
    HANDLE Saved_;
};

// An anonymous pipe; both ends closed at the end.
struct Pipe {
    // The tests write and then read on one thread, so all that is written before Drain has to fit
    // the 65536 bytes asked for here; a write beyond the buffer would wait for a reader that never
    // comes.
    Pipe() { ::CreatePipe(&Read, &Write, nullptr, 1 << 16); }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (Read != nullptr) {
            ::CloseHandle(Read);
            // Null marks the end as closed, so the destructor does not close it again after an
            // explicit close.
            Read = nullptr;
        }
    }
    void CloseWrite() {
        if (Write != nullptr) {
            ::CloseHandle(Write);
            Write = nullptr;
        }
    }
    // What is in the pipe now (the writer closed).
    std::string Drain() {
        // While a write handle is open, ReadFile on an empty pipe waits. With the last one closed
        // it hands out what is left and then fails, which ends the loop below.
        CloseWrite();
        std::string text;
        char chunk[4096];
        DWORD got = 0;
        while (::ReadFile(Read, chunk, sizeof chunk, &got, nullptr) && got > 0) {
            // By count, since `chunk` has no terminator and the bytes may hold zeros.
            text.append(chunk, got);
        }
        return text;
    }
    HANDLE Read = nullptr;
    HANDLE Write = nullptr;
};

// The standard streams.

TEST(HostStreams, BytesGoToAPipeOrFileAsTheyAre) {
    // \xFF occurs in no UTF-8 text, and the "\r\n" beside a bare "\n" would show a translation of
    // line endings in either direction.
    const std::string text = "Z\xC3\xBCrich \xE2\x82\xAC\r\n\xFF end\n"; // not all of it UTF-8
    Pipe pipe;
    {
        // The block ends before Drain, so the standard handle no longer names the pipe's write end
        // when that is closed.
        const StdHandle out(STD_OUTPUT_HANDLE, pipe.Write);
        EXPECT_FALSE(host::IsTerminal(host::Stream::Out));
        host::Write(host::Stream::Out, text);
    }
    EXPECT_EQ(pipe.Drain(), text);

    TempFolder folder;
    // Share mode 0 keeps other opens out while this handle lives. It is closed before ReadFile
    // below, which would otherwise get nothing.
    const HANDLE file = ::CreateFileW((folder / "err.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    {
        const StdHandle err(STD_ERROR_HANDLE, file);
        EXPECT_FALSE(host::IsTerminal(host::Stream::Err));
        host::Write(host::Stream::Err, text);
    }
    ::CloseHandle(file);
    EXPECT_EQ(ReadFile(folder / "err.txt"), text);
}

TEST(HostStreams, TheNulDeviceIsNoTerminal) {
    // NUL is a character device, and GetFileType gives the same answer for it as for a console.
    // Only a check that asks for the console itself tells the two apart.
    const HANDLE nul =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    {
        const StdHandle in(STD_INPUT_HANDLE, nul);
        const StdHandle out(STD_OUTPUT_HANDLE, nul);
        EXPECT_FALSE(host::InputIsTerminal());
        EXPECT_FALSE(host::IsTerminal(host::Stream::Out));
        // A device without a width of its own gets 80 columns.
        EXPECT_EQ(host::TerminalColumns(), 80);
    }
    ::CloseHandle(nul);
}

TEST(HostStreams, UnicodeTextShowsOnTheConsoleAsItsCharacters) {
    // Declared before the two StdHandles, so the old standard handles are back before the console
    // closes its own.
    Console console;
    ASSERT_TRUE(console.Ok());
    const StdHandle in(STD_INPUT_HANDLE, console.Input());
    const StdHandle out(STD_OUTPUT_HANDLE, console.Output());
    EXPECT_TRUE(host::InputIsTerminal());
    EXPECT_TRUE(host::IsTerminal(host::Stream::Out));
    EXPECT_GT(host::TerminalColumns(), 1);
    // Latin, the euro sign and a character beyond the code page.
    host::Write(host::Stream::Out, "Z\xC3\xBCrich \xE2\x82\xAC \xE4\xB8\xAD\n");
    // Screen gives UTF-16 characters: the three bytes E2 82 AC must have become the one character
    // U+20AC, not three characters of a code page.
    EXPECT_NE(console.Screen().find(L"Z\u00fcrich \u20ac \u4e2d"), std::wstring::npos);
}

// The password prompt on a console.

TEST(HostPrompt, ReadsOneLineWithoutEchoAndPutsTheModeBack) {
    struct Case {
        const char* Name;
        std::wstring Typed;
        host::PromptEnd End;
        std::string Bytes;  // UTF-8
        std::wstring Shown; // typed text that must not be on the screen
    };
    // The limit of 16 counts UTF-8 bytes without the return: 16 y's and a return are taken, 17 x's
    // are not. The first password is 11 characters and 13 bytes. An end other than Line hands over
    // no bytes, not even those that would have fitted.
    const Case cases[] = {
        {"a password", L"s3cr\u20act-Pa55\r", host::PromptEnd::Line, "s3cr\xE2\x82\xACt-Pa55",
         L"s3cr"},
        {"an empty line", L"\r", host::PromptEnd::Line, "", L""},
        {"Ctrl-Z: the input ends", L"\x1A\r", host::PromptEnd::InputEnds, "", L""},
        {"longer than the limit", std::wstring(17, L'x') + L"\r", host::PromptEnd::TooLong, "",
         L"xxxx"},
        {"at the limit", std::wstring(16, L'y') + L"\r", host::PromptEnd::Line,
         std::string(16, 'y'), L"yyyy"},
        // Three bytes of UTF-8 per character: 6 characters are 18 bytes.
        {"at the limit in characters, beyond it in bytes", std::wstring(6, L'\u20ac') + L"\r",
         host::PromptEnd::TooLong, "", L"\u20ac\u20ac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new console for each case: the screen holds nothing of an earlier case, and keys that
        // a refused line left unread do not reach the next prompt.
        Console console;
        ASSERT_TRUE(console.Ok());
        const StdHandle in(STD_INPUT_HANDLE, console.Input());
        const StdHandle err(STD_ERROR_HANDLE, console.Output());
        const DWORD before = console.InputMode();
        // With echo off from the start, the check that the typed text is not on the screen would
        // prove nothing.
        ASSERT_NE(before & ENABLE_ECHO_INPUT, 0u);
        // The prompt blocks this thread, so the keys, with the return that ends the line, have to
        // wait in the console's input before it is called.
        console.Type(c.Typed);
        const host::Prompted prompted = host::PromptSecret("Password for Com11: ", 16);
        EXPECT_EQ(prompted.End, c.End);
        EXPECT_EQ(prompted.Text.Bytes, c.Bytes);
        // Holds for each way the prompt ends, the refused lines and the end of input included.
        EXPECT_EQ(console.InputMode(), before);
        const std::wstring screen = console.Screen();
        EXPECT_NE(screen.find(L"Password for Com11: "), std::wstring::npos);
        // find gives 0 for an empty string, never npos, so the rows without a text to look for
        // would fail here.
        if (!c.Shown.empty()) {
            EXPECT_EQ(screen.find(c.Shown), std::wstring::npos);
        }
    }
}

TEST(HostPrompt, WithoutAConsoleEchoCannotBeTurnedOff) {
    Pipe pipe;
    // Nothing is written and the write end stays open, so a read would wait forever. The prompt
    // has to give up before it reads.
    const StdHandle in(STD_INPUT_HANDLE, pipe.Read);
    const host::Prompted prompted = host::PromptSecret("Password: ", 16);
    EXPECT_EQ(prompted.End, host::PromptEnd::NoEcho);
    EXPECT_FALSE(prompted.Why.empty());
}

// The secrets' files.

TEST(HostSecrets, ReadsAFileOrStandardInputUpToTheLimit) {
    TempFolder folder;
    WriteFile(folder / "short", "Pa55\r\n");
    WriteFile(folder / "long", std::string(40, 'z'));
    WriteFile(folder / "empty", "");
    struct Case {
        const char* Name;
        std::string Path;
        std::string Bytes;
    };
    // Nothing is trimmed: the "\r\n" stays in the secret, for the caller to deal with. A file
    // beyond the limit is no error: of 40 bytes the first 16 come back.
    const Case cases[] = {
        {"a short file, as it is", Utf8(folder / "short"), "Pa55\r\n"},
        {"a long file, up to the limit", Utf8(folder / "long"), std::string(16, 'z')},
        {"an empty file", Utf8(folder / "empty"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto read = host::ReadSecret(c.Path, 16);
        // The result is a Secret or the words of the failure. The text after << is evaluated only
        // when the check fails, so std::get does not throw on a good read.
        ASSERT_TRUE(std::holds_alternative<host::Secret>(read)) << std::get<std::string>(read);
        EXPECT_EQ(std::get<host::Secret>(read).Bytes, c.Bytes);
    }

    Pipe pipe;
    DWORD written = 0;
    ::WriteFile(pipe.Write, "from stdin\n", 11, &written, nullptr);
    // Closed before the read: 11 bytes are fewer than the limit of 16, so the reader goes on until
    // the input ends.
    pipe.CloseWrite();
    const StdHandle in(STD_INPUT_HANDLE, pipe.Read);
    // An empty path stands for standard input.
    auto read = host::ReadSecret({}, 16);
    ASSERT_TRUE(std::holds_alternative<host::Secret>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<host::Secret>(read).Bytes, "from stdin\n");
    EXPECT_FALSE(std::get<host::Secret>(read).ReadableByOthers);
}

TEST(HostSecrets, AFileThatCannotBeReadGivesTheSystemsWords) {
    TempFolder folder;
    auto read = host::ReadSecret(Utf8(folder / "missing"), 16);
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    // The number is compared because the system's words depend on its language. 2 is
    // ERROR_FILE_NOT_FOUND.
    EXPECT_NE(std::get<std::string>(read).find("(error 2)"), std::string::npos)
        << std::get<std::string>(read);
}

TEST(HostSecrets, AFileOthersMayReadIsToldApart) {
    TempFolder folder;
    WriteFile(folder / "secret", "Pa55");
    struct Case {
        const char* Name;
        std::wstring Sddl;
        const wchar_t* UnixMode;
        bool Others;
    };
    // Sddl and UnixMode state the same access in two forms. D:P is a list that inherits nothing,
    // FA is full access, FR reading, OW the owner, WD everyone and BU the built-in users. One more
    // reader, be it everyone (644) or a group (640), is enough for `Others`.
    const Case cases[] = {
        // Each row changes what the row before left.
        {"the owner alone", L"D:P(A;;FA;;;OW)", L"600", false},
        {"everyone may read", L"D:P(A;;FA;;;OW)(A;;FR;;;WD)", L"644", true},
        {"the owner alone again", L"D:P(A;;FA;;;OW)", L"600", false},
        {"the computer's users may read", L"D:P(A;;FA;;;OW)(A;;FR;;;BU)", L"640", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // An ASSERT, since after a failed change the file would still have the access of the row
        // before and be judged by the wrong row.
        ASSERT_TRUE(SetAccess(folder / "secret", c.Sddl, c.UnixMode));
        auto read = host::ReadSecret(Utf8(folder / "secret"), 16);
        ASSERT_TRUE(std::holds_alternative<host::Secret>(read)) << std::get<std::string>(read);
        EXPECT_EQ(std::get<host::Secret>(read).ReadableByOthers, c.Others)
            << zivive::win32::Narrow(AccessOf(folder / "secret"));
    }
}

// The run log.

TEST(HostRunLog, LinesAreAppendedToAFileOnlyItsOwnerMayOpen) {
    TempFolder folder;
    const auto path = folder / "runs.log";
    {
        // In a block of its own, so that the first AppendFile is closed before the log is opened
        // the second time.
        auto opened = host::OpenAppend(Utf8(path));
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<host::AppendFile>>(opened));
        std::string why;
        EXPECT_EQ(std::get<0>(opened)->Append("first\n", why), host::AppendFile::Result::Written);
    }
    // Opened again, it keeps what it holds.
    auto opened = host::OpenAppend(Utf8(path));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<host::AppendFile>>(opened));
    std::string why;
    EXPECT_EQ(std::get<0>(opened)->Append("second\n", why), host::AppendFile::Result::Written);
    // The log is still open here, so the handle it keeps has to let others read the file.
    EXPECT_EQ(ReadFile(path), "first\nsecond\n");

    // No one else may read it (Wine shows a file that others may read, as
    // it makes every file, with an entry for everyone).
    auto read = host::ReadSecret(Utf8(path), 64);
    // ReadSecret serves here to ask who may read the file. Its limit of 64 is above the 13 bytes
    // the log holds.
    ASSERT_TRUE(std::holds_alternative<host::Secret>(read));
    EXPECT_FALSE(std::get<host::Secret>(read).ReadableByOthers);
}

TEST(HostRunLog, ALineWaitsForTheLockAnotherProgramHolds) {
    TempFolder folder;
    const auto path = folder / "shared.log";
    auto opened = host::OpenAppend(Utf8(path));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<host::AppendFile>>(opened));
    // A reference into `opened`, which therefore must not be assigned to while the thread below
    // uses the log.
    host::AppendFile& log = *std::get<0>(opened);

    // Another program's handle holds the whole file, and writes a line meanwhile.
    const HANDLE other = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // Zeroed, so the range starts at offset 0. With MAXDWORD for both halves of the length it also
    // covers the bytes beyond the end, where an appended line would go; the file is still empty at
    // this point.
    OVERLAPPED whole{};
    ASSERT_TRUE(::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole));

    // std::thread has no join with a time limit, so the event tells whether Append has returned.
    // It is a manual-reset event and stays set once the thread is through.
    const HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    host::AppendFile::Result result{};
    // From here until join only EXPECT is used: an ASSERT would return with the thread still
    // joinable, and its destructor would end the program.
    std::thread writer([&] {
        std::string why;
        // `result` needs no lock: the test reads it only after join.
        result = log.Append("ours\n", why);
        ::SetEvent(done);
    });
    // A timeout is the wanted outcome: Append neither gives up nor writes while the other handle
    // has the lock.
    EXPECT_EQ(::WaitForSingleObject(done, 300), DWORD(WAIT_TIMEOUT));
    // A lock on Windows keeps other handles out but not the one that holds it, so this write
    // succeeds, at offset 0. Append has to find the end of the file after it gets the lock. With
    // the end from before, 0, its 5 bytes would go over these 7 and leave "ours\ns\n".
    DWORD written = 0;
    ::WriteFile(other, "theirs\n", 7, &written, nullptr);
    // The unlock has to name the same range as the lock, offset 0 included; Windows does not
    // release a part of a locked range.
    OVERLAPPED unlock{};
    ::UnlockFileEx(other, 0, MAXDWORD, MAXDWORD, &unlock);
    EXPECT_EQ(::WaitForSingleObject(done, 5000), DWORD(WAIT_OBJECT_0));
    writer.join();
    ::CloseHandle(done);
    ::CloseHandle(other);
    EXPECT_EQ(result, host::AppendFile::Result::Written);
    // Written after the other program's line, not over it.
    EXPECT_EQ(ReadFile(path), "theirs\nours\n");
}

// Wine's Z:\dev\full, a device that is always full: the line is refused
// with the system's words, and nothing of it is taken.
TEST(HostRunLog, AFullDeviceRefusesTheLine) {
    const std::string full = FullDevice();
    if (full.empty()) {
        GTEST_SKIP() << "no Z:\\dev\\full (not under Wine)";
    }
    auto opened = host::OpenAppend(full);
    // Opening succeeds on the full device; only the write fails.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<host::AppendFile>>(opened));
    std::string why;
    EXPECT_EQ(std::get<0>(opened)->Append("a run's line\n", why),
              host::AppendFile::Result::NoWrite);
    // 112 is ERROR_DISK_FULL.
    EXPECT_NE(why.find("(error 112)"), std::string::npos) << why;
}

TEST(HostRunLog, AFileThatCannotBeOpenedGivesTheSystemsWords) {
    TempFolder folder;
    auto opened = host::OpenAppend(Utf8(folder / "no-such-folder" / "runs.log"));
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    // 3 is ERROR_PATH_NOT_FOUND: the folder is missing, not just the file, and OpenAppend does not
    // create it.
    EXPECT_NE(std::get<std::string>(opened).find("(error 3)"), std::string::npos)
        << std::get<std::string>(opened);
}

// Time, places, ports.

TEST(HostTime, LocalTimeLessItsOffsetIsTheMomentGiven) {
    // 2026-12-15 18:04:05.123 UTC, and a moment in the summer.
    for (const long long ms : {1'797'357'845'123LL, 1'784'138'645'999LL}) {
        SCOPED_TRACE(ms);
        const host::LocalTime local =
            host::ToLocal(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)));
        EXPECT_EQ(local.Millisecond, ms % 1000);
        // The offset is in whole minutes, so seconds and milliseconds are the same in local time
        // and UTC.
        EXPECT_EQ(local.OffsetSeconds % 60, 0);
        // Back to UTC by hand, as days since 1970 from the civil date.
        const int y = local.Year - (local.Month <= 2);
        // `y` counts years that begin in March, so a leap day is the last day of its year. An era
        // is 400 such years; the -399 makes the division round down for negative years. December
        // 2026 gives era 5 and year 26 of it.
        const int era = (y >= 0 ? y : y - 399) / 400;
        const int yoe = y - era * 400;
        // Day of the year from 1 March, with March as month 0 and February as month 11. For 15
        // December the month is 9: (153 * 9 + 2) / 5 = 275 days before it, and 275 + 15 - 1 = 289.
        const int doy = (153 * (local.Month + (local.Month > 2 ? -3 : 9)) + 2) / 5 + local.Day - 1;
        // Day of the era, with its leap days: 26 * 365 + 6 - 0 + 289 = 9785.
        const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        // 146097 is the days of 400 years, and 719468 those from 1 March of year 0 to 1 January
        // 1970: 5 * 146097 + 9785 - 719468 = 20802.
        const long long days = era * 146097LL + doe - 719468;
        // Local time less the offset may fall on another day, which needs no special case in a
        // plain count of seconds. In Berlin 19:04:05 is 68645 s; less 3600 that is 65045 s, or
        // 18:04:05 UTC. `days` is long long, so the product does not overflow an int.
        const long long seconds = days * 86400 + local.Hour * 3600 + local.Minute * 60 +
                                  local.Second - local.OffsetSeconds;
        EXPECT_EQ(seconds, ms / 1000);
    }
}

// The local time of a moment, summer and winter and across the turn of the
// year, in the zone the test runs in: Wine takes it from TZ, which the tests
// cli_host_time_* set (tests/win32/CMakeLists.txt). Other zones are skipped.
TEST(HostTime, LocalTimeInTheZoneTZNames) {
    struct Row {
        const char* Zone;
        long long Ms; // since 1970 UTC
        host::LocalTime Local;
    };
    // The last number is the offset in seconds, positive east of UTC: -12600 is three and a half
    // hours behind, so 18:04:05 becomes 14:34:05. Two rows cross the year: 20:00 UTC on 31
    // December is 1:30 on 1 January in Kolkata, and 2:00 UTC on 1 January is 22:30 on 31 December
    // in St John's.
    const Row rows[] = {
        {"Europe/Berlin", 1'797'357'845'123LL, {2026, 12, 15, 19, 4, 5, 123, 3600}},
        {"Europe/Berlin", 1'784'138'645'999LL, {2026, 7, 15, 20, 4, 5, 999, 7200}},
        {"Asia/Kolkata", 1'797'357'845'123LL, {2026, 12, 15, 23, 34, 5, 123, 19800}},
        {"Asia/Kolkata", 1'798'747'200'000LL, {2027, 1, 1, 1, 30, 0, 0, 19800}},
        {"America/St_Johns", 1'797'357'845'123LL, {2026, 12, 15, 14, 34, 5, 123, -12600}},
        {"America/St_Johns", 1'784'138'645'999LL, {2026, 7, 15, 15, 34, 5, 999, -9000}},
        {"America/St_Johns", 1'798'768'800'000LL, {2026, 12, 31, 22, 30, 0, 0, -12600}},
        {"UTC", 1'797'357'845'123LL, {2026, 12, 15, 18, 4, 5, 123, 0}},
        {"UTC", 1'784'138'645'999LL, {2026, 7, 15, 18, 4, 5, 999, 0}},
    };
    const char* tz = std::getenv("TZ");
    // A std::string must not be made from the null pointer that getenv gives for an unset
    // variable.
    const std::string zone = tz == nullptr ? "" : tz;
    int checked = 0;
    for (const Row& row : rows) {
        if (zone != row.Zone) {
            continue;
        }
        SCOPED_TRACE(zone + " " + std::to_string(row.Ms));
        ++checked;
        const host::LocalTime local =
            host::ToLocal(std::chrono::system_clock::time_point(std::chrono::milliseconds(row.Ms)));
        // Compared as vectors, so that one failure prints all eight numbers side by side.
        EXPECT_EQ(std::vector<int>({local.Year, local.Month, local.Day, local.Hour, local.Minute,
                                    local.Second, local.Millisecond, local.OffsetSeconds}),
                  std::vector<int>({row.Local.Year, row.Local.Month, row.Local.Day, row.Local.Hour,
                                    row.Local.Minute, row.Local.Second, row.Local.Millisecond,
                                    row.Local.OffsetSeconds}));
    }
    // Without this a run in another zone would count as passed with nothing compared.
    if (checked == 0) {
        GTEST_SKIP() << "TZ is \"" << zone << "\", none of the zones of the table";
    }
}

TEST(HostPlaces, TheConfigFolderIsInTheRoamingApplicationData) {
    TempFolder folder;
    // The folder is never created: ConfigFolder has to name it whether or not it exists.
    const std::wstring appData = (folder / "roaming").wstring();
    wchar_t saved[MAX_PATH] = {};
    const DWORD had = ::GetEnvironmentVariableW(L"APPDATA", saved, MAX_PATH);
    ::SetEnvironmentVariableW(L"APPDATA", appData.c_str());
    // Kept in a variable and compared only after APPDATA is back, so the variable is restored
    // before the check.
    const std::filesystem::path config = host::ConfigFolder();
    ::SetEnvironmentVariableW(L"APPDATA", had > 0 ? saved : nullptr);
    EXPECT_EQ(config, std::filesystem::path(appData) / "zivive-programmer");
}

TEST(HostPorts, PortsAndFilesThatExist) {
    TempFolder folder;
    WriteFile(folder / "file", "x");
    EXPECT_TRUE(host::Exists(Utf8(folder / "file")));
    EXPECT_FALSE(host::Exists(Utf8(folder / "missing")));
    // COM11 is mapped in the test prefix, COM13 is not.
    for (const char* name : {"COM11", "com11", "\\\\.\\COM11"}) {
        EXPECT_TRUE(host::Exists(name)) << name;
    }
    EXPECT_FALSE(host::Exists("COM13"));
    // The machine may have other ports, so the list is searched for this one and not compared as a
    // whole.
    bool listed = false;
    for (const zivive::PresentPort& port : host::PresentPorts()) {
        listed = listed || port.Device == "COM11";
    }
    EXPECT_TRUE(listed);
}

// APPDATA set to `appData` while it lives.
class AppDataAt {
  public:
    // The variable is set twice because the C runtime keeps its own copy of the environment, which
    // SetEnvironmentVariableW does not change. Code that asks either one gets the same folder.
    explicit AppDataAt(const std::wstring& appData) {
        Had_ = ::GetEnvironmentVariableW(L"APPDATA", Saved_, MAX_PATH) > 0;
        ::SetEnvironmentVariableW(L"APPDATA", appData.c_str());
        ::_wputenv_s(L"APPDATA", appData.c_str());
    }
    // Where there was no APPDATA before, nullptr removes the variable instead of leaving the
    // test's folder in it.
    ~AppDataAt() {
        ::SetEnvironmentVariableW(L"APPDATA", Had_ ? Saved_ : nullptr);
        ::_wputenv_s(L"APPDATA", Had_ ? Saved_ : L"");
    }
    AppDataAt(const AppDataAt&) = delete;
    AppDataAt& operator=(const AppDataAt&) = delete;

  private:
    wchar_t Saved_[MAX_PATH] = {};
    bool Had_ = false;
};

// Out of order on purpose of the checks below: COM17 is served before COM23 although it stands
// after it. COM3 is not above 16 and keeps entry 3 for itself. COM23 has no model, so messages
// call it "serial adapter COM23".
const std::vector<zivive::PresentPort> PortsAbove16{
    {"COM3", "", "", "", "", {}, false, {}, {}},
    {"COM23", "", "", "", "", {}, false, {}, {}},
    {"COM17", "", "USB Serial Port", "", "", {}, false, {}, {}}};

// A COM port above 16 gets the lowest entry with no port of its own, in the
// map and in %APPDATA%\zivive-programmer\ports.conf, the user's lines kept.
TEST(HostPorts, PortsAbove16GetTheLowestFreeEntries) {
    TempFolder folder;
    // Before EntryMap, which finds ports.conf through APPDATA. Declared after the folder, so the
    // variable is back before the folder is removed.
    const AppDataAt appData((folder / "roaming").wstring());
    const std::filesystem::path file = folder / "roaming" / "zivive-programmer" / "ports.conf";
    std::filesystem::create_directories(file.parent_path());
    // The last line has no line ending. One has to be added before the new lines, or the first of
    // them would run on from "Com1=COM5".
    WriteFile(file, "# mine\r\nCom1=COM5");

    zivive::PortMap map = host::EntryMap();
    EXPECT_EQ(map.File(), Utf8(file));
    EXPECT_TRUE(map.Errors().empty()) << map.ErrorText();
    const zivive::GivenPorts news = host::GiveNewPorts(map, PortsAbove16);
    // One note per adapter, the port named once where the system gives no model.
    EXPECT_EQ(news.Notes,
              (std::vector<std::string>{
                  "Com2 now opens USB Serial Port, at COM17; written to " + Utf8(file) + ".",
                  "Com4 now opens serial adapter COM23; written to " + Utf8(file) + "."}));
    // front() on an empty vector is undefined, but the text after << is evaluated only when the
    // check fails, and then there is a message.
    EXPECT_TRUE(news.Messages.empty()) << news.Messages.front();
    // Com1 is taken by the user's line and Com3 by the port COM3, so the two adapters get the free
    // entries 2 and 4.
    EXPECT_EQ(map.Device(1), "COM5");
    EXPECT_EQ(map.Device(2), "COM17");
    EXPECT_EQ(map.Device(3), "COM3");
    EXPECT_EQ(map.Device(4), "COM23");
    // The moment differs in each run, so the expected text has TIME in its place.
    EXPECT_EQ(Timed(ReadFile(file)),
              "# mine\r\nCom1=COM5\r\n"
              "# USB Serial Port, first seen TIME: given Com2\r\nCom2=COM17\r\n"
              "# serial adapter COM23, first seen TIME: given Com4\r\nCom4=COM23\r\n");
    // Nothing is left beside it but its lock file.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ports.conf", "ports.conf.lock"}));

    // Seen again, they are known.
    zivive::PortMap again = host::EntryMap();
    EXPECT_TRUE(again.Automatic(2) && again.Automatic(4));
    // The same ports given to a newly made map: nothing is handed out a second time.
    EXPECT_TRUE(host::GiveNewPorts(again, PortsAbove16).Notes.empty());
}

// Notepad's "UTF-8 with BOM" and PowerShell 5's Set-Content -Encoding UTF8
// start the file with a byte order mark: it is no character of the first
// line, and it stays first when lines are added.
TEST(HostPorts, AByteOrderMarkIsReadAndStaysFirst) {
    TempFolder folder;
    const AppDataAt appData((folder / "roaming").wstring());
    const std::filesystem::path file = folder / "roaming" / "zivive-programmer" / "ports.conf";
    std::filesystem::create_directories(file.parent_path());
    // The mark is the three bytes EF BB BF. Taken as part of the line, it would stand before the
    // "#", and the comment would no longer start with one.
    WriteFile(file, "\xEF\xBB\xBF# mine\r\nCom1=COM5\r\n");

    zivive::PortMap map = host::EntryMap();
    EXPECT_TRUE(map.Errors().empty()) << map.ErrorText();
    EXPECT_EQ(map.Device(1), "COM5");
    const zivive::GivenPorts news = host::GiveNewPorts(map, PortsAbove16);
    EXPECT_TRUE(news.Saved);
    EXPECT_TRUE(news.Messages.empty()) << news.Messages.front();
    // The mark is there once, at the very start. The user's last line already had its ending here,
    // so no empty line comes in before the new ones.
    EXPECT_EQ(Timed(ReadFile(file)),
              "\xEF\xBB\xBF# mine\r\nCom1=COM5\r\n"
              "# USB Serial Port, first seen TIME: given Com2\r\nCom2=COM17\r\n"
              "# serial adapter COM23, first seen TIME: given Com4\r\nCom4=COM23\r\n");
    zivive::PortMap again = host::EntryMap();
    EXPECT_TRUE(again.Errors().empty()) << again.ErrorText();
    EXPECT_TRUE(again.Automatic(2) && again.Automatic(4));
}

// Where the file cannot be written the entries hold for the run, and the
// warning names the file.
TEST(HostPorts, AnUnwritablePortsConfKeepsTheEntriesForTheRun) {
    TempFolder folder;
    const AppDataAt appData((folder / "roaming").wstring());
    std::filesystem::create_directories(folder / "roaming");
    // A file with the folder's name stops both the folder and ports.conf from being made, whatever
    // rights the user has.
    WriteFile(folder / "roaming" / "zivive-programmer", "a file where the folder would be");

    zivive::PortMap map = host::EntryMap();
    const zivive::GivenPorts news = host::GiveNewPorts(map, PortsAbove16);
    // No line of a user holds Com1 here, so the adapters get entries 1 and 2, not 2 and 4.
    EXPECT_EQ(map.Device(1), "COM17");
    // A note says that an entry was written, so there is none; one message tells of both entries
    // instead.
    EXPECT_TRUE(news.Notes.empty());
    ASSERT_EQ(news.Messages.size(), 1u);
    // Only the start and the end are compared. Between the parentheses stands the reason, which is
    // left open.
    EXPECT_TRUE(news.Messages.front().starts_with("Com1 opens USB Serial Port, at COM17, for now.\n"
                                                  "Com2 opens serial adapter COM23 for now.\n" +
                                                  map.File() + " could not be saved ("))
        << news.Messages.front();
    EXPECT_TRUE(news.Messages.front().ends_with(
        "); it is left as it was. To keep these entries, add to it: Com1=COM17, Com2=COM23"))
        << news.Messages.front();
}

// The console's stop events.

TEST(HostStops, EachEventStandsForItsSignal) {
    // 2 and 1 are the numbers of SIGINT and SIGHUP: the two keys interrupt, and the console or
    // session going away hangs up. 7 is none of the CTRL_ events and gets 0 and a general name.
    const struct {
        DWORD Event;
        int Number;
        const char* Name;
    } cases[] = {
        {CTRL_C_EVENT, 2, "Ctrl-C"},
        {CTRL_BREAK_EVENT, 2, "Ctrl-Break"},
        {CTRL_CLOSE_EVENT, 1, "the console closing"},
        {CTRL_LOGOFF_EVENT, 1, "the user logging off"},
        {CTRL_SHUTDOWN_EVENT, 1, "the system shutting down"},
        {7, 0, "a console event"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zivive::win32::StopNumber(c.Event), c.Number) << c.Name;
        EXPECT_EQ(zivive::win32::StopEventName(c.Event), c.Name);
    }
}

// The run's loop.

// What the loop told the run, and what the run does on each event.
struct Recorder : host::RunEvents {
    using Clock = std::chrono::steady_clock;
    // The ticks are measured from here. A test that checks times sets it again just before Exec,
    // so that making the host does not count.
    Clock::time_point Start = Clock::now();
    std::vector<Clock::duration> Ticks;
    std::string Bytes; // received
    std::vector<std::string> Lost;
    std::vector<int> Stops;
    // Each may stay empty: calling an empty std::function throws, so the methods below test it
    // first.
    std::function<void()> OnTick, OnReceived, OnLost, OnStop;
    // Not owned. It has to be set before Exec, as Received reads through it.
    host::RunHost* Host = nullptr;

    void Tick() override {
        // Recorded before the hook runs, so in OnTick a size of 1 means the first tick.
        Ticks.push_back(Clock::now() - Start);
        if (OnTick) {
            OnTick();
        }
    }
    void Received(std::size_t count) override {
        // Takes exactly the bytes announced, so GetChar is not asked for one that has not come.
        for (std::size_t i = 0; i < count; ++i) {
            Bytes += Host->Link().GetChar();
        }
        if (OnReceived) {
            OnReceived();
        }
    }
    void LineLost(const std::string& message) override {
        Lost.push_back(message);
        if (OnLost) {
            OnLost();
        }
    }
    void Stopped(int stop) override {
        Stops.push_back(stop);
        if (OnStop) {
            OnStop();
        }
    }
};

// The phrase given here ends the messages about a lost line, as the test of the hung-up line
// shows.
std::unique_ptr<host::RunHost> MakeHost() {
    return host::MakeRunHost(zivive::PortMap(zivive::DeviceNaming::Windows),
                             {false, "run the command again"}, false);
}

TEST(HostRun, TicksKeepTheirPeriodFromTheStart) {
    auto run = MakeHost();
    Recorder events;
    events.Host = run.get();
    events.OnTick = [&] {
        if (events.Ticks.size() == 4) {
            run->Quit(7);
        }
    };
    events.Start = Recorder::Clock::now();
    // Quit is called from within the fourth tick; its number is what Exec returns, and no fifth
    // tick follows.
    EXPECT_EQ(run->Exec(events), 7);
    ASSERT_EQ(events.Ticks.size(), 4u);
    for (std::size_t k = 0; k < events.Ticks.size(); ++k) {
        // Due times count from the start, not from the tick before: the third tick is due after 3
        // * TickMs even if the second came late. A delay carried from tick to tick would add up.
        const auto due = std::chrono::milliseconds(zivive::TickMs) * static_cast<int>(k + 1);
        // 2 ms early is allowed for the grain of the timers, and 200 ms late for a busy machine.
        EXPECT_GE(events.Ticks[k], due - 2ms) << k;
        EXPECT_LT(events.Ticks[k], due + 200ms) << k;
    }
}

TEST(HostRun, ACommandGoesOutAndTheAnswerComesBack) {
    SimProcess sim(11, {});
    auto run = MakeHost();
    Recorder events;
    events.Host = run.get();
    run->Link().Open(11);
    // The command goes out on the first tick, from inside the loop, so that the loop is there to
    // take the answer. The result tells the ends apart: 0 with the answer, 1 without it.
    events.OnTick = [&] {
        if (events.Ticks.size() == 1) {
            run->Link().PutString("AT%UDL00=\"internet\"\r");
        } else if (events.Ticks.size() > 6) {
            run->Quit(1); // no answer in 3 s
        }
    };
    events.OnReceived = [&] {
        // Searched in all that has come so far, since the answer may arrive in pieces that split
        // "OK\r\n".
        if (events.Bytes.find("OK\r\n") != std::string::npos) {
            run->Quit(0);
        }
    };
    EXPECT_EQ(run->Exec(events), 0);
    EXPECT_EQ(events.Bytes, "\r\nOK\r\n");
    EXPECT_TRUE(events.Lost.empty());
    run->Link().Close();
    sim.Stop();
    // Read after the sim has been stopped, when nothing more can be added to it.
    EXPECT_EQ(sim.Capture(), "AT%UDL00=\"internet\"\r");
}

TEST(HostRun, AHungUpLineIsToldOnceInTheRunsWords) {
    SimProcess sim(11, {L"--close-after", L"1"});
    auto run = MakeHost();
    Recorder events;
    events.Host = run.get();
    run->Link().Open(11);
    // A lost line does not end Exec: the ticks go on, and the fourth one quits.
    events.OnTick = [&] {
        if (events.Ticks.size() == 1) {
            run->Link().PutString("AT%UDL00=\"internet\"\r");
        } else if (events.Ticks.size() == 4) {
            run->Quit(0); // a second loss would have been told by now
        }
    };
    EXPECT_EQ(run->Exec(events), 0);
    // An ASSERT, since the next line reads the first element.
    ASSERT_EQ(events.Lost.size(), 1u);
    EXPECT_EQ(events.Lost[0], "Lost the connection to Com11: the line was hung up. Check the "
                              "cable or the adapter, then run the command again.");
    EXPECT_TRUE(run->Link().IsOpen()); // until the run closes it
    run->Link().Close();
}

TEST(HostRun, APortThatCannotBeOpenedSaysSoInTheRunsWords) {
    auto run = MakeHost();
    try {
        run->Link().Open(13); // not mapped in the test prefix
        FAIL() << "Com13 opened";
    } catch (const std::exception& error) {
        // rfind from position 0 looks at the start only, so this asks whether the message begins
        // with these words; what follows them is left open.
        EXPECT_EQ(std::string(error.what()).rfind("Cannot open Com13: it does not exist.", 0), 0u)
            << error.what();
    }
    EXPECT_FALSE(run->Link().IsOpen());
}

// Stops sent as the system sends them: each on a thread of its own, caught
// before the loop runs, so that the loop finds them all waiting.
TEST(HostRun, TheFirstStopIsReportedOnceAndAClosingWaitsForTheEnd) {
    struct Case {
        const char* Name;
        std::vector<DWORD> Events;
        int Stop;
        const char* StopName;
    };
    // Where two events come, the first one counts: Ctrl-Break before the closing stays 2, and the
    // shutdown before Ctrl-C stays 1.
    const Case cases[] = {
        {"Ctrl-C", {CTRL_C_EVENT}, 2, "Ctrl-C"},
        {"Ctrl-Break", {CTRL_BREAK_EVENT}, 2, "Ctrl-Break"},
        {"the console closing", {CTRL_CLOSE_EVENT}, 1, "the console closing"},
        {"logoff", {CTRL_LOGOFF_EVENT}, 1, "the user logging off"},
        {"Ctrl-Break, then the console closing",
         {CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT},
         2,
         "Ctrl-Break"},
        {"shutdown, then Ctrl-C",
         {CTRL_SHUTDOWN_EVENT, CTRL_C_EVENT},
         1,
         "the system shutting down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The process's end, as a closing's handler waits for it.
        const HANDLE ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Windows ends the process once the handler of a closing returns, so that handler waits
        // for this event, here for 10 s at most. Set before any handler runs.
        zivive::win32::SetCloseWait(ended, 10000);
        auto run = MakeHost();
        // Before the first event below, so that the host is there to take it.
        run->CatchStops();
        Recorder events;
        events.Host = run.get();
        // Atomic, because the handlers' threads count while this thread looks.
        std::atomic<int> returned{0};
        std::atomic<int> returnedBeforeEnd{0};
        std::vector<std::thread> handlers;
        int quick = 0; // Ctrl-C and Ctrl-Break return at once; a closing does not
        for (std::size_t i = 0; i < c.Events.size(); ++i) {
            // Copied into the thread, which may outlive this turn of the loop. What it holds by
            // reference lives until the joins below.
            const DWORD event = c.Events[i];
            handlers.emplace_back([&, event] {
                EXPECT_TRUE(zivive::win32::HandleConsoleEvent(event));
                // A wait of 0 ms only asks whether the event is set. It is a manual-reset event,
                // so asking does not clear it.
                if (::WaitForSingleObject(ended, 0) != WAIT_OBJECT_0) {
                    ++returnedBeforeEnd;
                }
                ++returned;
            });
            const int number = zivive::win32::StopNumber(event);
            // The comparison adds 1 for Ctrl-C or Ctrl-Break and 0 for a closing: Ctrl-Break and
            // then a closing leave it at 1.
            quick += number == zivive::win32::StopInterrupt;
            // The next event only once this one has been taken.
            ASSERT_TRUE(SimProcess::WaitFor(
                [&] {
                    // A closing's handler does not return yet, so for the first event the recorded
                    // name shows that it was taken. A second event does not change the name, so
                    // there only the count is looked at.
                    return returned == quick &&
                           (i > 0 || host::StopName(number) == zivive::win32::StopEventName(event));
                },
                5s));
        }
        events.OnStop = [&] {
            EXPECT_EQ(host::StopName(events.Stops.back()), c.StopName);
            // 128 plus the signal's number, as shells report it: 130 for an interrupt, 129 for a
            // hang-up.
            run->Quit(128 + events.Stops.back());
        };
        events.OnTick = [&] { run->Quit(-1); }; // every stop was waiting before the first tick
        // A tick that ran before the waiting stop would quit with -1 and fail here.
        EXPECT_EQ(run->Exec(events), 128 + c.Stop);
        EXPECT_EQ(events.Stops, std::vector<int>{c.Stop});
        EXPECT_EQ(returned, quick); // the closings still wait
        ::SetEvent(ended);
        // With `ended` set the closings return too, so the joins end. Only after them is the count
        // below final.
        for (std::thread& handler : handlers) {
            handler.join();
        }
        // The closings found `ended` set when they returned and were not counted.
        EXPECT_EQ(returnedBeforeEnd, quick);
        // The host goes first, then the wait is put back, and only then is the event closed, so
        // the wait never refers to a closed handle. The setting outlives the host, and the next
        // case or test would otherwise inherit it.
        run.reset();
        zivive::win32::SetCloseWait(nullptr, zivive::win32::CloseWaitMs);
        ::CloseHandle(ended);
    }
}

} // namespace
