// zivive-cli on Windows: the standard streams and the console, the secrets'
// files and the password prompt, the run log's lock, the local time, the
// user's folder and the serial ports the system knows. The run's event loop
// is in ConsoleLoop.cpp, the console's stop events in ConsoleStops.cpp.

#include "Host.h"

#include "ComPort.h"
#include "ConsoleStops.h"
#include "NewPorts.h"
#include "SystemText.h"
#include "Text.h"
#include "UserFiles.h"
#include "Wipe.h"

#include <windows.h>

#include <aclapi.h>

#include <array>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <vector>

namespace zivive::cli::host {

namespace {

HANDLE HandleOf(Stream stream) {
    return ::GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// Whether `handle` is a console (a screen buffer or the console's input).
bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode);
}

// The system's words for `error`.
std::string Why(DWORD error) {
    return win32::SystemText(error);
}

// Whether a regular file's access list lets users other than its owner
// read it: everyone, the authenticated users or the computer's users. A file
// without an access list is open to all.
bool ReadableByOthers(HANDLE file) {
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        return false;
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                          nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool open = dacl == nullptr;
    std::array<std::array<BYTE, SECURITY_MAX_SID_SIZE>, 3> others{};
    const std::array<WELL_KNOWN_SID_TYPE, 3> kinds = {WinWorldSid, WinAuthenticatedUserSid,
                                                      WinBuiltinUsersSid};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        DWORD size = SECURITY_MAX_SID_SIZE;
        ::CreateWellKnownSid(kinds[i], nullptr, others[i].data(), &size);
    }
    constexpr ACCESS_MASK reading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    for (DWORD index = 0; !open && dacl != nullptr && index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!::GetAce(dacl, index, &entry)) {
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & reading) == 0) {
            continue;
        }
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        for (auto& other : others) {
            if (::IsValidSid(other.data()) && ::EqualSid(sid, other.data())) {
                open = true;
            }
        }
    }
    ::LocalFree(descriptor);
    return open;
}

// "COM3" or "\\.\COM3" (any case): the DOS device name "COM3"; else empty.
std::wstring ComDeviceName(const std::string& path) {
    const std::optional<std::string> name = DeviceName(path);
    return name ? win32::Widen(*name) : std::wstring();
}

} // namespace

void Start() {
    // A write to a pipe whose reader has gone only fails: nothing to turn
    // off. Text goes to a console as UTF-16, elsewhere as the UTF-8 it is.
    win32::InstallConsoleStops();
}

bool InputIsTerminal() {
    return IsConsole(::GetStdHandle(STD_INPUT_HANDLE));
}

bool IsTerminal(Stream stream) {
    return IsConsole(HandleOf(stream));
}

void Write(Stream stream, std::string_view utf8) {
    const HANDLE handle = HandleOf(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || utf8.empty()) {
        return;
    }
    if (IsConsole(handle)) {
        // The console shows UTF-16 whatever its code page.
        const std::wstring text = win32::Widen(utf8);
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            if (!::WriteConsoleW(handle, text.data() + done, static_cast<DWORD>(text.size() - done),
                                 &written, nullptr) ||
                written == 0) {
                return;
            }
            done += written;
        }
        return;
    }
    std::size_t done = 0;
    while (done < utf8.size()) {
        DWORD written = 0;
        if (!::WriteFile(handle, utf8.data() + done, static_cast<DWORD>(utf8.size() - done),
                         &written, nullptr) ||
            written == 0) {
            return; // the reader has gone: the rest is dropped
        }
        done += written;
    }
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(HandleOf(Stream::Out), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) {
            return columns;
        }
    }
    return 80;
}

void KeepOutOfCoreDumps() {
    // No error box and no error report, which could keep a dump of the
    // memory: a crash ends the process at once.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG {
        ::TerminateProcess(::GetCurrentProcess(), 3);
        return EXCEPTION_EXECUTE_HANDLER;
    });
}

Secret::~Secret() {
    Wipe(Bytes);
}

std::variant<Secret, std::string> ReadSecret(const std::string& path, std::size_t limit,
                                             const std::function<void()>& /*waiting*/) {
    const bool fromStdin = path.empty();
    const HANDLE file = fromStdin ? ::GetStdHandle(STD_INPUT_HANDLE)
                                  : ::CreateFileW(win32::Widen(path).c_str(), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == nullptr || file == INVALID_HANDLE_VALUE) {
        return Why(fromStdin ? ERROR_INVALID_HANDLE : ::GetLastError());
    }
    Secret secret;
    secret.ReadableByOthers = ReadableByOthers(file);
    // Read into a buffer of its final size: growing one would leave copies behind.
    secret.Bytes.assign(limit, '\0');
    std::size_t got = 0;
    DWORD error = 0;
    while (got < limit) {
        DWORD n = 0;
        if (!::ReadFile(file, secret.Bytes.data() + got, static_cast<DWORD>(limit - got), &n,
                        nullptr)) {
            error = ::GetLastError();
            // A pipe whose writer has gone has ended.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
                error = 0;
            }
            break;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    if (!fromStdin) {
        ::CloseHandle(file);
    }
    if (error != 0) {
        return Why(error);
    }
    WipeBytes(secret.Bytes.data() + got, limit - got);
    secret.Bytes.resize(got);
    return secret;
}

Prompted PromptSecret(std::string_view prompt, std::size_t limit, std::string_view /*again*/) {
    Prompted result;
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    // Echo goes off before the prompt shows, so that nothing typed after
    // the prompt can be echoed or thrown away.
    win32::EchoOff echoOff(input);
    if (echoOff.Error() != 0) {
        result.End = PromptEnd::NoEcho;
        result.Why = Why(echoOff.Error());
        return result;
    }
    Write(Stream::Err, prompt);
    // The line as typed, in UTF-16: each unit is at least one byte of UTF-8,
    // so a line that fits holds at most `limit` units and its CR LF.
    std::wstring typed;
    typed.reserve(limit + 2); // never grown, so never copied
    std::array<wchar_t, 64> chunk{};
    bool ended = false;
    bool tooLong = false;
    while (!ended) {
        DWORD n = 0;
        if (!::ReadConsoleW(input, chunk.data(), static_cast<DWORD>(chunk.size()), &n, nullptr) ||
            n == 0) {
            break;
        }
        for (DWORD i = 0; i < n && !ended; ++i) {
            if (chunk[i] == L'\n') {
                ended = true;
            } else if (typed.size() >= limit + 1) {
                tooLong = true; // the rest of the line is read and dropped
            } else {
                typed.push_back(chunk[i]);
            }
        }
    }
    WipeBytes(reinterpret_cast<char*>(chunk.data()), sizeof chunk);
    // The Enter key was not echoed either: the next output starts a line.
    Write(Stream::Err, "\n");
    if (!typed.empty() && typed.back() == L'\r') {
        typed.pop_back();
    }
    // Ctrl-Z at the start of a line ends the console's input.
    if (!ended || (!typed.empty() && typed.front() == L'\x1A')) {
        win32::Wipe(typed);
        result.End = PromptEnd::InputEnds;
        return result;
    }
    const int size = typed.empty() ? 0
                                   : ::WideCharToMultiByte(CP_UTF8, 0, typed.data(),
                                                           static_cast<int>(typed.size()), nullptr,
                                                           0, nullptr, nullptr);
    if (tooLong || static_cast<std::size_t>(size) > limit) {
        win32::Wipe(typed);
        result.End = PromptEnd::TooLong;
        return result;
    }
    std::string& line = result.Text.Bytes;
    line.assign(static_cast<std::size_t>(size), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(typed.size()), line.data(),
                              size, nullptr, nullptr);
    }
    win32::Wipe(typed);
    return result;
}

namespace {

// A file opened for appending; each line is written at its end under an
// exclusive lock of the whole file, which every run that shares it takes.
class LockedFile : public AppendFile {
  public:
    explicit LockedFile(HANDLE file)
        : File_(file), Lockable_(::GetFileType(file) == FILE_TYPE_DISK) {}
    ~LockedFile() override { ::CloseHandle(File_); }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    Result Append(std::string_view line, std::string& why) override {
        OVERLAPPED whole{};
        if (Lockable_ &&
            !::LockFileEx(File_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
            why = Why(::GetLastError());
            return Result::NoLock;
        }
        Result result = Result::NoWrite;
        LARGE_INTEGER start{};
        // Another program may have written since: the end is looked up under the lock.
        if (Lockable_ && !::SetFilePointerEx(File_, LARGE_INTEGER{}, &start, FILE_END)) {
            why = Why(::GetLastError());
        } else {
            result = WriteWhole(
                line, why,
                [this](std::string_view rest, std::string& refused) -> std::size_t {
                    DWORD written = 0;
                    const BOOL ok = ::WriteFile(File_, rest.data(), static_cast<DWORD>(rest.size()),
                                                &written, nullptr);
                    if (written == 0) {
                        refused = Why(ok ? DWORD(ERROR_DISK_FULL) : ::GetLastError());
                    }
                    return written;
                },
                [&] {
                    return Lockable_ && ::SetFilePointerEx(File_, start, nullptr, FILE_BEGIN) &&
                           ::SetEndOfFile(File_);
                });
        }
        if (Lockable_) {
            OVERLAPPED unlock{};
            ::UnlockFileEx(File_, 0, MAXDWORD, MAXDWORD, &unlock);
        }
        return result;
    }

  private:
    HANDLE File_;
    bool Lockable_; // a file on a disk; a pipe or a device has no locks
};

// A security descriptor whose access list lets the current user alone at a
// file, for a file created readable by its owner only. Empty when the
// user's identity cannot be had: the file then gets the folder's defaults.
class OwnerOnly {
  public:
    OwnerOnly() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return;
        }
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        User_.resize(size);
        const bool known =
            size > 0 && ::GetTokenInformation(token, TokenUser, User_.data(), size, &size);
        ::CloseHandle(token);
        if (!known) {
            return;
        }
        const PSID sid = reinterpret_cast<TOKEN_USER*>(User_.data())->User.Sid;
        Acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
        auto* acl = reinterpret_cast<PACL>(Acl_.data());
        Ok_ = ::InitializeAcl(acl, static_cast<DWORD>(Acl_.size()), ACL_REVISION) &&
              ::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
              ::InitializeSecurityDescriptor(&Descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
              ::SetSecurityDescriptorDacl(&Descriptor_, TRUE, acl, FALSE) &&
              // Not widened by what the folder passes on to its files.
              ::SetSecurityDescriptorControl(&Descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        Attributes_.lpSecurityDescriptor = &Descriptor_;
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;

    SECURITY_ATTRIBUTES* Attributes() { return Ok_ ? &Attributes_ : nullptr; }

  private:
    std::vector<BYTE> User_;
    std::vector<BYTE> Acl_;
    SECURITY_DESCRIPTOR Descriptor_{};
    SECURITY_ATTRIBUTES Attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    bool Ok_ = false;
};

} // namespace

std::variant<std::unique_ptr<AppendFile>, std::string> OpenAppend(const std::string& path) {
    OwnerOnly security;
    // A named pipe without a server is refused at once, not waited for.
    const HANDLE file =
        ::CreateFileW(win32::Widen(path).c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security.Attributes(),
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return Why(::GetLastError());
    }
    return std::unique_ptr<AppendFile>(new LockedFile(file));
}

LocalTime ToLocal(std::chrono::system_clock::time_point time) {
    // 100 ns units since 1601-01-01, the system's own count.
    constexpr long long unixEpoch = 116'444'736'000'000'000LL;
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const long long units = unixEpoch + ms * 10'000;
    FILETIME utcFile{static_cast<DWORD>(units & 0xFFFFFFFF), static_cast<DWORD>(units >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    LocalTime result;
    if (!::FileTimeToSystemTime(&utcFile, &utc) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
        return result;
    }
    FILETIME localFile{};
    ::SystemTimeToFileTime(&local, &localFile);
    const long long localUnits =
        (static_cast<long long>(localFile.dwHighDateTime) << 32) | localFile.dwLowDateTime;
    // Both sides in whole milliseconds: the offset comes out in whole seconds.
    const long long utcUnits = units - units % 10'000;
    result.Year = local.wYear;
    result.Month = local.wMonth;
    result.Day = local.wDay;
    result.Hour = local.wHour;
    result.Minute = local.wMinute;
    result.Second = local.wSecond;
    result.Millisecond = local.wMilliseconds;
    result.OffsetSeconds = static_cast<int>((localUnits - utcUnits) / 10'000'000);
    return result;
}

std::filesystem::path ConfigFolder() {
    return std::filesystem::path(win32::ConfigFolder());
}

std::vector<PresentPort> PresentPorts() {
    return win32::KnownPresentPorts();
}

std::string DeviceNode(const std::string&) {
    return {}; // COM ports are named as they are
}

bool Exists(const std::string& path) {
    const std::wstring wide = win32::Widen(path);
    if (const std::wstring device = ComDeviceName(path); !device.empty()) {
        // A port is a name in the system's device space, not a file.
        std::array<wchar_t, 512> target{};
        return ::QueryDosDeviceW(device.c_str(), target.data(),
                                 static_cast<DWORD>(target.size())) != 0;
    }
    return ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

PortMap EntryMap() {
    return win32::LoadPortMap(win32::PortsConfFile(win32::ConfigFolder()));
}

GivenPorts GiveNewPorts(PortMap& map, const std::vector<PresentPort>& present) {
    return win32::GiveNewPorts(map, present);
}

DeviceNaming Naming() {
    return DeviceNaming::Windows;
}

std::optional<std::string> DeviceName(const std::string& given) {
    const std::optional<int> number = ComNumber(given);
    if (!number || *number < 1 || *number > MaxComPort) {
        return std::nullopt;
    }
    return "COM" + std::to_string(*number);
}

std::string Canonical(const std::string& device) {
    return DeviceName(device).value_or(device);
}

std::string StopName(int stop) {
    return win32::StopName(stop);
}

} // namespace zivive::cli::host
