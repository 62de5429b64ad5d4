// The user's files as the Windows shell reads them: what it finds at
// %APPDATA%\zivive-programmer\operators.tsv, and the table that gives; a
// ports.conf in UTF-16, and one whose save fails.

#include "NewPorts.h"
#include "OperatorTable.h"
#include "Text.h"
#include "TimedText.h"
#include "UserFiles.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Found = zivive::UserTableFile::Found;

// Gives each test an operators.tsv path inside a temporary folder named after the process id.
// Tests pass folder_ straight to ReadUserTable, so APPDATA plays no part here, and TearDown copes
// with the path being a file, a folder or absent.
class UserFolder : public testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
        // GetTempPathW ends its path with a backslash, so the folder name is joined on directly.
        folder_ =
            std::wstring(temp) + L"zivive-userfiles-" + std::to_wstring(::GetCurrentProcessId());
        // CreateDirectoryW fails when the folder exists already, so leftovers of an earlier
        // process with the same id stop the test instead of feeding it.
        ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
    }
    // Both removals of File() are tried, since a test may have made a file or a folder there; the
    // one that does not fit just fails. The outer folder goes last because RemoveDirectoryW takes
    // only empty folders.
    void TearDown() override {
        ::DeleteFileW(File().c_str());
        ::RemoveDirectoryW(File().c_str());
        ::RemoveDirectoryW(folder_.c_str());
    }
    std::wstring File() const { return folder_ + L"\\operators.tsv"; }
    void Write(const std::string& bytes) const {
        // Share mode 0 keeps every other open out until CloseHandle, so the handle must be closed
        // before ReadUserTable looks at the file.
        const HANDLE file = ::CreateFileW(File().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr));
        ::CloseHandle(file);
    }
    std::wstring folder_;
};

TEST_F(UserFolder, NoFileMeansTheBuiltInTableWithoutAWord) {
    const auto found = zivive::win32::ReadUserTable(folder_);
    EXPECT_EQ(found.What, Found::Nothing);
    // A missing file is no error: the built-in rows come back with Error unset, unlike a refused
    // file, which gives the same rows with Error set.
    const auto loaded = zivive::LoadOperatorsFrom(found);
    EXPECT_EQ(loaded.Rows, zivive::BuiltInOperators());
    EXPECT_FALSE(loaded.Error);
}

TEST_F(UserFolder, AGoodTableIsReadWhole) {
    Write(
        "Caption\tAPNServer\tAPNUserName\tAPNPassword\r\nHome\thome.example\tme\tcaf\xC3\xA9\r\n");
    const auto loaded = zivive::LoadOperatorsFrom(zivive::win32::ReadUserTable(folder_));
    // Stops here on an error, so that Rows[0] below is not read from a table of another size.
    ASSERT_FALSE(loaded.Error) << *loaded.Error;
    ASSERT_EQ(loaded.Rows.size(), 1u);
    // The file holds the e acute as UTF-8, two bytes C3 A9; the loaded row holds it as the single
    // byte E9.
    EXPECT_EQ(loaded.Rows[0].APNPassword, "caf\xE9");
}

TEST_F(UserFolder, WhatIsNoTableIsRefusedByName) {
    struct Case {
        const char* name;
        Found what;
        const char* reason;
    };
    // Each case has to leave the path free for the next: the folder left by the first would make
    // Write's CreateFileW fail in the second.
    for (const Case& c : {Case{"folder", Found::Folder, "is a folder, not a file"},
                          Case{"too large", Found::TooLarge, "is larger than 1 MiB"}}) {
        SCOPED_TRACE(c.name);
        if (c.what == Found::Folder) {
            ASSERT_TRUE(::CreateDirectoryW(File().c_str(), nullptr));
        } else {
            // One byte over the limit, the smallest size that counts as too large.
            Write(std::string(zivive::MaxOperatorFileSize + 1, '#'));
        }
        const auto found = zivive::win32::ReadUserTable(folder_);
        EXPECT_EQ(found.What, c.what);
        const auto loaded = zivive::LoadOperatorsFrom(found);
        EXPECT_EQ(loaded.Rows, zivive::BuiltInOperators());
        ASSERT_TRUE(loaded.Error);
        // Searched for rather than compared whole, so whatever the message puts before the file
        // name does not matter.
        EXPECT_NE(loaded.Error->find("operators.tsv: " + std::string(c.reason)), std::string::npos)
            << *loaded.Error;
        ::DeleteFileW(File().c_str());
        ::RemoveDirectoryW(File().c_str());
    }
}

// A folder of its own for ports.conf, removed with all it holds.
class PortsFolder : public testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
        folder_ = std::filesystem::path(temp) /
                  ("zivive-ports-" + std::to_string(::GetCurrentProcessId()));
        // Leftovers go first: create_directories returns false for a folder that exists, which
        // would fail the next line.
        std::filesystem::remove_all(folder_);
        ASSERT_TRUE(std::filesystem::create_directories(folder_));
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload reports a failure, such as a file still open, without throwing
        // out of TearDown.
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path File() const { return folder_ / "ports.conf"; }
    static void Write(const std::filesystem::path& path, const std::string& bytes) {
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement. Binary mode keeps \r\n and NUL bytes as given.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The names in `folder`, hidden ones and the system's included.
    static std::vector<std::string> Names(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator promises no order, so the names are sorted to compare with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::filesystem::path folder_;
};

// PowerShell 5's > writes UTF-16: one message, the file left as it is and
// no line added to it.
TEST_F(PortsFolder, AUtf16FileIsToldOnceAndLeftAsItIs) {
    // The length is given because the text holds NUL bytes, at which a plain C string would end: 2
    // for the byte order mark, then 6, 10 and 6 make 24. The literal is split where a following
    // digit or the C would otherwise be read as part of the escape before it.
    const std::string utf16("\xFF\xFE"
                            "C\0o\0m\0"
                            "1\0=\0C\0O\0M\0"
                            "5\0\r\0\n\0",
                            24);
    Write(File(), utf16);
    zivive::PortMap map = zivive::win32::LoadPortMap(File().wstring());
    EXPECT_EQ(map.Errors(),
              std::vector<std::string>{zivive::win32::Narrow(File().wstring()) +
                                       ": is UTF-16 text; save it as UTF-8 (Notepad: Save as, "
                                       "Encoding UTF-8; PowerShell: Set-Content -Encoding UTF8 "
                                       "instead of > or Out-File)"});
    // COM17 is present and has no entry, so a readable map would have room to give it one. Here
    // nothing may be given, and the error is not told a second time.
    const zivive::GivenPorts given = zivive::win32::GiveNewPorts(
        map, {zivive::PresentPort{"COM17", "", "", "", "", {}, false, {}, {}}});
    EXPECT_TRUE(given.Given.empty() && given.Notes.empty() && given.Messages.empty());
    EXPECT_EQ(Read(File()), utf16);
    // Neither a lock file nor a temporary file may be left beside ports.conf.
    EXPECT_EQ(Names(folder_), std::vector<std::string>{"ports.conf"});
}

// A save that fails after the temporary file was made leaves nothing new
// in the folder: here the move fails, for ports.conf is a folder that holds
// a file.
TEST_F(PortsFolder, AFailedSaveLeavesNoTemporaryFile) {
    ASSERT_TRUE(std::filesystem::create_directory(File()));
    Write(File() / "inside", "x");
    const std::string why = zivive::win32::ReplaceFile(File().wstring(), "Com2=COM17\r\n");
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(Names(folder_), std::vector<std::string>{"ports.conf"});
    // The failed move must also leave what stood at the target untouched.
    EXPECT_EQ(Names(File()), std::vector<std::string>{"inside"});
}

// Several runs giving entries at once, each to a port of its own and each
// with the map it read before the others wrote (the helper ports_writer, a
// process each), while the user appends a line with cmd's >> (a handle that
// shares reading only): every entry announced is in the file, every port
// has one, and the user's line stays.
TEST_F(PortsFolder, SeveralRunsAtOnceKeepEveryEntryAndTheUsersLine) {
    // Wine shows the Unix root as drive Z:, so a Unix path becomes a Windows one with this prefix
    // and its slashes turned.
    std::wstring writer = L"Z:" + zivive::win32::Widen(ZIVIVE_PORTS_WRITER);
    std::replace(writer.begin(), writer.end(), L'/', L'\\');
    const std::string file = zivive::win32::Narrow(File().wstring());
    constexpr int Rounds = 10;
    constexpr int Writers = 4;
    for (int round = 0; round < Rounds && !HasFailure(); ++round) {
        Write(File(), "# mine\r\n");
        // Process id and round make the object names unique, so neither another test process nor
        // an earlier round can signal this one.
        const std::wstring tag =
            std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(round);
        const std::wstring readyName = L"zivive-ports-ready-" + tag;
        const std::wstring goName = L"zivive-ports-go-" + tag;
        // Starts at 0 and is counted up by the writers; each successful wait below takes one
        // count, so four waits mean four writers are ready.
        const HANDLE ready = ::CreateSemaphoreW(nullptr, 0, Writers, readyName.c_str());
        // Manual reset: one SetEvent releases all the writers, including one that starts to wait
        // only afterwards.
        const HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, goName.c_str());
        ASSERT_TRUE(ready != nullptr && go != nullptr);
        std::vector<PROCESS_INFORMATION> started;
        for (int i = 0; i < Writers; ++i) {
            const std::filesystem::path out = folder_ / ("out" + std::to_string(i) + ".txt");
            // Arguments in order: ports file, the two object names, the port, the output file. For
            // i = 2 these end in COM19 and out2.txt.
            std::wstring line = L"\"" + writer + L"\" \"" + File().wstring() + L"\" " + readyName +
                                L" " + goName + L" COM" + std::to_wstring(17 + i) + L" \"" +
                                out.wstring() + L"\"";
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION process{};
            // CreateProcessW may write into its command line, so it gets the string's own buffer
            // and not a constant.
            ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                         nullptr, &startup, &process));
            started.push_back(process);
        }
        // All have read the map: they start at once.
        for (int i = 0; i < Writers; ++i) {
            ASSERT_EQ(::WaitForSingleObject(ready, 60000), WAIT_OBJECT_0) << "round " << round;
        }
        ::SetEvent(go);
        HANDLE appending = INVALID_HANDLE_VALUE;
        for (int tries = 0; appending == INVALID_HANDLE_VALUE && tries < 500; ++tries) {
            // FILE_APPEND_DATA without write access puts the bytes at the file's current end,
            // whatever was added since. While this handle is open, others cannot open the file for
            // writing or deleting.
            appending = ::CreateFileW(File().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (appending == INVALID_HANDLE_VALUE) {
                ::Sleep(2); // a run has it open unshared for a moment
            }
        }
        DWORD written = 0;
        // The line is 12 bytes with its \r\n. It names neither a port of the writers (COM17 to
        // COM20) nor a low entry they would be given.
        EXPECT_TRUE(::WriteFile(appending, "Com16=COM5\r\n", 12, &written, nullptr) &&
                    written == 12)
            << "round " << round;
        ::CloseHandle(appending);
        for (const PROCESS_INFORMATION& process : started) {
            EXPECT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
            // Starts as 1, so a failed GetExitCodeProcess counts as a failed run.
            DWORD code = 1;
            ::GetExitCodeProcess(process.hProcess, &code);
            EXPECT_EQ(code, 0u) << "round " << round;
            ::CloseHandle(process.hProcess);
            ::CloseHandle(process.hThread);
        }
        ::CloseHandle(ready);
        ::CloseHandle(go);

        const std::string text = Read(File());
        const zivive::PortMap map =
            zivive::PortMap::Parse(text, file, zivive::DeviceNaming::Windows);
        EXPECT_TRUE(map.Errors().empty()) << "round " << round << ": " << map.ErrorText();
        EXPECT_EQ(map.Device(16), "COM5") << "round " << round << ": the user's line\n" << text;
        for (int i = 0; i < Writers; ++i) {
            const std::string told = Read(folder_ / ("out" + std::to_string(i) + ".txt"));
            const std::string port = "COM" + std::to_string(17 + i);
            std::istringstream lines(told);
            int number = 0;
            std::string device;
            std::string saved;
            // A writer's output reads like "1 COM17 saved"; a missing word ends the chain and
            // fails the check.
            EXPECT_TRUE(lines >> number >> device >> saved && device == port && saved == "saved")
                << "round " << round << ", " << port << " told: " << told;
            // Catches two writers that chose the same entry from their outdated maps: the file can
            // keep only one port for it.
            EXPECT_EQ(map.Device(number), port)
                << "round " << round << ": Com" << number << " announced for " << port << "\n"
                << text;
            int entries = 0;
            for (int n = 1; n <= zivive::PortCount; ++n) {
                // The sum must be 1: 0 means the entry was lost, 2 that the port was given twice.
                // Maps(n) keeps entries without a mapping out of the count.
                entries += map.Maps(n) && map.Device(n) == port ? 1 : 0;
            }
            EXPECT_EQ(entries, 1) << "round " << round << ": " << port << "\n" << text;
        }
    }
}

// Another run holding the lock file: it is waited for a bounded time, then
// the entry holds for this run only and one line says why. Let go, the
// next run writes.
TEST_F(PortsFolder, TheLockIsWaitedForABoundedTime) {
    Write(File(), "# mine\r\n");
    const std::wstring lockFile = zivive::win32::PortsLockFile(File().wstring());
    EXPECT_EQ(lockFile, File().wstring() + L".lock");
    // Opened with full sharing, so others can still open the lock file; what holds them off is the
    // byte lock taken below.
    const HANDLE held = ::CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    OVERLAPPED at{};
    // Locks byte 0, the offset in the zeroed OVERLAPPED; a range past the end of an empty file can
    // be locked too. Such locks belong to the handle, so this one also blocks another handle in
    // the same process.
    ASSERT_TRUE(::LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at));
    const std::vector<zivive::PresentPort> present{
        zivive::PresentPort{"COM17", "", "USB Serial Port", "", "", {}, false, {}, {}}};
    zivive::PortMap map = zivive::win32::LoadPortMap(File().wstring());
    const ULONGLONG began = ::GetTickCount64();
    const zivive::GivenPorts given = zivive::win32::GiveNewPorts(map, present);
    const ULONGLONG waited = ::GetTickCount64() - began;
    const std::string file = zivive::win32::Narrow(File().wstring());
    EXPECT_EQ(given.Messages,
              std::vector<std::string>{"Com1 opens USB Serial Port, at COM17, for now.\n" + file +
                                       " was not changed (another run of the program kept " + file +
                                       ".lock locked for 3 s)."});
    EXPECT_FALSE(given.Saved);
    // The map in memory has the entry although the file does not.
    EXPECT_EQ(map.Device(1), "COM17");
    // Only the lower bound is checked, as a busy machine may take longer.
    EXPECT_GE(waited, ULONGLONG(zivive::win32::PortsLockWait.count()));
    EXPECT_EQ(Read(File()), "# mine\r\n");
    ::CloseHandle(held); // the lock goes with its handle

    // Read afresh from the unchanged file, where COM17 has no entry yet; the first map already
    // holds Com1 for it.
    zivive::PortMap again = zivive::win32::LoadPortMap(File().wstring());
    EXPECT_TRUE(zivive::win32::GiveNewPorts(again, present).Saved);
    // The time of the entry varies from run to run, so it is compared as the word TIME.
    EXPECT_EQ(TimedWhereNow(Read(File())),
              "# mine\r\n# USB Serial Port, first seen TIME: given Com1\r\nCom1=COM17\r\n");
}

TEST(ConfigFolder, FollowsAbsoluteAppDataOnly) {
    // Copied into a string, because the pointer from _wgetenv may not outlive the changes below.
    // An unset variable becomes an empty string, and putting that back removes the variable again.
    const std::wstring old = ::_wgetenv(L"APPDATA") ? ::_wgetenv(L"APPDATA") : L"";
    ::_wputenv_s(L"APPDATA", L"C:\\Roaming");
    EXPECT_EQ(zivive::win32::ConfigFolder(), L"C:\\Roaming\\zivive-programmer");
    ::_wputenv_s(L"APPDATA", L"relative");
    const std::wstring asked = zivive::win32::ConfigFolder();
    EXPECT_NE(asked, L"relative\\zivive-programmer");
    // With a relative APPDATA the folder may come from elsewhere or be empty; both are accepted,
    // as long as the relative path is not used.
    EXPECT_TRUE(asked.empty() || asked.ends_with(L"\\zivive-programmer")) << asked.size();
    ::_wputenv_s(L"APPDATA", old.c_str());
}

} // namespace
