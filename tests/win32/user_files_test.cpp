// The user's files as the Windows shell reads them: what it finds at
// %APPDATA%\zivive-programmer\operators.tsv, and the table that gives; a
// ports.conf in UTF-16, and one whose save fails.

#include "OperatorTable.h"
#include "Text.h"
#include "UserFiles.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Found = zivive::UserTableFile::Found;

class UserFolder : public testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
        folder_ =
            std::wstring(temp) + L"zivive-userfiles-" + std::to_wstring(::GetCurrentProcessId());
        ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
    }
    void TearDown() override {
        ::DeleteFileW(File().c_str());
        ::RemoveDirectoryW(File().c_str());
        ::RemoveDirectoryW(folder_.c_str());
    }
    std::wstring File() const { return folder_ + L"\\operators.tsv"; }
    void Write(const std::string& bytes) const {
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
    const auto loaded = zivive::LoadOperatorsFrom(found);
    EXPECT_EQ(loaded.Rows, zivive::BuiltInOperators());
    EXPECT_FALSE(loaded.Error);
}

TEST_F(UserFolder, AGoodTableIsReadWhole) {
    Write(
        "Caption\tAPNServer\tAPNUserName\tAPNPassword\r\nHome\thome.example\tme\tcaf\xC3\xA9\r\n");
    const auto loaded = zivive::LoadOperatorsFrom(zivive::win32::ReadUserTable(folder_));
    ASSERT_FALSE(loaded.Error) << *loaded.Error;
    ASSERT_EQ(loaded.Rows.size(), 1u);
    EXPECT_EQ(loaded.Rows[0].APNPassword, "caf\xE9");
}

TEST_F(UserFolder, WhatIsNoTableIsRefusedByName) {
    struct Case {
        const char* name;
        Found what;
        const char* reason;
    };
    for (const Case& c : {Case{"folder", Found::Folder, "is a folder, not a file"},
                          Case{"too large", Found::TooLarge, "is larger than 1 MiB"}}) {
        SCOPED_TRACE(c.name);
        if (c.what == Found::Folder) {
            ASSERT_TRUE(::CreateDirectoryW(File().c_str(), nullptr));
        } else {
            Write(std::string(zivive::MaxOperatorFileSize + 1, '#'));
        }
        const auto found = zivive::win32::ReadUserTable(folder_);
        EXPECT_EQ(found.What, c.what);
        const auto loaded = zivive::LoadOperatorsFrom(found);
        EXPECT_EQ(loaded.Rows, zivive::BuiltInOperators());
        ASSERT_TRUE(loaded.Error);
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
        std::filesystem::remove_all(folder_);
        ASSERT_TRUE(std::filesystem::create_directories(folder_));
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path File() const { return folder_ / "ports.conf"; }
    static void Write(const std::filesystem::path& path, const std::string& bytes) {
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
        std::sort(names.begin(), names.end());
        return names;
    }
    std::filesystem::path folder_;
};

// PowerShell 5's > writes UTF-16: one message, the file left as it is and
// no line added to it.
TEST_F(PortsFolder, AUtf16FileIsToldOnceAndLeftAsItIs) {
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
    const zivive::GivenPorts given = zivive::win32::GiveNewPorts(
        map, {zivive::PresentPort{"COM17", "", "", "", "", {}, false, {}, {}}});
    EXPECT_TRUE(given.Given.empty() && given.Notes.empty() && given.Messages.empty());
    EXPECT_EQ(Read(File()), utf16);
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
    EXPECT_EQ(Names(File()), std::vector<std::string>{"inside"});
}

TEST(ConfigFolder, FollowsAbsoluteAppDataOnly) {
    const std::wstring old = ::_wgetenv(L"APPDATA") ? ::_wgetenv(L"APPDATA") : L"";
    ::_wputenv_s(L"APPDATA", L"C:\\Roaming");
    EXPECT_EQ(zivive::win32::ConfigFolder(), L"C:\\Roaming\\zivive-programmer");
    ::_wputenv_s(L"APPDATA", L"relative");
    const std::wstring asked = zivive::win32::ConfigFolder();
    EXPECT_NE(asked, L"relative\\zivive-programmer");
    EXPECT_TRUE(asked.empty() || asked.ends_with(L"\\zivive-programmer")) << asked.size();
    ::_wputenv_s(L"APPDATA", old.c_str());
}

} // namespace
