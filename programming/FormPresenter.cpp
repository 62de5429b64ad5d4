/*
 * Stands between a window's handlers and the programming run. Calls from the window mostly pass on
 * to Run_, and the run calls back through SettingValue, Show and ShowError, which lead to the view
 * or to the error queue. Errors_ lets one message through at a time, so the next one appears only
 * after ErrorClosed has been called.
 */
#include "FormPresenter.h"

#include "Wipe.h"

#include <algorithm>
#include <utility>

namespace zivive {

// The bar's place is relative to the panel, not the window. With distances of 10 left and right, a
// width of 300 gives a bar of 280, and a width of 15 gives 0 instead of -5.
PanelPlaces PlacePanel(int width, int height, int panelHeight, const Anchors& bar) {
    return {{0, height - panelHeight, width, panelHeight},
            {bar.Left, bar.Top, std::max(0, width - bar.Left - bar.Right),
             std::max(0, panelHeight - bar.Top - bar.Bottom)}};
}

// False covers both a dropped and a waiting message. With A on screen, adding B, A and B again
// leaves just one B waiting.
bool ErrorQueue::Add(std::string_view message) {
    if (Current_) {
        if (message != *Current_ &&
            std::find(Pending_.begin(), Pending_.end(), message) == Pending_.end()) {
            Pending_.emplace_back(message);
        }
        return false;
    }
    Current_.emplace(message);
    return true;
}

std::optional<std::string> ErrorQueue::Closed() {
    // Cleared even when nothing waits, so that the next Add finds no box up and returns true.
    Current_.reset();
    if (Pending_.empty()) {
        return std::nullopt;
    }
    Current_ = std::move(Pending_.front());
    Pending_.pop_front();
    return Current_;
}

namespace {

// A chooser's number as the link takes it; one out of range is refused when opened.
std::uint16_t LinkNumber(int number) {
    // Clamped before the cast, which would otherwise wrap 65537 round to port 1; it becomes 65535.
    return static_cast<std::uint16_t>(std::clamp(number, 0, 0xFFFF));
}

} // namespace

// Run_ is handed this object as its view. It is declared last, so the other members exist before
// it is built.
FormPresenter::FormPresenter(OperatorTable operators, SerialLink& link, FormView& view)
    : Operators_(std::move(operators)), Link_(link), View_(view), Run_(link, *this) {}

void FormPresenter::PickOperator(int itemIndex) {
    auto values = zivive::PickOperator(Operators_, itemIndex);
    if (!values) {
        return;
    }
    // The password's copy is wiped, not just freed.
    const WipeOnExit wipePassword((*values)[2]);
    View_.SetValues(*values);
    // The view does not report its own filling as an edit, so the run has to be told here.
    Run_.InputsChanged();
}

void FormPresenter::InputsChanged() {
    Run_.InputsChanged();
}

void FormPresenter::ChoosePort(int number) {
    if (number == Port_) {
        return;
    }
    Port_ = number;
    // With the line closed the number is just kept, and Update reads it later.
    if (Link_.IsOpen()) {
        Run_.MoveLine(LinkNumber(number));
    }
}

void FormPresenter::PortPicked(int number) {
    ChoosePort(number);
    InputsChanged();
}

void FormPresenter::Update() {
    Run_.Start(LinkNumber(Port_));
}

bool FormPresenter::EnterPressed(bool autoRepeat) noexcept {
    const RunState& state = Run_.State();
    if (autoRepeat || state.HoldsPort || !state.UpdateEnabled) {
        return false;
    }
    // Guarded catches what Update throws; an exception leaving this noexcept function would end
    // the program.
    Guarded([this] { Update(); });
    return true;
}

void FormPresenter::Tick() {
    Run_.Tick();
}

void FormPresenter::ReceivedData(std::uint16_t count) {
    Run_.ReceivedData(count);
}

void FormPresenter::DeviceGone(std::string_view message) {
    Run_.DeviceGone(message);
}

void FormPresenter::Stop() {
    Run_.Stop();
}

void FormPresenter::Report(std::string_view message) noexcept {
    try {
        if (Errors_.Add(message)) {
            View_.ShowErrorBox(Errors_.Current());
        }
    } catch (...) {
        // No box for it: the queue goes on with the next message.
        ErrorClosed();
    }
}

void FormPresenter::ErrorClosed() noexcept {
    try {
        // `next` is a copy, so its text stays valid if the box calls ErrorClosed before returning
        // and Current_ changes.
        if (auto next = Errors_.Closed()) {
            View_.ShowErrorBox(*next);
        }
    } catch (...) {
    }
}

std::string FormPresenter::StatusTip(const RunState& state, const FailureAdvice& advice) const {
    std::string tip = StatusReason(state);
    if (tip.empty() || !state.Failure || !advice) {
        return tip;
    }
    // Reached only with a reason, a failure and a callable `advice`; an empty answer adds no line
    // break.
    if (const std::string more = advice(Port_, *state.Failure); !more.empty()) {
        tip += '\n' + more;
    }
    return tip;
}

std::string FormPresenter::SettingValue(int step) const {
    return View_.SettingValue(step);
}

void FormPresenter::Show(const RunState& state) {
    View_.Show(state);
}

void FormPresenter::ShowError(std::string_view message) {
    Report(message);
}

} // namespace zivive
