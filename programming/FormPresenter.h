#pragma once

// The window's logic, once for every shell: the operator chooser fills the
// three values, a change of the inputs clears a finished run's result, the
// port chooser gives the number the run opens, and errors wait their turn for
// the one error box. A shell's handlers forward to it; the shell draws what it
// is told and supplies the system calls (the SerialLink, the boxes' text).

#include "Guarded.h"
#include "OperatorTable.h"
#include "ProgrammingRun.h"
#include "SerialLink.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zivive {

// The messages for the one error box: at most one is on screen, a message
// equal to the one shown or to one waiting is dropped, a different one waits
// until the box is closed, oldest first.
class ErrorQueue {
  public:
    // True when no box is up: `message` is then the one to show (Current).
    bool Add(std::string_view message);
    // The box shown was closed: the next message to show, if any, becomes Current.
    std::optional<std::string> Closed();

    bool Showing() const { return Current_.has_value(); }
    const std::string& Current() const { return *Current_; }
    const std::deque<std::string>& Pending() const { return Pending_; }

  private:
    std::optional<std::string> Current_;
    std::deque<std::string> Pending_;
};

// A control's place in its parent's client area, in pixels.
struct Place {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;

    bool operator==(const Place&) const = default;
};

// Distances from the four edges of a parent.
struct Anchors {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};

// Where the panel and its progress bar go in a client area `width` x
// `height`: the panel keeps to the bottom edge over the full width at its
// designed height; the bar keeps its distances `bar` from the panel's four
// edges, never narrower or lower than nothing.
struct PanelPlaces {
    Place Panel;
    Place Bar;
};
PanelPlaces PlacePanel(int width, int height, int panelHeight, const Anchors& bar);

// What the presenter needs of a window.
class FormView {
  public:
    virtual ~FormView() = default;

    // The text of a value box as bytes in the device's code page:
    // 1 = APN server, 2 = user name, 3 = password. Throws when it holds a
    // character that cannot be sent.
    virtual std::string SettingValue(int step) const = 0;
    // Draws the run's state: the status line in its colour (StatusCaption,
    // StatusColourOf), the reason (StatusReason), the bar, Update, and the
    // inputs, locked while the run holds the port.
    virtual void Show(const RunState& state) = 0;
    // Puts the values of a picked operator (code page bytes: server, user
    // name, password) in the boxes. The program's own filling, no edit by the
    // user: it does not come back as InputsChanged.
    virtual void SetValues(const std::array<std::string, 3>& values) = 0;
    // Shows one error box with `message` (UTF-8). The view calls
    // FormPresenter::ErrorClosed once the user closed it; a box that returns
    // only when closed may call it before returning.
    virtual void ShowErrorBox(std::string_view message) = 0;
};

class FormPresenter : private RunView {
  public:
    FormPresenter(OperatorTable operators, SerialLink& link, FormView& view);
    FormPresenter(const FormPresenter&) = delete;
    FormPresenter& operator=(const FormPresenter&) = delete;

    // The operator chooser's entries, in order.
    const OperatorTable& Operators() const { return Operators_; }
    // The user picked operator entry `itemIndex`: its values go to the boxes,
    // and a finished run's result goes. An index that matches no row does nothing.
    void PickOperator(int itemIndex);
    // The user changed the port, the operator or a value: a finished run's
    // result no longer belongs to what is shown. Nothing happens during a run.
    void InputsChanged();
    // "Com<number>" is chosen. The same number does nothing; another while a
    // run holds the port closes its line and opens the new one. A number out
    // of range is refused when Update is pressed.
    void ChoosePort(int number);
    // The user picked "Com<number>" in the chooser: chosen, and an input changed.
    void PortPicked(int number);
    int Port() const { return Port_; }

    // Update pressed: a run starts on the chosen port.
    void Update();
    // Enter pressed in a value box or on the Update button (`autoRepeat`: a
    // held key's repeat). It presses Update when Update may be pressed: no
    // run holds the port and the state shows Update free; a repeat never
    // does, so a held-down Enter starts one run. True when it pressed
    // Update, whatever the run then made of it: a port out of range or one
    // that cannot be opened goes to the error box, as after a click on
    // Update. Every shell passes the key on to this, so that the rule is the
    // same in every window.
    bool EnterPressed(bool autoRepeat) noexcept;
    void Tick();
    void ReceivedData(std::uint16_t count);
    void DeviceGone(std::string_view message);
    // The window goes: a run that holds the port lets go of it.
    void Stop();

    // `message` (UTF-8) for the error box: shown now, or once the boxes before it are closed.
    void Report(std::string_view message) noexcept;
    // The error box was closed: the next message waiting, if any, is shown.
    void ErrorClosed() noexcept;
    const ErrorQueue& Errors() const { return Errors_; }

    // Runs `handler`; an error that leaves it goes to the error box.
    template <typename Handler> void Guarded(Handler&& handler) noexcept {
        zivive::Guarded(std::forward<Handler>(handler),
                        [this](std::string_view message) { Report(message); });
    }

    const RunState& State() const { return Run_.State(); }
    const ProgrammingRun& Run() const { return Run_; }

    // What the windows' tips say, the same in every shell.
    // The status line's tip, which is also what a screen reader says of it:
    // after a failed run, why it failed (StatusReason) and, on a line of its
    // own where there is any, the shell's advice for that failure on the
    // chosen entry (`advice`, given the entry and the failure: AdapterHint
    // with the ports present, which may cost the shell a look; asked only
    // after a failure); empty otherwise.
    using FailureAdvice = std::function<std::string(int entry, const FailureReason& failure)>;
    std::string StatusTip(const RunState& state, const FailureAdvice& advice = {}) const;

  private:
    // RunView, for the run.
    std::string SettingValue(int step) const override;
    void Show(const RunState& state) override;
    void ShowError(std::string_view message) override;

    OperatorTable Operators_;
    SerialLink& Link_;
    FormView& View_;
    ErrorQueue Errors_;
    int Port_ = 1;
    ProgrammingRun Run_;
};

} // namespace zivive
