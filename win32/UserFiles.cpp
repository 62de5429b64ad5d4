#include "UserFiles.h"

#include "ComPort.h"
#include "NewPorts.h"
#include "PortDevices.h"
#include "SystemText.h"
#include "Text.h"

#include <windows.h>

#include <shlobj.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>

namespace zivive::win32 {

namespace {

// FOLDERID_RoamingAppData, spelled out: taking it from the uuid library
// links in every identifier the system has.
constexpr GUID RoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};

// "C:\..." or "\\server\share\...": a path that does not depend on the
// current drive or folder.
bool IsAbsolute(const std::wstring& path) {
    // The slash after the colon is required: "C:data" means a place below the current folder of
    // drive C, so it is not absolute.
    return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
           path.starts_with(L"\\\\");
}

// The whole file, or the error that stopped the reading.
DWORD ReadWhole(HANDLE file, std::string& text, DWORD size) {
    // `size` is the most that is read, and a longer file is cut there without an error. Callers
    // therefore pass their limit plus one and compare the length afterwards.
    text.resize(size);
    DWORD got = 0;
    if (!::ReadFile(file, text.data(), size, &got, nullptr)) {
        return ::GetLastError();
    }
    text.resize(got);
    return ERROR_SUCCESS;
}

// `file` opened for reading, letting others read, write, and replace or
// delete it while it is open.
HANDLE OpenShared(const std::wstring& file) {
    return ::CreateFileW(file.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Whether the error is another program holding the file open in a way
// that keeps it from being replaced: a reader or a writer that does not
// share it (cmd's >>, an editor), which lets go soon.
bool HeldOpen(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION;
}

// Whether `file` is what was read as `before`.
bool Unchanged(const std::wstring& file, const zivive::PortsConfText& before) {
    const HANDLE handle = OpenShared(file);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return !before.Exists && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
    }
    std::string text;
    const DWORD error = ReadWhole(handle, text, DWORD(zivive::PortMap::MaxFileSize + 1));
    ::CloseHandle(handle);
    return before.Exists && error == ERROR_SUCCESS && text == before.Text;
}

// How a replace came out.
struct Replaced {
    std::string Why;      // the system's words when it failed
    bool Changed = false; // the file was not as it was read: nothing was written
};

// ReplaceFile; with `before`, only while the file is still what was read
// as `before`, looked at again before each try of the move, else Changed
// and nothing written. A program that holds the file open unshared (cmd's
// >> appending a line) keeps the move from being made: it is tried again
// for up to ReplaceWait, and so what such a writer appended is seen.
Replaced Replace(const std::wstring& file, std::string_view text,
                 const zivive::PortsConfText* before) {
    const std::size_t slash = file.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"." : file.substr(0, slash);
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return {SystemText(::GetLastError())};
    }
    wchar_t temporary[MAX_PATH + 1] = {};
    if (::GetTempFileNameW(folder.c_str(), L"zpc", 0, temporary) == 0) {
        return {SystemText(::GetLastError())};
    }
    const HANDLE handle = ::CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(temporary);
        return {SystemText(error)};
    }
    DWORD written = 0;
    const bool done = ::WriteFile(handle, text.data(), DWORD(text.size()), &written, nullptr) &&
                      written == text.size() && ::FlushFileBuffers(handle);
    const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
    ::CloseHandle(handle);
    if (!done) {
        ::DeleteFileW(temporary);
        return {SystemText(error)};
    }
    const ULONGLONG until = ::GetTickCount64() + ULONGLONG(ReplaceWait.count());
    for (;;) {
        if (before != nullptr && !Unchanged(file, *before)) {
            ::DeleteFileW(temporary);
            return {{}, true};
        }
        if (::MoveFileExW(temporary, file.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return {};
        }
        const DWORD failed = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(file.c_str());
        const bool folder =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        if (!HeldOpen(failed) || folder || ::GetTickCount64() >= until) {
            ::DeleteFileW(temporary);
            return {SystemText(failed)};
        }
        ::Sleep(10);
    }
}

// The lock that runs of the program giving entries take on `file`'s lock
// file (PortsLockFile) while they read, decide and write: released when
// this ends, or by the system when its holder dies.
class PortsLock {
  public:
    explicit PortsLock(const std::wstring& file) {
        const std::wstring name = PortsLockFile(file);
        const std::size_t slash = name.find_last_of(L"\\/");
        if (slash != std::wstring::npos) {
            ::CreateDirectoryW(name.substr(0, slash).c_str(), nullptr);
        }
        Handle_ = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (Handle_ == INVALID_HANDLE_VALUE) {
            // A folder no lock file can be made in takes no new file either:
            // the write says why.
            Held_ = true;
            return;
        }
        const ULONGLONG until =
            ::GetTickCount64() + ULONGLONG(zivive::win32::PortsLockWait.count());
        for (;;) {
            OVERLAPPED at{};
            if (::LockFileEx(Handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                             &at)) {
                Held_ = true;
                return;
            }
            if (::GetTickCount64() >= until) {
                return;
            }
            ::Sleep(5);
        }
    }
    ~PortsLock() {
        if (Handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(Handle_); // the lock goes with it
        }
    }
    PortsLock(const PortsLock&) = delete;
    PortsLock& operator=(const PortsLock&) = delete;
    bool Held() const { return Held_; }

  private:
    HANDLE Handle_ = INVALID_HANDLE_VALUE;
    bool Held_ = false;
};

} // namespace

std::wstring ConfigFolder() {
    const wchar_t* appData = ::_wgetenv(L"APPDATA");
    std::wstring base = appData != nullptr ? appData : L"";
    if (!IsAbsolute(base)) {
        base.clear();
        // SHGetKnownFolderPath wants its string freed whether it succeeds or not, and
        // CoTaskMemFree accepts null.
        PWSTR folder = nullptr;
        if (SUCCEEDED(::SHGetKnownFolderPath(RoamingAppData, 0, nullptr, &folder))) {
            base = folder;
        }
        ::CoTaskMemFree(folder);
    }
    if (base.empty()) {
        return base;
    }
    // APPDATA may already end in a slash, as "D:\" does; a second one is not added.
    if (base.back() != L'\\' && base.back() != L'/') {
        base += L'\\';
    }
    return base + L"zivive-programmer";
}

// The outcome is in What. A missing file stays Found::Nothing, which is no error, and Detail gets
// the system's words only for Unreadable.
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
        // ERROR_PATH_NOT_FOUND means that the folder itself is missing, which counts as having no
        // table too.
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
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 give 4294967296.
    const ULONGLONG size = (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (size > zivive::MaxOperatorFileSize) {
        found.What = Found::TooLarge;
        return found;
    }
    // Sharing for reading only makes the open fail while another program holds the file open for
    // writing, so a half-written table is not read.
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

std::wstring PortsConfFile(const std::wstring& folder) {
    return folder.empty() ? folder : folder + L"\\" + Widen(zivive::PortsConfName);
}

zivive::PortsConfText ReadPortsText(const std::wstring& file) {
    zivive::PortsConfText found;
    if (file.empty()) {
        found.Read = true;
        return found;
    }
    const auto unread = [&found](zivive::UnreadFile why, std::string systemText = {}) {
        found.Why = why;
        found.SystemText = std::move(systemText);
        return found;
    };
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            found.Read = true;
            return found;
        }
        found.Exists = true;
        return unread(zivive::UnreadFile::NoAccess, SystemText(error));
    }
    found.Exists = true;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return unread(zivive::UnreadFile::Folder);
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
        return unread(zivive::UnreadFile::NotRegular);
    }
    const ULONGLONG size = (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (size > zivive::PortMap::MaxFileSize) {
        return unread(zivive::UnreadFile::TooLarge);
    }
    // Opened so that another run may replace the file meanwhile (see ReplaceFile).
    const HANDLE handle = OpenShared(file);
    if (handle == INVALID_HANDLE_VALUE) {
        return unread(zivive::UnreadFile::NoOpen, SystemText(::GetLastError()));
    }
    const DWORD error = ReadWhole(handle, found.Text, DWORD(zivive::PortMap::MaxFileSize + 1));
    ::CloseHandle(handle);
    if (error != ERROR_SUCCESS) {
        found.Text.clear();
        return unread(zivive::UnreadFile::NoAccess, SystemText(error));
    }
    if (found.Text.size() > zivive::PortMap::MaxFileSize) {
        found.Text.clear();
        return unread(zivive::UnreadFile::TooLarge);
    }
    found.Read = true;
    return found;
}

zivive::PortMap LoadPortMap(const std::wstring& file) {
    return zivive::PortMap::Found(Narrow(file), ReadPortsText(file), zivive::DeviceNaming::Windows);
}

std::wstring PortsLockFile(const std::wstring& file) {
    return file + L".lock";
}

std::string ReplaceFile(const std::wstring& file, std::string_view text) {
    return Replace(file, text, nullptr).Why;
}

zivive::GivenPorts GiveNewPorts(zivive::PortMap& map,
                                const std::vector<zivive::PresentPort>& present) {
    const std::wstring file = Widen(map.File());
    const auto replace = [&file](std::string_view text) { return ReplaceFile(file, text); };
    zivive::PortsConfText now = ReadPortsText(file);
    const std::int64_t when = static_cast<std::int64_t>(std::time(nullptr));
    // Most looks find nothing new: nothing is written, and no lock is needed.
    if (file.empty() ||
        zivive::AssignNewPorts(zivive::DecisionMap(map, now), now.Text, present).Given.empty()) {
        return zivive::GiveNewPorts(map, now, present, replace, {}, when);
    }
    const PortsLock lock(file);
    if (!lock.Held()) {
        return zivive::GiveNewPorts(
            map, now, present, replace,
            zivive::PortsLockedNote(Narrow(PortsLockFile(file)), PortsLockWait.count() / 1000),
            when);
    }
    // Read and decided again under the lock, as long as a writer that takes
    // none (a line appended with cmd's >>) changes the file meanwhile.
    return zivive::GiveNewPortsUnderLock(
        map, present, [&file] { return ReadPortsText(file); },
        [&file](std::string_view text, const zivive::PortsConfText& before) {
            Replaced done = Replace(file, text, &before);
            return zivive::PortsFileReplaced{std::move(done.Why), done.Changed};
        },
        PortsWriteTries, when);
}

std::vector<zivive::PresentPort> KnownPresentPorts() {
    const std::vector<int> known = KnownPorts();
    return zivive::PresentComPorts(known, PortDevicesFor(known));
}

} // namespace zivive::win32
