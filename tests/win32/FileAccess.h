#pragma once

// A file's access list, read and set as a test needs it, under Wine as on
// Windows; and Wine's device that is always full.

#include "SimProcess.h"
#include "Text.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace zivive::test {

// The access list of `path` in SDDL.
inline std::wstring AccessOf(const std::filesystem::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return {};
    }
    wchar_t* text = nullptr;
    ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
    std::wstring access = text != nullptr ? text : L"";
    ::LocalFree(text);
    ::LocalFree(descriptor);
    return access;
}

// Gives `path` the access list `sddl`, protected from what the folder passes
// on. Wine keeps no access lists of its own on a Unix file system: it makes
// them from the file's mode, which `unixMode` then sets (through chmod, whose
// end shows as the list changing).
inline bool SetAccess(const std::filesystem::path& path, const std::wstring& sddl,
                      const wchar_t* unixMode) {
    const std::wstring before = AccessOf(path);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
    if (AccessOf(path) != before) {
        return true;
    }
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    char* name = unixName != nullptr ? unixName(path.c_str()) : nullptr;
    if (name == nullptr) {
        return false;
    }
    SimProcess::Run({L"/bin/chmod", unixMode, zivive::win32::Widen(name)});
    ::HeapFree(::GetProcessHeap(), 0, name);
    return SimProcess::WaitFor([&] { return AccessOf(path) != before; }, std::chrono::seconds(5));
}

// Wine's Z:\dev\full, a device that is always full ("(error 112)", the
// disk is full), when it opens for writing; empty when not (not under Wine).
inline std::string FullDevice() {
    const std::string full = "Z:\\dev\\full";
    const HANDLE probe = ::CreateFileW(zivive::win32::Widen(full).c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return {};
    }
    ::CloseHandle(probe);
    return full;
}

} // namespace zivive::test
