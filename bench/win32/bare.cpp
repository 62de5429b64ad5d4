// The yardstick for the Windows shell's start-up: a Win32 window with the
// tool's controls where the tool has them (three edit boxes, five labels, a
// sunken panel with a button, a drop-down list of 16 entries and one of 7, a
// progress bar) and none of its logic: no font, picture or icon of its own, no
// files read, no ports looked at. Built the same way as the tool, with the
// same manifest.

#include <windows.h>

#include <commctrl.h>

#include <string>

namespace {

constexpr DWORD Child = WS_CHILD | WS_VISIBLE;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND Make(const wchar_t* kind, const wchar_t* caption, DWORD style, DWORD exStyle, HWND parent,
          int x, int y, int width, int height) {
    return CreateWindowExW(exStyle, kind, caption, style, x, y, width, height, parent, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = WindowProc;
    type.hInstance = instance;
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    type.lpszClassName = L"ZiviveBareWindow";
    RegisterClassExW(&type);

    RECT outer{0, 0, 398, 293};
    AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND window =
        Make(L"ZiviveBareWindow", L"Bare window", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, nullptr,
             CW_USEDEFAULT, CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top);
    const wchar_t* captions[] = {L"APN Server:", L"APN User Name:", L"APN Password:"};
    for (int i = 0; i < 3; ++i) {
        Make(WC_EDITW, L"", Child | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, window, 112,
             24 + 32 * i, 265, 21);
        Make(WC_STATICW, captions[i], Child, 0, window, 16, 32 + 32 * i, 81, 13);
    }
    HWND panel =
        Make(WC_STATICW, L"", Child | SS_SUNKEN, WS_EX_CONTROLPARENT, window, 0, 208, 398, 85);
    Make(WC_BUTTONW, L"Update Zivive", Child | WS_TABSTOP | BS_PUSHBUTTON, 0, panel, 8, 8, 97, 49);
    const DWORD chooser = Child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
    HWND ports = Make(WC_COMBOBOXW, L"", chooser, 0, panel, 160, 8, 73, 300);
    for (int n = 1; n <= 16; ++n) {
        SendMessageW(ports, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>((L"Com" + std::to_wstring(n)).c_str()));
    }
    SendMessageW(ports, CB_SETCURSEL, 0, 0);
    HWND operators = Make(WC_COMBOBOXW, L"", chooser, 0, panel, 160, 32, 225, 300);
    for (int n = 1; n <= 7; ++n) {
        SendMessageW(operators, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>((L"Operator " + std::to_wstring(n)).c_str()));
    }
    SendMessageW(operators, CB_SETCURSEL, 0, 0);
    Make(WC_STATICW, L"Com Port:", Child, 0, panel, 112, 13, 46, 13);
    Make(WC_STATICW, L"Operator:", Child, 0, panel, 112, 37, 44, 13);
    HWND bar = Make(PROGRESS_CLASSW, L"", Child | PBS_SMOOTH, 0, panel, 8, 64, 377, 17);
    SendMessageW(bar, PBM_SETRANGE32, 0, 4);

    ShowWindow(window, show);
    UpdateWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return 0;
}
