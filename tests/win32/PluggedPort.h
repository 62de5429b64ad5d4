#pragma once

// A COM port plugged in and pulled out under Wine, as a USB adapter comes and
// goes on Windows. Wine lists exactly the values of
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM as the ports present, and opens COMn
// through the link HKLM\Software\Wine\Ports maps it to
// (scripts/wine-env.sh maps COM17..COM32 and leaves them out of the list;
// the tests use COM17..COM22).
// Plugging in starts zivive-sim on the port's link and then adds the port's
// value; pulling out deletes the value and then stops the simulator, so
// that the port is gone from the list before its line goes.

#include "SimProcess.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zivive::test {

// The value Wine itself gives COMn.
inline std::wstring SerialCommValue(int com) {
    return L"\\Device\\Serial" + std::to_wstring(com - 1);
}

// Adds (`present`) or deletes the SERIALCOMM value of COM`com`; false when
// the registry refuses.
inline bool ListPort(int com, bool present) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                          REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const std::wstring name = SerialCommValue(com);
    const std::wstring data = L"COM" + std::to_wstring(com);
    const LSTATUS status =
        present ? ::RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(data.c_str()),
                                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)))
                : ::RegDeleteValueW(key, name.c_str());
    ::RegCloseKey(key);
    return status == ERROR_SUCCESS || (!present && status == ERROR_FILE_NOT_FOUND);
}

class PluggedPort {
  public:
    // The ports the tests plug in and pull out.
    static constexpr int First = 17;
    static constexpr int Last = 22;

    // Plugs in COM`com` with a simulated unit behind it (`simArgs`: its
    // options); with `listed` false the port's line is there but the port is
    // not listed yet (List does that).
    PluggedPort(int com, std::vector<std::wstring> simArgs = {}, bool listed = true)
        : Com_(com), Sim_(std::make_unique<SimProcess>(com, std::move(simArgs))) {
        if (listed) {
            List();
        }
    }
    // Lists the port among those present.
    void List() { Listed_ = ListPort(Com_, true); }
    ~PluggedPort() { Unplug(); }
    PluggedPort(const PluggedPort&) = delete;
    PluggedPort& operator=(const PluggedPort&) = delete;

    bool Listed() const { return Listed_; }
    int Com() const { return Com_; }
    std::string Name() const { return "COM" + std::to_string(Com_); }
    // The simulated unit; valid until Unplug.
    SimProcess& Sim() { return *Sim_; }
    // What the unit read, as far as it read; kept once it is unplugged.
    std::string Capture() const { return Sim_ ? Sim_->Capture() : Capture_; }

    // Pulls the port out: gone from the list, then its line.
    void Unplug() {
        if (!Sim_) {
            return;
        }
        ListPort(Com_, false);
        Sim_->Stop();
        Capture_ = Sim_->Capture();
        Sim_.reset();
    }

    // Takes every test port out of the list, as a test begins: one that a
    // test that died left listed is not present.
    static void UnplugAll() {
        for (int com = First; com <= Last; ++com) {
            ListPort(com, false);
        }
    }

  private:
    int Com_;
    std::unique_ptr<SimProcess> Sim_;
    std::string Capture_;
    bool Listed_ = false;
};

} // namespace zivive::test
