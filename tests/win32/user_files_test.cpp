// The user's operator table as the Windows shell reads it: what it finds at
// %APPDATA%\zivive-programmer\operators.tsv, and the table that gives.

#include "OperatorTable.h"
#include "UserFiles.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

using Found = zivive::UserTableFile::Found;

// Gives each test an empty folder of its own in the temp directory. The process id in the name
// keeps two test processes apart, but tests within one process reuse the same name, so each must
// leave nothing behind for the next.
class UserFolder : public testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
        folder_ =
            std::wstring(temp) + L"zivive-userfiles-" + std::to_wstring(::GetCurrentProcessId());
        // Creation fails when the folder already exists, so leftovers stop the test here instead
        // of feeding it an old table.
        ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr));
    }
    // A test may have left operators.tsv as a file or as a folder. Each call removes just one
    // kind, so both are tried and the failure of the other is ignored. The outer folder goes last
    // because it must be empty.
    void TearDown() override {
        ::DeleteFileW(File().c_str());
        ::RemoveDirectoryW(File().c_str());
        ::RemoveDirectoryW(folder_.c_str());
    }
    std::wstring File() const { return folder_ + L"\\operators.tsv"; }
    // Stores the bytes unchanged, line ends included. The handle allows no sharing, so it must be
    // closed before the reader opens the file.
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
    // The file holds UTF-8 with CRLF line ends: the two bytes C3 A9 come back below as the single
    // code page byte E9, and the header line does not count as a row.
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
            // One byte past the limit.
            Write(std::string(zivive::MaxOperatorFileSize + 1, '#'));
        }
        const auto found = zivive::win32::ReadUserTable(folder_);
        EXPECT_EQ(found.What, c.what);
        const auto loaded = zivive::LoadOperatorsFrom(found);
        // A refused file still yields a usable table, the built-in one, with the reason beside it.
        EXPECT_EQ(loaded.Rows, zivive::BuiltInOperators());
        ASSERT_TRUE(loaded.Error);
        EXPECT_NE(loaded.Error->find("operators.tsv: " + std::string(c.reason)), std::string::npos)
            << *loaded.Error;
        ::DeleteFileW(File().c_str());
        ::RemoveDirectoryW(File().c_str());
    }
}

TEST(ConfigFolder, FollowsAbsoluteAppDataOnly) {
    // Copied before the variable changes, since the pointer from _wgetenv may not outlive that.
    // The environment belongs to the whole process, so the old value is put back at the end.
    const std::wstring old = ::_wgetenv(L"APPDATA") ? ::_wgetenv(L"APPDATA") : L"";
    ::_wputenv_s(L"APPDATA", L"C:\\Roaming");
    EXPECT_EQ(zivive::win32::ConfigFolder(), L"C:\\Roaming\\zivive-programmer");
    ::_wputenv_s(L"APPDATA", L"relative");
    const std::wstring asked = zivive::win32::ConfigFolder();
    EXPECT_NE(asked, L"relative\\zivive-programmer");
    // A relative value may lead to no folder or to another one, but not to one below the current
    // directory.
    EXPECT_TRUE(asked.empty() || asked.ends_with(L"\\zivive-programmer")) << asked.size();
    ::_wputenv_s(L"APPDATA", old.c_str());
}

} // namespace
