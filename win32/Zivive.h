#pragma once

// The main window: the three value boxes, the port and operator choosers, the
// Update button, the status line and the progress bar, over standard Win32
// controls. It owns the serial port and the 500 ms tick and routes their
// events to the programming run; every error that leaves a handler is shown in
// the error box, and the window goes on.

#include "ComPort.h"
#include "FormPresenter.h"
#include "OperatorTable.h"
#include "ProgrammingRun.h"
#include "Tick.h"

#include <windows.h>

#include <commctrl.h>

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zivive::win32 {

// Posted by the tick to the window.
inline constexpr UINT WM_TICK = WM_APP + 3;

inline constexpr wchar_t WindowClassName[] = L"TForm1";
inline constexpr wchar_t WindowCaption[] = L"Zivive Programmer V1.0";
// The application title, which captions the error box.
inline constexpr wchar_t ApplicationTitle[] = L"Riduzo";

} // namespace zivive::win32

class TForm1 final : public zivive::FormView {
  public:
    // `operators` fills the operator chooser.
    explicit TForm1(zivive::OperatorTable operators);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Creates the window with all its components, centred on the screen but
    // not shown yet. Throws std::runtime_error when the system refuses.
    void Create(HINSTANCE instance);
    HWND Handle() const { return Handle_; }
    // Shows `message` (UTF-8) in the error box; one box at a time, further
    // messages wait for it. Never throws.
    void ShowError(std::string_view message) noexcept;
    // Looks at the ports Windows knows: a COM port above 16 seen for the
    // first time gets the lowest free entry, in the port map and in
    // ports.conf (see UserFiles.h). False when that had something new to
    // tell, which the error box shows.
    bool LookAtPorts() noexcept;
    // Shows what the chosen entry opens as the port chooser's tip.
    void ShowPortTip() noexcept;
    // Sets the tip of `control`, one of the panel's, to `text` (UTF-8).
    void SetTip(HWND control, std::string_view text);

    // The components, in the order of the window's description; the window owns them all.
    HWND APNServer = nullptr;
    HWND Label1 = nullptr;
    HWND APNUserName = nullptr;
    HWND Label2 = nullptr;
    HWND APNPassword = nullptr;
    HWND Label3 = nullptr;
    HWND Panel1 = nullptr;
    HWND UpdateBtn = nullptr;
    HWND PortCombo = nullptr;
    HWND OperatorCombo = nullptr;
    HWND Label4 = nullptr;
    HWND Label5 = nullptr;
    std::unique_ptr<zivive::win32::ComPort> ComPort;
    std::unique_ptr<zivive::win32::Tick> Timer1;
    HWND ProgressBar1 = nullptr;
    HWND StatusLab = nullptr;

    // What the presenter reads and has drawn.
    std::string SettingValue(int step) const override;
    void Show(const zivive::RunState& state) override;
    void SetValues(const std::array<std::string, 3>& values) override;
    void ShowErrorBox(std::string_view message) override;

  private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam,
                                       LPARAM lParam) noexcept;
    static LRESULT CALLBACK PanelProc(HWND panel, UINT message, WPARAM wParam,
                                      LPARAM lParam) noexcept;
    static LRESULT CALLBACK BoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR id, DWORD_PTR form) noexcept;
    static LRESULT CALLBACK EnterProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR id, DWORD_PTR form) noexcept;
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void Command(int id, int code);
    LRESULT StaticColour(HDC dc, HWND control);

    // Parts of the creation: the components from the description, their fonts,
    // picture and tip, and the entries of the two choosers.
    void TakeComponents();
    void SetUpLook();
    void FillChoosers();
    // The fonts, the button's picture, the icons and the places of all
    // components for the window's DPI; the layout is designed at 96 DPI.
    void ScaleToDpi();
    void PlaceComponents();
    // `designed` pixels at 96 DPI in pixels at the window's DPI.
    int Scale(int designed) const;

    // The handlers.
    void FormCreate();
    void UpdateBtnClick();
    void EnterPressed(bool autoRepeat);
    void OperatorComboChange();
    void InputsEdited();
    void ComPortTriggerAvail(WPARAM line);
    void ComPortDeviceLost(WPARAM line);
    void Timer1Timer();
    void FormResize(int width, int height);
    void FormDpiChanged(UINT dpi, const RECT& suggested);
    void FormActivate(bool active);
    void FormDestroy();
    // A device notice (WM_DEVICECHANGE's `event`), and the look at the
    // ports once a burst of them has settled.
    void DevicesChanged(WPARAM event) noexcept;
    void PortsSettled() noexcept;
    // Runs `handler` with the presenter; an error that leaves it goes to the error box.
    template <typename Handler> void Guarded(Handler&& handler) noexcept;

    // What looking at the ports had to tell, each told once.
    std::set<std::string> PortNotices_;
    // A look at the ports is due once the device notices have settled.
    bool PortsLookDue_ = false;

    void SetBoxText(HWND box, std::string_view codePageBytes);
    // Enables or disables `control`, keeping the keyboard focus from getting lost with it.
    void Enable(HWND control, bool enabled);

    HWND Handle_ = nullptr;
    HINSTANCE Instance_ = nullptr;
    // The operator table, until the presenter takes it.
    zivive::OperatorTable Operators;
    HFONT WindowFont_ = nullptr;
    HFONT StatusFont_ = nullptr;
    HIMAGELIST Glyphs_ = nullptr;
    HICON BigIcon_ = nullptr;
    HICON SmallIcon_ = nullptr;
    // The DPI the window is laid out for.
    UINT Dpi_ = USER_DEFAULT_SCREEN_DPI;
    HWND StatusTip_ = nullptr;
    // The ports Windows knew when they were last looked at.
    std::vector<zivive::PresentPort> Present_;
    // What the status line's colour stands for; each paint draws it on the dialog colour.
    zivive::StatusColour StatusColour_ = zivive::StatusColour::WindowText;
    // True while the program itself sets a box's text: that is no edit by the user.
    bool Filling_ = false;
    // The control that had the focus when it was disabled, or when the window was left.
    HWND LostFocus_ = nullptr;
    // The form's logic (the run, the port number, the errors' queue); it
    // needs the port, which needs the window's handle, so it is made with the window.
    std::optional<zivive::FormPresenter> Presenter_;
};
