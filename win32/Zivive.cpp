#include "Zivive.h"

#include "NewPorts.h"
#include "PortNumber.h"
#include "StatusColours.h"
#include "Text.h"
#include "UserFiles.h"
#include "Wipe.h"
#include "resource.h"

#include <dbt.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

using zivive::win32::Narrow;
using zivive::win32::Widen;

namespace {

constexpr wchar_t PanelClassName[] = L"TPanel";

// The layout below is designed at 96 DPI; the window scales every place,
// size and font to the DPI of the monitor it is on.
constexpr int DesignDpi = USER_DEFAULT_SCREEN_DPI;

// The client area as designed.
constexpr int ClientWidth = 398;
constexpr int ClientHeight = 293;
constexpr DWORD WindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// Panel1's height, and ProgressBar1's distances from the panel's edges.
constexpr int PanelHeight = 85;
constexpr zivive::Anchors BarAnchors = {8, 64, 13, 4};
constexpr int StatusWidth = 48;

constexpr DWORD Child = WS_CHILD | WS_VISIBLE;
constexpr DWORD Box = Child | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD Label = Child | SS_LEFTNOWORDWRAP | SS_NOPREFIX;
constexpr DWORD Chooser = Child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
// A chooser's height counts its dropped-down list: eight entries of 13 pixels.
constexpr int ChooserItemHeight = 13;
constexpr int ChooserClosedHeight = 21;
constexpr int ChooserHeight = ChooserClosedHeight + 8 * ChooserItemHeight + 2;
// The fonts' pixel heights, and the space kept between a label's caption and
// the control right of it.
constexpr int WindowFontHeight = 11;
constexpr int StatusFontHeight = 13;
constexpr int CaptionGap = 2;
// The status line keeps this far right of the port chooser.
constexpr int StatusGap = 7;
// A box or chooser that a long caption pushes right keeps at least this width.
constexpr int LeastWidth = 21;
constexpr int GlyphTopMargin = 4;
constexpr int TipWidth = 320;

// The one-shot timer that looks at the ports again once a burst of device
// notices (several for one adapter plugged in) has had time to settle.
constexpr UINT_PTR PortsSettleTimer = 1;
constexpr UINT PortsSettleMs = 250;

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

// The size of a label's caption in the label's font.
SIZE CaptionSize(HWND label) {
    const std::wstring caption = TextOf(label);
    HDC dc = ::GetDC(label);
    const HGDIOBJ old =
        ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(label, WM_GETFONT, 0, 0)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(label, dc);
    return size;
}

// A label is as large as its caption, never smaller than `least`: a font
// scaled to the DPI, or one other than the designed one, may need a few
// pixels more than the design scaled.
SIZE FittedSize(HWND label, SIZE least) {
    const SIZE caption = CaptionSize(label);
    return {std::max(least.cx, caption.cx), std::max(least.cy, caption.cy)};
}

// The per-monitor DPI functions of Windows 10 1607 and later, looked up when
// first needed: the exe also runs on older Windows, which lacks them.
struct DpiFunctions {
    UINT(WINAPI* ForWindow)(HWND) = nullptr;
    BOOL(WINAPI* AdjustRect)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
    int(WINAPI* Metrics)(int, UINT) = nullptr;
};

template <typename Function> void LookUp(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

const DpiFunctions& Dpi() {
    static const DpiFunctions functions = [] {
        DpiFunctions found;
        if (HMODULE user = ::GetModuleHandleW(L"user32.dll"); user != nullptr) {
            LookUp(user, "GetDpiForWindow", found.ForWindow);
            LookUp(user, "AdjustWindowRectExForDpi", found.AdjustRect);
            LookUp(user, "GetSystemMetricsForDpi", found.Metrics);
        }
        return found;
    }();
    return functions;
}

// The DPI of `window`, or of the screen when the window is not made yet or
// Windows cannot tell a window's own.
UINT DpiOf(HWND window) {
    if (window != nullptr && Dpi().ForWindow != nullptr) {
        if (const UINT dpi = Dpi().ForWindow(window); dpi != 0) {
            return dpi;
        }
    }
    HDC dc = ::GetDC(window);
    const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(window, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : DesignDpi;
}

int ScaleTo(UINT dpi, int designed) {
    return ::MulDiv(designed, static_cast<int>(dpi), DesignDpi);
}

// The window's outer size for the designed client area at `dpi`.
SIZE OuterSize(UINT dpi) {
    RECT outer = {0, 0, ScaleTo(dpi, ClientWidth), ScaleTo(dpi, ClientHeight)};
    if (Dpi().AdjustRect != nullptr) {
        Dpi().AdjustRect(&outer, WindowStyle, FALSE, 0, dpi);
    } else {
        ::AdjustWindowRectEx(&outer, WindowStyle, FALSE, 0);
    }
    return {outer.right - outer.left, outer.bottom - outer.top};
}

// A system size (SM_CXICON, ...) at `dpi`; Windows without per-monitor DPI
// has one DPI for all monitors, whose sizes GetSystemMetrics gives.
int MetricAt(int metric, UINT dpi) {
    return Dpi().Metrics != nullptr ? Dpi().Metrics(metric, dpi) : ::GetSystemMetrics(metric);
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
// default and stylus-hot, all but the disabled one the normal image. Each
// pixel becomes `factor` x `factor` pixels: a drawing this small stays sharp
// only when scaled by whole numbers.
HIMAGELIST LoadGlyphs(HINSTANCE instance, int factor) {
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
    if (factor > 1) {
        HDC screen = ::GetDC(nullptr);
        HBITMAP large =
            ::CreateCompatibleBitmap(screen, info.bmWidth * factor, info.bmHeight * factor);
        HDC to = ::CreateCompatibleDC(screen);
        ::ReleaseDC(nullptr, screen);
        const HGDIOBJ oldTo = ::SelectObject(to, large);
        ::SetStretchBltMode(to, COLORONCOLOR);
        ::StretchBlt(to, 0, 0, info.bmWidth * factor, info.bmHeight * factor, dc, 0, 0,
                     info.bmWidth, info.bmHeight, SRCCOPY);
        ::SelectObject(to, oldTo);
        ::DeleteDC(to);
        ::SelectObject(dc, old);
        ::DeleteObject(sheet);
        sheet = large;
    } else {
        ::SelectObject(dc, old);
    }
    ::DeleteDC(dc);

    const int side = info.bmHeight * std::max(factor, 1);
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
    // The class's icons are for the system's DPI; the window sets its own
    // for the DPI of its monitor.
    window.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_ZIVIVE),
                                                   IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    window.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_ZIVIVE),
                                                     IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                     ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    window.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window.lpszClassName = zivive::win32::WindowClassName;
    WNDCLASSEXW panel = window;
    panel.style = CS_HREDRAW | CS_VREDRAW;
    panel.lpfnWndProc = panelProc;
    panel.hIcon = nullptr;
    panel.hIconSm = nullptr;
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
    for (HICON icon : {BigIcon_, SmallIcon_}) {
        if (icon != nullptr) {
            ::DestroyIcon(icon);
        }
    }
}

int TForm1::Scale(int designed) const {
    return ScaleTo(Dpi_, designed);
}

void TForm1::Create(HINSTANCE instance) {
    Instance_ = instance;
    RegisterClasses(instance, WindowProc, PanelProc);
    // Sized for the screen's DPI, then for the window's own once it is on a
    // monitor: they differ when the main monitor's scaling changed since logon.
    Dpi_ = DpiOf(nullptr);
    SIZE outer = OuterSize(Dpi_);
    const auto centre = [&outer] {
        return POINT{(::GetSystemMetrics(SM_CXSCREEN) - outer.cx) / 2,
                     (::GetSystemMetrics(SM_CYSCREEN) - outer.cy) / 2};
    };
    POINT place = centre();
    if (::CreateWindowExW(0, zivive::win32::WindowClassName, zivive::win32::WindowCaption,
                          WindowStyle, place.x, place.y, outer.cx, outer.cy, nullptr, nullptr,
                          instance, this) == nullptr) {
        throw std::runtime_error("The main window cannot be created.");
    }
    if (const UINT dpi = DpiOf(Handle_); dpi != Dpi_) {
        Dpi_ = dpi;
        outer = OuterSize(Dpi_);
        place = centre();
        ::SetWindowPos(Handle_, nullptr, place.x, place.y, outer.cx, outer.cy,
                       SWP_NOZORDER | SWP_NOACTIVATE);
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
    for (HWND control : {APNServer, APNUserName, APNPassword, UpdateBtn}) {
        ::SetWindowSubclass(control, EnterProc, 0, reinterpret_cast<DWORD_PTR>(this));
    }
}

void TForm1::SetUpLook() {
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
    // What the chosen entry opens shows as the port chooser's tip.
    tool.uId = reinterpret_cast<UINT_PTR>(PortCombo);
    ::SendMessageW(StatusTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    ScaleToDpi();
}

void TForm1::ScaleToDpi() {
    // The fonts, the button's picture and the icons are made anew for the
    // DPI; the old ones go once nothing shows them any more.
    const HFONT oldFonts[] = {WindowFont_, StatusFont_};
    WindowFont_ = MakeFont(Scale(WindowFontHeight), FW_NORMAL);
    StatusFont_ = MakeFont(Scale(StatusFontHeight), FW_BOLD);
    for (const Design& part : Components) {
        HWND control = this->*part.Member;
        ::SendMessageW(control, WM_SETFONT,
                       reinterpret_cast<WPARAM>(control == StatusLab ? StatusFont_ : WindowFont_),
                       TRUE);
    }
    for (HFONT font : oldFonts) {
        if (font != nullptr) {
            ::DeleteObject(font);
        }
    }

    HIMAGELIST oldGlyphs = Glyphs_;
    Glyphs_ = LoadGlyphs(Instance_, static_cast<int>(Dpi_) / DesignDpi);
    BUTTON_IMAGELIST picture = {
        Glyphs_, {0, Scale(GlyphTopMargin), 0, 0}, BUTTON_IMAGELIST_ALIGN_TOP};
    ::SendMessageW(UpdateBtn, BCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(&picture));
    if (oldGlyphs != nullptr) {
        ::ImageList_Destroy(oldGlyphs);
    }

    for (auto [icon, kind, width, height] :
         {std::tuple(&BigIcon_, ICON_BIG, SM_CXICON, SM_CYICON),
          std::tuple(&SmallIcon_, ICON_SMALL, SM_CXSMICON, SM_CYSMICON)}) {
        HICON old = *icon;
        *icon = static_cast<HICON>(::LoadImageW(Instance_, MAKEINTRESOURCEW(IDI_ZIVIVE), IMAGE_ICON,
                                                MetricAt(width, Dpi_), MetricAt(height, Dpi_), 0));
        ::SendMessageW(Handle_, WM_SETICON, kind, reinterpret_cast<LPARAM>(*icon));
        if (old != nullptr) {
            ::DestroyIcon(old);
        }
    }

    ::SendMessageW(StatusTip_, TTM_SETMAXTIPWIDTH, 0, Scale(TipWidth));
    PlaceComponents();
}

void TForm1::PlaceComponents() {
    // Every component at its designed place scaled to the DPI, each label as
    // large as its caption needs; as in the description, a place is left,
    // top, width and height.
    std::array<RECT, Components.size()> places{};
    const auto placeOf = [&places](HWND TForm1::*member) -> RECT& {
        const auto part = std::find_if(Components.begin(), Components.end(),
                                       [member](const Design& d) { return d.Member == member; });
        return places[static_cast<std::size_t>(part - Components.begin())];
    };
    for (std::size_t i = 0; i < Components.size(); ++i) {
        const Design& part = Components[i];
        const RECT& designed = part.Place;
        RECT& place = places[i];
        place = {Scale(designed.left), Scale(designed.top), Scale(designed.right),
                 Scale(designed.bottom)};
        if (part.Style == Label || part.Member == &TForm1::StatusLab) {
            const SIZE size = FittedSize(this->*part.Member, {place.right, place.bottom});
            place.right = size.cx;
            place.bottom = size.cy;
        }
    }
    // A caption longer than its space pushes the controls right of it along,
    // the wide ones keeping their right edge: no label covers its control.
    struct Column {
        std::array<HWND TForm1::*, 3> Labels;
        std::array<HWND TForm1::*, 3> Controls;
    };
    const Column columns[] = {
        {{&TForm1::Label1, &TForm1::Label2, &TForm1::Label3},
         {&TForm1::APNServer, &TForm1::APNUserName, &TForm1::APNPassword}},
        {{&TForm1::Label4, &TForm1::Label5, nullptr},
         {&TForm1::PortCombo, &TForm1::OperatorCombo, nullptr}},
    };
    for (const Column& column : columns) {
        LONG push = 0;
        for (std::size_t row = 0; row < column.Labels.size() && column.Labels[row] != nullptr;
             ++row) {
            const RECT& label = placeOf(column.Labels[row]);
            push = std::max<LONG>(push, label.left + label.right + Scale(CaptionGap) -
                                            placeOf(column.Controls[row]).left);
        }
        for (HWND TForm1::*member : column.Controls) {
            if (member == nullptr) {
                continue;
            }
            RECT& place = placeOf(member);
            place.left += push;
            if (member != &TForm1::PortCombo) {
                place.right = std::max<LONG>(place.right - push, Scale(LeastWidth));
            }
        }
    }
    const RECT& port = placeOf(&TForm1::PortCombo);
    RECT& status = placeOf(&TForm1::StatusLab);
    status.left = std::max<LONG>(status.left, port.left + port.right + Scale(StatusGap));

    for (std::size_t i = 0; i < Components.size(); ++i) {
        const RECT& place = places[i];
        ::SetWindowPos(this->*Components[i].Member, nullptr, place.left, place.top, place.right,
                       place.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // A chooser's closed height follows from its font; it is brought to the
    // designed height scaled through the height of its selection field (a
    // second step when the system's edges around the field do not add up
    // the first time), and its list's entries are scaled too.
    for (HWND chooser : {PortCombo, OperatorCombo}) {
        for (int step = 0; step < 2; ++step) {
            RECT closed;
            ::GetWindowRect(chooser, &closed);
            const int miss = Scale(ChooserClosedHeight) - (closed.bottom - closed.top);
            if (miss == 0) {
                break;
            }
            const auto field =
                static_cast<int>(::SendMessageW(chooser, CB_GETITEMHEIGHT, WPARAM(-1), 0));
            ::SendMessageW(chooser, CB_SETITEMHEIGHT, WPARAM(-1), field + miss);
        }
        ::SendMessageW(chooser, CB_SETITEMHEIGHT, 0, Scale(ChooserItemHeight));
    }
    RECT client;
    ::GetClientRect(Handle_, &client);
    FormResize(client.right, client.bottom);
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
    case WM_DEVICECHANGE:
        DevicesChanged(wParam);
        return TRUE;
    case WM_TIMER:
        if (wParam == PortsSettleTimer) {
            PortsSettled();
            return 0;
        }
        break;
    case WM_SIZE:
        FormResize(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_DPICHANGED:
        FormDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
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
        ShowPortTip();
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
    // The status line is drawn on the dialog colour: its role's colour as the
    // core makes it read there, worked out at each paint so that it follows
    // a change of the system's colours (a high-contrast theme).
    const COLORREF background = ::GetSysColor(COLOR_BTNFACE);
    const std::optional<zivive::Rgb> shown = zivive::StatusTextColour(
        StatusColour_, {GetRValue(background), GetGValue(background), GetBValue(background)});
    ::SetTextColor(dc, shown ? RGB(shown->Red, shown->Green, shown->Blue)
                             : ::GetSysColor(COLOR_WINDOWTEXT));
    ::SetBkColor(dc, background);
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

// Enter in a value box or on the Update button is the presenter's to decide:
// the controls ask for the key, or the dialog manager would take it for the
// window's default button, which it has none of, or, on the focused button,
// press it again at each repeat of a held key. Enter with Shift or Ctrl held
// is no press, as in the Qt window. Space on the button is the button's own:
// it clicks once the key is let go, however long the key was held.
LRESULT CALLBACK TForm1::EnterProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR id, DWORD_PTR form) noexcept {
    switch (message) {
    case WM_GETDLGCODE:
        if (const auto* key = reinterpret_cast<const MSG*>(lParam);
            key != nullptr && key->message == WM_KEYDOWN && key->wParam == VK_RETURN) {
            return ::DefSubclassProc(control, message, wParam, lParam) | DLGC_WANTMESSAGE;
        }
        break;
    case WM_KEYDOWN:
        if (wParam == VK_RETURN) {
            if (::GetKeyState(VK_SHIFT) >= 0 && ::GetKeyState(VK_CONTROL) >= 0) {
                // A held key repeats its WM_KEYDOWN with the previous key state set.
                reinterpret_cast<TForm1*>(form)->EnterPressed((HIWORD(lParam) & KF_REPEAT) != 0);
            }
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == L'\r') {
            // Enter's character, taken above: a single-line box would only beep at it.
            return 0;
        }
        break;
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(control, EnterProc, id);
        break;
    }
    return ::DefSubclassProc(control, message, wParam, lParam);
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
        Present_ = zivive::win32::KnownPresentPorts();
        const zivive::GivenPorts given = zivive::win32::GiveNewPorts(ComPort->Ports(), Present_);
        // An entry given again opens another adapter than it did: the user is told.
        std::vector<std::string> messages = given.Changes;
        messages.insert(messages.end(), given.Messages.begin(), given.Messages.end());
        for (const std::string& message : messages) {
            if (PortNotices_.insert(message).second) {
                ShowError(message);
                told = true;
            }
        }
    } catch (...) {
        ReportUnexpected(Handle_);
    }
    ShowPortTip();
    return !told;
}

// Windows tells every top-level window when devices come and go: that the
// device tree changed, that a device (a COM port among them) arrived or
// went. The ports are looked at once the burst has settled, as when the
// list opens: the chooser's tips and the entries for new adapters are ready
// before the user opens it. The notice's lParam is not read: only its kind
// counts, and a look costs little.
void TForm1::DevicesChanged(WPARAM event) noexcept {
    if (event != DBT_DEVNODES_CHANGED && event != DBT_DEVICEARRIVAL &&
        event != DBT_DEVICEREMOVECOMPLETE) {
        return;
    }
    // The first notice of a burst starts the timer; those before it fires
    // add nothing, and one after it starts the next look.
    if (!PortsLookDue_ && ::SetTimer(Handle_, PortsSettleTimer, PortsSettleMs, nullptr) != 0) {
        PortsLookDue_ = true;
    }
}

void TForm1::PortsSettled() noexcept {
    ::KillTimer(Handle_, PortsSettleTimer);
    PortsLookDue_ = false;
    if (!LookAtPorts()) {
        ::SendMessageW(PortCombo, CB_SHOWDROPDOWN, FALSE, 0);
    }
}

void TForm1::SetTip(HWND control, std::string_view text) {
    std::wstring wide = Widen(text);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = Panel1;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = wide.data();
    ::SendMessageW(StatusTip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TForm1::ShowPortTip() noexcept {
    try {
        const int chosen = static_cast<int>(::SendMessageW(PortCombo, CB_GETCURSEL, 0, 0));
        if (!ComPort || StatusTip_ == nullptr || !zivive::IsPortNumber(chosen + 1)) {
            return;
        }
        SetTip(PortCombo, zivive::EntryToolTip(ComPort->Ports(), chosen + 1, Present_));
    } catch (...) {
        ReportUnexpected(Handle_);
    }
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

void TForm1::EnterPressed(bool autoRepeat) {
    Guarded([this, autoRepeat] { Presenter_->EnterPressed(autoRepeat); });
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
    const zivive::Anchors anchors = {Scale(BarAnchors.Left), Scale(BarAnchors.Top),
                                     Scale(BarAnchors.Right), Scale(BarAnchors.Bottom)};
    const zivive::PanelPlaces places =
        zivive::PlacePanel(width, height, Scale(PanelHeight), anchors);
    for (const auto& [control, place] :
         {std::pair(Panel1, places.Panel), std::pair(ProgressBar1, places.Bar)}) {
        ::MoveWindow(control, place.Left, place.Top, place.Width, place.Height, TRUE);
    }
}

void TForm1::FormDpiChanged(UINT dpi, const RECT& suggested) {
    // The window moved to a monitor of another DPI, or the monitor's scaling
    // changed: everything is drawn anew for the DPI, in the place Windows
    // suggests, which keeps the window's size in proportion.
    if (dpi == 0 || Panel1 == nullptr) {
        return;
    }
    Dpi_ = dpi;
    ScaleToDpi();
    ::SetWindowPos(Handle_, nullptr, suggested.left, suggested.top,
                   suggested.right - suggested.left, suggested.bottom - suggested.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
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
        const SIZE size = FittedSize(StatusLab, {Scale(StatusWidth), Scale(16)});
        ::SetWindowPos(StatusLab, nullptr, 0, 0, size.cx, size.cy,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (const zivive::StatusColour colour = zivive::StatusColourOf(state.Phase);
        colour != StatusColour_) {
        StatusColour_ = colour;
        ::InvalidateRect(StatusLab, nullptr, TRUE);
    }
    ::SendMessageW(ProgressBar1, PBM_SETPOS, static_cast<WPARAM>(state.Progress), 0);
    Enable(UpdateBtn, state.UpdateEnabled);

    // Why the latest run failed shows as the status line's tip.
    if (Presenter_) {
        SetTip(StatusLab, Presenter_->StatusTip(state));
    }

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
