#include "UserFiles.h"

#include "SystemText.h"
#include "Text.h"

#include <windows.h>

#include <shlobj.h>

#include <cstdlib>

namespace zivive::win32 {

namespace {

// FOLDERID_RoamingAppData, spelled out: taking it from the uuid library
// links in every identifier the system has.
constexpr GUID RoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};

// "C:\..." or "\\server\share\...": a path that does not depend on the
// current drive or folder.
bool IsAbsolute(const std::wstring& path) {
    return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
           path.starts_with(L"\\\\");
}

// The whole file, or the error that stopped the reading.
DWORD ReadWhole(HANDLE file, std::string& text, DWORD size) {
    text.resize(size);
    DWORD got = 0;
    if (!::ReadFile(file, text.data(), size, &got, nullptr)) {
        return ::GetLastError();
    }
    text.resize(got);
    return ERROR_SUCCESS;
}

} // namespace

std::wstring ConfigFolder() {
    const wchar_t* appData = ::_wgetenv(L"APPDATA");
    std::wstring base = appData != nullptr ? appData : L"";
    if (!IsAbsolute(base)) {
        base.clear();
        PWSTR folder = nullptr;
        if (SUCCEEDED(::SHGetKnownFolderPath(RoamingAppData, 0, nullptr, &folder))) {
            base = folder;
        }
        ::CoTaskMemFree(folder);
    }
    if (base.empty()) {
        return base;
    }
    if (base.back() != L'\\' && base.back() != L'/') {
        base += L'\\';
    }
    return base + L"zivive-programmer";
}

zivive::UserTableFile ReadUserTable(const std::wstring& folder) {
    using Found = zivive::UserTableFile::Found;
    if (folder.empty()) {
        return {};
    }
    const std::wstring path = folder + L"\\" + Widen(zivive::OperatorFileName);
    zivive::UserTableFile found{Found::Nothing, Narrow(path), {}, {}};
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            found.What = Found::Unreadable;
            found.Detail = SystemText(error);
        }
        return found;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        found.What = Found::Folder;
        return found;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
        found.What = Found::NotRegular;
        return found;
    }
    const ULONGLONG size = (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (size > zivive::MaxOperatorFileSize) {
        found.What = Found::TooLarge;
        return found;
    }
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        found.What = Found::Unopenable;
        return found;
    }
    // Read up to one byte past the limit, so that a file that grew since it
    // was looked at is still refused rather than cut.
    const DWORD error = ReadWhole(file, found.Text, DWORD(zivive::MaxOperatorFileSize + 1));
    ::CloseHandle(file);
    if (error != ERROR_SUCCESS) {
        found.What = Found::Unreadable;
        found.Detail = SystemText(error);
    } else if (found.Text.size() > zivive::MaxOperatorFileSize) {
        found.What = Found::TooLarge;
        found.Text.clear();
    } else {
        found.What = Found::Text;
    }
    return found;
}

} // namespace zivive::win32
