#pragma once

// For the Windows tests: COM ports that Windows lists while a test runs.

#include <windows.h>

#include <string>
#include <vector>

namespace zivive::test {

// COM ports Windows lists while this lives, as their drivers list them when
// an adapter comes: values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (Wine
// lists exactly those). Removed again at the end.
class ListedPorts {
  public:
    explicit ListedPorts(const std::vector<int>& numbers) {
        for (const int number : numbers) {
            Add(number);
        }
    }
    ~ListedPorts() {
        for (const std::wstring& name : Names_) {
            ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, Key, name.c_str());
        }
    }
    ListedPorts(const ListedPorts&) = delete;
    ListedPorts& operator=(const ListedPorts&) = delete;

    void Add(int number) {
        const std::wstring name = L"\\Device\\ZiviveTest" + std::to_wstring(number);
        const std::wstring port = L"COM" + std::to_wstring(number);
        Ok_ = Ok_ && ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, Key, name.c_str(), REG_SZ, port.c_str(),
                                       static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t))) ==
                         ERROR_SUCCESS;
        Names_.push_back(name);
    }
    bool Ok() const { return Ok_; }

  private:
    static constexpr wchar_t Key[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
    std::vector<std::wstring> Names_;
    bool Ok_ = true;
};

} // namespace zivive::test
