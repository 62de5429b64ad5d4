#include "Zivive.h"

#include "PortNumber.h"
#include "Text.h"
#include "UserFiles.h"
#include "Wipe.h"
#include "resource.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

using zivive::win32::Narrow;
using zivive::win32::Widen;

namespace {

constexpr wchar_t PanelClassName[] = L"TPanel";

// The client area as designed.
constexpr int ClientWidth = 398;
constexpr int ClientHeight = 293;
constexpr DWORD WindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// Panel1's height, and ProgressBar1's distances from the panel's edges.
constexpr int PanelHeight = 85;
constexpr zivive::Anchors BarAnchors = {8, 64, 13, 4};
constexpr int StatusWidth = 48;

constexpr COLORREF Green = RGB(0x00, 0x80, 0x00);
constexpr COLORREF Red = RGB(0xFF, 0x00, 0x00);

constexpr DWORD Child = WS_CHILD | WS_VISIBLE;
constexpr DWORD Box = Child | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD Label = Child | SS_LEFTNOWORDWRAP | SS_NOPREFIX;
constexpr DWORD Chooser = Child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
// A chooser's height counts its dropped-down list: eight entries of 13 pixels.
constexpr int ChooserHeight = 21 + 8 * 13 + 2;

// One component of the window's description.
struct Design {
    HWND TForm1::*Member;
    int Id;
    const wchar_t* Class;
    const wchar_t* Caption;
    DWORD Style;
    DWORD ExStyle;
    bool OnPanel;
    RECT Place; // left, top, width, height
};

// In creation order, which is also the tab order.
const std::array<Design, 14> Components = {{
    {&TForm1::APNServer,
     IDC_APNSERVER,
     WC_EDITW,
     L"",
     Box,
     WS_EX_CLIENTEDGE,
     false,
     {112, 24, 265, 21}},
    {&TForm1::Label1, IDC_LABEL1, WC_STATICW, L"APN Server:", Label, 0, false, {16, 32, 59, 13}},
    {&TForm1::APNUserName,
     IDC_APNUSERNAME,
     WC_EDITW,
     L"",
     Box,
     WS_EX_CLIENTEDGE,
     false,
     {112, 56, 265, 21}},
    {&TForm1::Label2, IDC_LABEL2, WC_STATICW, L"APN User Name:", Label, 0, false, {16, 64, 81, 13}},
    {&TForm1::APNPassword,
     IDC_APNPASSWORD,
     WC_EDITW,
     L"",
     Box | ES_PASSWORD,
     WS_EX_CLIENTEDGE,
     false,
     {112, 88, 265, 21}},
    {&TForm1::Label3, IDC_LABEL3, WC_STATICW, L"APN Password:", Label, 0, false, {16, 96, 74, 13}},
    {&TForm1::Panel1,
     IDC_PANEL1,
     PanelClassName,
     L"",
     Child | WS_CLIPCHILDREN,
     WS_EX_CONTROLPARENT,
     false,
     {0, 208, 398, PanelHeight}},
    {&TForm1::UpdateBtn,
     IDC_UPDATEBTN,
     WC_BUTTONW,
     L"Update Zivive",
     Child | WS_TABSTOP | BS_PUSHBUTTON,
     0,
     true,
     {8, 8, 97, 49}},
    {&TForm1::PortCombo,
     IDC_PORTCOMBO,
     WC_COMBOBOXW,
     L"",
     Chooser,
     0,
     true,
     {160, 8, 73, ChooserHeight}},
    {&TForm1::OperatorCombo,
     IDC_OPERATORCOMBO,
     WC_COMBOBOXW,
     L"",
     Chooser,
     0,
     true,
     {160, 32, 225, ChooserHeight}},
    {&TForm1::Label4, IDC_LABEL4, WC_STATICW, L"Com Port:", Label, 0, true, {112, 13, 46, 13}},
    {&TForm1::Label5, IDC_LABEL5, WC_STATICW, L"Operator:", Label, 0, true, {112, 37, 44, 13}},
    {&TForm1::ProgressBar1,
     IDC_PROGRESSBAR1,
     PROGRESS_CLASSW,
     L"",
     Child | PBS_SMOOTH,
     0,
     true,
     {BarAnchors.Left, BarAnchors.Top, 377, 17}},
    {&TForm1::StatusLab,
     IDC_STATUSLAB,
     WC_STATICW,
     L"Status:",
     Label | SS_NOTIFY,
     0,
     true,
     {240, 8, StatusWidth, 16}},
}};

std::wstring TextOf(HWND control) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// A label is as wide as its caption, never narrower than `designedWidth`: with
// a font other than the designed one a caption may need a few pixels more.
void FitToCaption(HWND label, int designedWidth) {
    const std::wstring caption = TextOf(label);
    HDC dc = ::GetDC(label);
    const HGDIOBJ old =
        ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(label, WM_GETFONT, 0, 0)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(label, dc);
    RECT place;
    ::GetWindowRect(label, &place);
    ::SetWindowPos(label, nullptr, 0, 0, std::max<int>(designedWidth, size.cx),
                   place.bottom - place.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HFONT MakeFont(int pixels, int weight) {
    HFONT font = ::CreateFontW(-pixels, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
    if (font == nullptr) {
        throw std::runtime_error("The window's font cannot be made.");
    }
    return font;
}

// The button's picture: one 32 x 16 bitmap, the normal image on the left and
// the disabled one on the right; the colour of its bottom-left pixel is clear.
// The list holds one image per button state: normal, hot, pressed, disabled,
// default and stylus-hot, all but the disabled one the normal image.
HIMAGELIST LoadGlyphs(HINSTANCE instance) {
    HBITMAP sheet = static_cast<HBITMAP>(::LoadImageW(instance, MAKEINTRESOURCEW(IDB_UPDATEBTN),
                                                      IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (sheet == nullptr) {
        throw std::runtime_error("The Update button's picture cannot be loaded.");
    }
    BITMAP info{};
    ::GetObjectW(sheet, sizeof info, &info);
    HDC dc = ::CreateCompatibleDC(nullptr);
    const HGDIOBJ old = ::SelectObject(dc, sheet);
    const COLORREF clear = ::GetPixel(dc, 0, info.bmHeight - 1);
    ::SelectObject(dc, old);
    ::DeleteDC(dc);

    const int side = info.bmHeight;
    HIMAGELIST glyphs = ::ImageList_Create(side, side, ILC_COLOR24 | ILC_MASK, 6, 0);
    ::ImageList_AddMasked(glyphs, sheet, clear);
    ::DeleteObject(sheet);
    ::ImageList_SetImageCount(glyphs, 6);
    ::ImageList_Copy(glyphs, 3, glyphs, 1, ILCF_MOVE);
    for (const int state : {1, 2, 4, 5}) {
        ::ImageList_Copy(glyphs, state, glyphs, 0, ILCF_MOVE);
    }
    return glyphs;
}

void RegisterClasses(HINSTANCE instance, WNDPROC windowProc, WNDPROC panelProc) {
    WNDCLASSEXW window{};
    window.cbSize = sizeof window;
    window.lpfnWndProc = windowProc;
    window.hInstance = instance;
    window.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    window.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window.lpszClassName = zivive::win32::WindowClassName;
    WNDCLASSEXW panel = window;
    panel.style = CS_HREDRAW | CS_VREDRAW;
    panel.lpfnWndProc = panelProc;
    panel.hIcon = nullptr;
    panel.lpszClassName = PanelClassName;
    for (const WNDCLASSEXW* type : {&window, &panel}) {
        if (::RegisterClassExW(type) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            throw std::runtime_error("The window class cannot be registered.");
        }
    }
}

// True when the clipboard holds no text or only characters of the code page.
bool ClipboardFits(HWND box) {
    if (!::OpenClipboard(box)) {
        return true;
    }
    bool fits = true;
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT); data != nullptr) {
        if (const auto* text = static_cast<const wchar_t*>(::GlobalLock(data)); text != nullptr) {
            const std::wstring_view view(text, ::wcsnlen(text, ::GlobalSize(data) / sizeof *text));
            fits = std::all_of(view.begin(), view.end(), zivive::win32::HasCodePageUnit);
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return fits;
}

// The error box for an error without a message, or when even the message
// cannot be made.
void ReportUnexpected(HWND window) noexcept {
    ::MessageBoxW(::IsWindow(window) ? window : nullptr, L"An unexpected error occurred.",
                  zivive::win32::ApplicationTitle, MB_OK | MB_ICONERROR);
}

} // namespace

TForm1::TForm1(zivive::OperatorTable operators) : Operators(std::move(operators)) {}

TForm1::~TForm1() {
    if (Handle_ != nullptr && ::IsWindow(Handle_)) {
        ::DestroyWindow(Handle_);
    }
    if (Glyphs_ != nullptr) {
        ::ImageList_Destroy(Glyphs_);
    }
    for (HFONT font : {WindowFont_, StatusFont_}) {
        if (font != nullptr) {
            ::DeleteObject(font);
        }
    }
}

void TForm1::Create(HINSTANCE instance) {
    Instance_ = instance;
    RegisterClasses(instance, WindowProc, PanelProc);
    RECT outer = {0, 0, ClientWidth, ClientHeight};
    ::AdjustWindowRectEx(&outer, WindowStyle, FALSE, 0);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    const int left = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    if (::CreateWindowExW(0, zivive::win32::WindowClassName, zivive::win32::WindowCaption,
                          WindowStyle, left, top, width, height, nullptr, nullptr, instance,
                          this) == nullptr) {
        throw std::runtime_error("The main window cannot be created.");
    }
    TakeComponents();
    SetUpLook();
    ComPort = std::make_unique<zivive::win32::ComPort>(Handle_);
    Presenter_.emplace(std::move(Operators), *ComPort, *this);
    FillChoosers();
    Timer1 = std::make_unique<zivive::win32::Tick>(Handle_, zivive::win32::WM_TICK, zivive::TickMs);
    FormCreate();
}

void TForm1::TakeComponents() {
    for (const Design& part : Components) {
        HWND parent = part.OnPanel ? Panel1 : Handle_;
        HWND control = ::CreateWindowExW(
            part.ExStyle, part.Class, part.Caption, part.Style, part.Place.left, part.Place.top,
            part.Place.right, part.Place.bottom, parent,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(part.Id)), Instance_, nullptr);
        if (control == nullptr) {
            throw std::runtime_error("The window's controls cannot be created.");
        }
        this->*part.Member = control;
    }
    for (HWND box : {APNServer, APNUserName, APNPassword}) {
        ::SetWindowSubclass(box, BoxProc, 0, reinterpret_cast<DWORD_PTR>(this));
    }
}

void TForm1::SetUpLook() {
    WindowFont_ = MakeFont(11, FW_NORMAL);
    StatusFont_ = MakeFont(13, FW_BOLD);
    for (const Design& part : Components) {
        HWND control = this->*part.Member;
        ::SendMessageW(control, WM_SETFONT,
                       reinterpret_cast<WPARAM>(control == StatusLab ? StatusFont_ : WindowFont_),
                       FALSE);
        if (part.Style == Label || control == StatusLab) {
            FitToCaption(control, part.Place.right);
        }
    }
    Glyphs_ = LoadGlyphs(Instance_);
    BUTTON_IMAGELIST picture = {Glyphs_, {0, 4, 0, 0}, BUTTON_IMAGELIST_ALIGN_TOP};
    ::SendMessageW(UpdateBtn, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&picture));
    ::SendMessageW(ProgressBar1, PBM_SETRANGE32, 0, 4);

    // Why the latest run failed shows as the status line's tip.
    StatusTip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX,
                                   0, 0, 0, 0, Handle_, nullptr, Instance_, nullptr);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = Panel1;
    tool.uId = reinterpret_cast<UINT_PTR>(StatusLab);
    tool.lpszText = const_cast<wchar_t*>(L"");
    ::SendMessageW(StatusTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(StatusTip_, TTM_SETMAXTIPWIDTH, 0, 320);
}

void TForm1::FillChoosers() {
    for (int number = 1; number <= zivive::PortCount; ++number) {
        const std::wstring entry = L"Com" + std::to_wstring(number);
        ::SendMessageW(PortCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
    }
    for (const zivive::OperatorPreset& row : Presenter_->Operators()) {
        const std::wstring caption = zivive::win32::FromCodePage(row.Caption);
        ::SendMessageW(OperatorCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(caption.c_str()));
    }
    for (HWND chooser : {PortCombo, OperatorCombo}) {
        ::SendMessageW(chooser, CB_SETITEMHEIGHT, 0, 13);
        ::SendMessageW(chooser, CB_SETMINVISIBLE, 8, 0);
    }
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wParam,
                                    LPARAM lParam) noexcept {
    if (message == WM_NCCREATE) {
        auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        form->Handle_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr) {
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    try {
        return form->Dispatch(message, wParam, lParam);
    } catch (...) {
        // The handlers catch their own errors; this is the last stop before the system.
        ReportUnexpected(window);
        return 0;
    }
}

LRESULT TForm1::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        Command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_CTLCOLORSTATIC:
        return StaticColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case zivive::win32::WM_PORT_RECEIVED:
        ComPortTriggerAvail(wParam);
        return 0;
    case zivive::win32::WM_PORT_GONE:
        ComPortDeviceLost(wParam);
        return 0;
    case zivive::win32::WM_TICK:
        Timer1Timer();
        return 0;
    case WM_SIZE:
        FormResize(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_ACTIVATE:
        FormActivate(LOWORD(wParam) != WA_INACTIVE);
        return 0;
    case WM_DESTROY:
        FormDestroy();
        return 0;
    case WM_NCDESTROY:
        ::SetWindowLongPtrW(Handle_, GWLP_USERDATA, 0);
        break;
    }
    return ::DefWindowProcW(Handle_, message, wParam, lParam);
}

void TForm1::Command(int id, int code) {
    if (id == IDC_UPDATEBTN && code == BN_CLICKED) {
        UpdateBtnClick();
    } else if (id == IDC_OPERATORCOMBO && code == CBN_SELCHANGE) {
        OperatorComboChange();
    } else if (id == IDC_PORTCOMBO && code == CBN_DROPDOWN) {
        // Each time the list opens the ports are looked at again; it closes
        // for a message about them.
        if (!LookAtPorts()) {
            ::SendMessageW(PortCombo, CB_SHOWDROPDOWN, FALSE, 0);
        }
    } else if (id == IDC_PORTCOMBO && code == CBN_SELCHANGE) {
        Guarded([this] {
            Presenter_->PortPicked(static_cast<int>(::SendMessageW(PortCombo, CB_GETCURSEL, 0, 0)) +
                                   1);
        });
    } else if ((id == IDC_APNSERVER || id == IDC_APNUSERNAME || id == IDC_APNPASSWORD) &&
               code == EN_CHANGE && !Filling_) {
        // Any change the program did not make itself is the user's, whether
        // typed, pasted or set by an assistive tool.
        InputsEdited();
    }
}

LRESULT TForm1::StaticColour(HDC dc, HWND control) {
    if (control != StatusLab) {
        return ::DefWindowProcW(Handle_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                reinterpret_cast<LPARAM>(control));
    }
    ::SetTextColor(dc,
                   StatusColour_ == CLR_DEFAULT ? ::GetSysColor(COLOR_WINDOWTEXT) : StatusColour_);
    ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
}

// The panel: a lowered edge around its client area. What its children tell
// their parent (commands, colour requests) is meant for the window.
LRESULT CALLBACK TForm1::PanelProc(HWND panel, UINT message, WPARAM wParam,
                                   LPARAM lParam) noexcept {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(panel, &paint);
        RECT edge;
        ::GetClientRect(panel, &edge);
        ::DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
        ::EndPaint(panel, &paint);
        return 0;
    }
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
        return ::SendMessageW(::GetParent(panel), message, wParam, lParam);
    }
    return ::DefWindowProcW(panel, message, wParam, lParam);
}

// The value boxes let in only characters that the device's code page has a
// byte for, whether typed or pasted, so that what is sent is exactly what is
// shown. A paste that would bring in any other character is refused whole: a
// pasted password must not lose a character without the user seeing it.
// Control characters pass: they are the box's editing keys.
LRESULT CALLBACK TForm1::BoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                 DWORD_PTR) noexcept {
    const bool typed = message == WM_CHAR || message == WM_IME_CHAR;
    if (typed && wParam >= 0x20 && !zivive::win32::HasCodePageUnit(static_cast<wchar_t>(wParam))) {
        ::MessageBeep(MB_OK);
        return 0;
    }
    if (message == WM_PASTE && !ClipboardFits(box)) {
        ::MessageBeep(MB_OK);
        return 0;
    }
    if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(box, BoxProc, id);
    }
    return ::DefSubclassProc(box, message, wParam, lParam);
}

template <typename Handler> void TForm1::Guarded(Handler&& handler) noexcept {
    // Events that come before the presenter is made, or after it went, have nothing to do.
    if (Presenter_) {
        Presenter_->Guarded(std::forward<Handler>(handler));
    }
}

void TForm1::ShowError(std::string_view message) noexcept {
    if (Presenter_) {
        Presenter_->Report(message);
    } else {
        ReportUnexpected(Handle_);
    }
}

bool TForm1::LookAtPorts() noexcept {
    bool told = false;
    try {
        if (!ComPort) {
            return true;
        }
        const zivive::win32::GivenPorts given =
            zivive::win32::GiveNewPorts(ComPort->Ports(), zivive::win32::KnownPresentPorts());
        for (const std::string& message : given.Messages) {
            if (PortNotices_.insert(message).second) {
                ShowError(message);
                told = true;
            }
        }
    } catch (...) {
        ReportUnexpected(Handle_);
    }
    return !told;
}

void TForm1::ShowErrorBox(std::string_view message) {
    try {
        const std::wstring text = Widen(message);
        HWND owner = ::IsWindow(Handle_) ? Handle_ : nullptr;
        ::MessageBoxW(owner, text.c_str(), zivive::win32::ApplicationTitle, MB_OK | MB_ICONERROR);
    } catch (...) {
        ReportUnexpected(Handle_);
    }
    // The box returns once closed: the next message waiting comes up.
    if (Presenter_) {
        Presenter_->ErrorClosed();
    }
}

void TForm1::FormCreate() {
    ::SendMessageW(PortCombo, CB_SETCURSEL, 0, 0);
    ::SendMessageW(OperatorCombo, CB_SETCURSEL, 0, 0);
}

void TForm1::UpdateBtnClick() {
    Guarded([this] { Presenter_->Update(); });
}

void TForm1::OperatorComboChange() {
    Guarded([this] {
        Presenter_->PickOperator(
            static_cast<int>(::SendMessageW(OperatorCombo, CB_GETCURSEL, 0, 0)));
    });
}

void TForm1::InputsEdited() {
    Guarded([this] { Presenter_->InputsChanged(); });
}

void TForm1::ComPortTriggerAvail(WPARAM line) {
    Guarded([this, line] {
        if (ComPort && ComPort->IsCurrentLine(line)) {
            Presenter_->ReceivedData(ComPort->BytesWaiting());
        }
    });
}

void TForm1::ComPortDeviceLost(WPARAM line) {
    Guarded([this, line] {
        if (ComPort && ComPort->IsCurrentLine(line)) {
            Presenter_->DeviceGone(ComPort->GoneMessage());
        }
    });
}

void TForm1::Timer1Timer() {
    // Ticks that queued up while the window was busy count once, as a
    // system timer's would.
    MSG queued;
    while (::PeekMessageW(&queued, Handle_, zivive::win32::WM_TICK, zivive::win32::WM_TICK,
                          PM_REMOVE)) {
    }
    Guarded([this] { Presenter_->Tick(); });
}

void TForm1::FormResize(int width, int height) {
    if (Panel1 == nullptr) {
        return;
    }
    // Panel1 keeps to the bottom edge over the full width; ProgressBar1 keeps its
    // distances from all four edges of the panel.
    const zivive::PanelPlaces places = zivive::PlacePanel(width, height, PanelHeight, BarAnchors);
    for (const auto& [control, place] :
         {std::pair(Panel1, places.Panel), std::pair(ProgressBar1, places.Bar)}) {
        ::MoveWindow(control, place.Left, place.Top, place.Width, place.Height, TRUE);
    }
}

void TForm1::FormActivate(bool active) {
    // The keyboard focus leaves with the window and comes back to the same control.
    if (!active) {
        LostFocus_ = ::GetFocus();
        return;
    }
    HWND target = LostFocus_ != nullptr && ::IsWindowEnabled(LostFocus_) ? LostFocus_ : APNServer;
    if (target != nullptr) {
        ::SetFocus(target);
    }
}

void TForm1::FormDestroy() {
    // The tick stops first, then the run lets go of the port, which closes.
    Timer1.reset();
    Guarded([this] { Presenter_->Stop(); });
    // The presenter and the port stay until the form goes: an error box still
    // open from a handler below returns into them.
    if (ComPort) {
        ComPort->Close();
    }
    ::PostQuitMessage(0);
}

void TForm1::SetBoxText(HWND box, std::string_view codePageBytes) {
    // The text may be the password: the box keeps its own copy, this one is wiped.
    std::wstring text = zivive::win32::FromCodePage(codePageBytes);
    Filling_ = true;
    ::SetWindowTextW(box, text.c_str());
    Filling_ = false;
    zivive::win32::Wipe(text);
}

void TForm1::Enable(HWND control, bool enabled) {
    if (!enabled && ::GetFocus() == control) {
        LostFocus_ = control;
    }
    ::EnableWindow(control, enabled);
    if (enabled && control == LostFocus_ && ::GetFocus() == nullptr &&
        ::GetActiveWindow() == Handle_) {
        ::SetFocus(control);
        LostFocus_ = nullptr;
    }
}

std::string TForm1::SettingValue(int step) const {
    const HWND boxes[] = {APNServer, APNUserName, APNPassword};
    const HWND labels[] = {Label1, Label2, Label3};
    if (step < 1 || step > 3) {
        throw std::out_of_range("no value box for step " + std::to_string(step));
    }
    // The password passes through here: its UTF-16 form is wiped, not just freed.
    std::wstring text = TextOf(boxes[step - 1]);
    auto bytes = zivive::win32::ToCodePage(text);
    zivive::win32::Wipe(text);
    if (!bytes) {
        throw std::runtime_error("The box \"" + Narrow(TextOf(labels[step - 1])) +
                                 "\" holds a character that cannot be sent.");
    }
    return std::move(*bytes);
}

void TForm1::Show(const zivive::RunState& state) {
    const std::wstring caption = Widen(zivive::StatusCaption(state.Phase));
    if (caption != TextOf(StatusLab)) {
        ::SetWindowTextW(StatusLab, caption.c_str());
        FitToCaption(StatusLab, StatusWidth);
    }
    COLORREF colour = CLR_DEFAULT;
    switch (zivive::StatusColourOf(state.Phase)) {
    case zivive::StatusColour::Green:
        colour = Green;
        break;
    case zivive::StatusColour::Red:
        colour = Red;
        break;
    case zivive::StatusColour::WindowText:
        break;
    }
    if (colour != StatusColour_) {
        StatusColour_ = colour;
        ::InvalidateRect(StatusLab, nullptr, TRUE);
    }
    ::SendMessageW(ProgressBar1, PBM_SETPOS, static_cast<WPARAM>(state.Progress), 0);
    Enable(UpdateBtn, state.UpdateEnabled);

    // Why the latest run failed shows as the status line's tip.
    std::wstring reason = Widen(zivive::StatusReason(state));
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = Panel1;
    tool.uId = reinterpret_cast<UINT_PTR>(StatusLab);
    tool.lpszText = reason.data();
    ::SendMessageW(StatusTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));

    for (HWND box : {APNServer, APNUserName, APNPassword}) {
        ::SendMessageW(box, EM_SETREADONLY, state.HoldsPort, 0);
    }
    Enable(PortCombo, !state.HoldsPort);
    Enable(OperatorCombo, !state.HoldsPort);
}

void TForm1::SetValues(const std::array<std::string, 3>& values) {
    SetBoxText(APNServer, values[0]);
    SetBoxText(APNUserName, values[1]);
    SetBoxText(APNPassword, values[2]);
}
