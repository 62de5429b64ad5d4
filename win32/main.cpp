// Zivive Programmer: stores the APN server, user name and password in a Zivive
// over a serial line.

#include "OperatorTable.h"
#include "Text.h"
#include "Zivive.h"

#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <cstdlib>
#include <exception>
#include <filesystem>

namespace {

// FOLDERID_RoamingAppData, spelled out: taking it from the uuid library
// links in every identifier the system has.
constexpr GUID RoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};

// The folder of the user's own files: %APPDATA%\zivive-programmer, where
// APPDATA names the roaming application data folder; the system is asked for
// that folder when the variable is unset, empty or relative. Empty when
// neither tells it.
std::filesystem::path ConfigDir() {
    const wchar_t* appData = ::_wgetenv(L"APPDATA");
    std::filesystem::path base = appData != nullptr ? appData : L"";
    if (!base.is_absolute()) {
        base.clear();
        PWSTR folder = nullptr;
        if (SUCCEEDED(::SHGetKnownFolderPath(RoamingAppData, 0, nullptr, &folder))) {
            base = folder;
        }
        ::CoTaskMemFree(folder);
    }
    return base.empty() ? base : base / L"zivive-programmer";
}

int RunMessageLoop(HWND window) {
    MSG message;
    BOOL got;
    while ((got = ::GetMessageW(&message, nullptr, 0, 0)) != 0) {
        if (got == -1) {
            return 1;
        }
        // The dialog manager gives the window Tab and Shift+Tab among its controls.
        if (!::IsDialogMessageW(window, &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    return static_cast<int>(message.wParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    const INITCOMMONCONTROLSEX controls = {
        sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
    ::InitCommonControlsEx(&controls);
    try {
        zivive::LoadedOperators operators = zivive::LoadOperators(ConfigDir());
        TForm1 Form1(std::move(operators.Rows));
        Form1.Create(instance);
        ::ShowWindow(Form1.Handle(), show);
        ::UpdateWindow(Form1.Handle());
        if (operators.Error) {
            Form1.ShowError(*operators.Error);
        }
        return RunMessageLoop(Form1.Handle());
    } catch (const std::exception& e) {
        ::MessageBoxW(nullptr, zivive::win32::Widen(e.what()).c_str(),
                      zivive::win32::ApplicationTitle, MB_OK | MB_ICONERROR);
        return 1;
    }
}
