// Zivive Programmer: stores the APN server, user name and password in a Zivive
// over a serial line.

#include "OperatorTable.h"
#include "Text.h"
#include "UserFiles.h"
#include "Zivive.h"

#include <windows.h>

#include <commctrl.h>

#include <exception>

namespace {

// Returns the process exit code: the value given to PostQuitMessage, or 1 when fetching a message
// fails.
int RunMessageLoop(HWND window) {
    MSG message;
    BOOL got;
    // GetMessageW has three outcomes: 0 for WM_QUIT, -1 for an error, anything else for a message.
    // Tested as a plain truth value, -1 would pass for a message and the loop would dispatch a
    // structure that was never filled.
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
        zivive::LoadedOperators operators =
            zivive::LoadOperatorsFrom(zivive::win32::ReadUserTable(zivive::win32::ConfigFolder()));
        zivive::PortMap ports =
            zivive::win32::LoadPortMap(zivive::win32::PortsConfFile(zivive::win32::ConfigFolder()));
        // Copied out now, because the map is moved into the port before the window is ready to
        // show errors.
        const std::string portErrors = ports.ErrorText();
        TForm1 Form1(std::move(operators.Rows));
        Form1.Create(instance);
        // Must follow Create: the port needs the window's handle, so it does not exist earlier.
        Form1.ComPort->SetPorts(std::move(ports));
        ::ShowWindow(Form1.Handle(), show);
        ::UpdateWindow(Form1.Handle());
        // A faulty operator table or port map does not stop the start; both errors wait until the
        // window is up.
        if (operators.Error) {
            Form1.ShowError(*operators.Error);
        }
        if (!portErrors.empty()) {
            Form1.ShowError(portErrors);
        }
        Form1.LookAtPorts();
        return RunMessageLoop(Form1.Handle());
    } catch (const std::exception& e) {
        ::MessageBoxW(nullptr, zivive::win32::Widen(e.what()).c_str(),
                      zivive::win32::ApplicationTitle, MB_OK | MB_ICONERROR);
        return 1;
    }
}
