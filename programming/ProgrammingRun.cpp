#include "ProgrammingRun.h"

#include "Commands.h"

namespace zivive {

void ProgrammingRun::Start() {
    link_.SetComNumber(static_cast<std::uint16_t>(view_.PortItemIndex() + 1));
    link_.SetOpen(true); // throws when the port cannot be opened: nothing below happens
    Stage_ = 0;
    view_.SetStatusColour(StatusColour::Green);
    view_.SetStatusCaption(StatusProgramming);
    view_.SetProgress(Stage_);
}

void ProgrammingRun::ReceivedData(std::uint16_t count) {
    for (std::uint16_t i = 0; i < count; ++i) {
        RxBuffer_.push_back(link_.GetChar());
    }
}

void ProgrammingRun::Tick() {
    if (!link_.IsOpen()) {
        view_.SetUpdateEnabled(true);
        return;
    }
    view_.SetUpdateEnabled(false);

    if (Stage_ == 0) {
        Stage_ = 1;
        Attempts_ = 0;
    } else if (IsAccepted(RxBuffer_, LastSent_)) {
        ++Stage_;
        Attempts_ = 0;
    }
    ++Attempts_;

    if (Attempts_ >= 3) {
        link_.SetOpen(false);
        view_.SetStatusColour(StatusColour::Red);
        view_.SetStatusCaption(StatusFailed);
    } else {
        RxBuffer_.clear();
        if (Stage_ >= FirstCommandStep && Stage_ <= LastCommandStep) {
            const std::string command = BuildCommand(Stage_, view_.SettingValue(Stage_));
            LastSent_.assign(command, 0, command.size() - 1); // an echo carries no CR
            link_.PutString(command);                         // a refusal leaves the tick here
        } else {
            link_.SetOpen(false);
            view_.SetStatusCaption(StatusUpdated);
        }
    }
    view_.SetProgress(Stage_);
}

void ProgrammingRun::DeviceGone(std::string_view message) {
    if (!link_.IsOpen()) {
        return;
    }
    link_.SetOpen(false);
    view_.SetStatusColour(StatusColour::Red);
    view_.SetStatusCaption(StatusFailed);
    view_.SetProgress(Stage_);
    view_.ShowError(message);
}

} // namespace zivive
