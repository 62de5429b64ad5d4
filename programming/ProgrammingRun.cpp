#include "ProgrammingRun.h"

#include "Commands.h"
#include "Wipe.h"

#include <algorithm>

namespace zivive {

std::string_view ValueName(int step) {
    switch (step) {
    case 1:
        return "APN server";
    case 2:
        return "APN user name";
    case 3:
        return "APN password";
    }
    return "value";
}

std::string_view KeptValues(int stage) {
    static constexpr std::string_view kept[] = {
        "It accepted no value.", "It accepted no value.", "It keeps the APN server it accepted.",
        "It keeps the APN server and user name it accepted.", "It keeps all three values."};
    return kept[std::clamp(stage, 0, 4)];
}

std::string Describe(const FailureReason& reason) {
    static constexpr std::string_view sends[] = {"not sent", "sent once", "sent twice"};
    const int step = std::clamp(reason.Step, 1, 3);
    const std::string what = std::string(ValueName(step)) + " (step " + std::to_string(step) +
                             " of 3, " + std::string(sends[std::clamp(reason.Sends, 0, 2)]) + ")";
    std::string said = "\"";
    said += ShowableDeviceText(reason.DeviceSaid);
    said += '"';
    std::string text;
    switch (reason.What) {
    case FailureReason::Kind::NoAnswer:
        text = "The device did not answer the " + what + ".";
        break;
    case FailureReason::Kind::Refused:
        text = "The device refused the " + what + ": " + said + ".";
        break;
    case FailureReason::Kind::OtherText:
        text = "The device did not answer the " + what + "; it sent only " +
               (reason.DeviceSaid.empty() ? std::string("text that is no answer") : said) + ".";
        break;
    case FailureReason::Kind::DeviceGone:
        text = "The device was lost at the " + what + ".";
        break;
    }
    return text + " " + std::string(KeptValues(step));
}

void ProgrammingRun::ShowIdle() {
    Stage_ = 0;
    view_.SetStatusColour(StatusColour::WindowText);
    view_.SetStatusCaption(StatusIdle);
    view_.SetStatusReason({});
    view_.SetProgress(Stage_);
}

void ProgrammingRun::Start() {
    const auto number = static_cast<std::uint16_t>(view_.PortItemIndex() + 1);
    const bool sameLine = link_.IsOpen() && number == LineNumber_;
    Failure_.reset();
    ShowIdle(); // no earlier result stays on screen, whatever happens next
    try {
        link_.SetComNumber(number);
        link_.SetOpen(true); // throws when the port cannot be opened: nothing below happens
    } catch (...) {
        if (!link_.IsOpen()) {
            view_.SetInputsLocked(false);
        }
        throw;
    }
    if (!sameLine) {
        // A line opened afresh owes nothing and has heard nothing.
        Answers_.Reset();
        Owed_.clear();
        LineNumber_ = number;
    }
    // Answers still owed to an earlier run on this line never count for this one.
    BeginStep();
    view_.SetInputsLocked(true);
    view_.SetStatusColour(StatusColour::Green);
    view_.SetStatusCaption(StatusProgramming);
    view_.SetProgress(Stage_);
}

void ProgrammingRun::ReceivedData(std::uint16_t count) {
    for (std::uint16_t i = 0; i < count; ++i) {
        const char byte = link_.GetChar();
        AppendWiping(RxBuffer_, byte);
        Answers_.Feed(byte);
    }
    Settle();
}

void ProgrammingRun::Settle() {
    while (auto code = Answers_.Next()) {
        if (Owed_.empty()) {
            continue; // no send of ours is waiting for it
        }
        const std::uint64_t send = Owed_.front();
        Owed_.pop_front();
        if (send < StepFirstSend_) {
            continue; // the answer to an earlier step's send: used up
        }
        if (code->Ok) {
            StepAccepted_ = true;
        } else {
            StepRefusal_ = std::move(code->Line);
        }
    }
}

void ProgrammingRun::Tick() {
    if (!link_.IsOpen()) {
        view_.SetUpdateEnabled(true);
        return;
    }
    view_.SetUpdateEnabled(false);
    Answers_.TakeTrailingOk();
    Settle();

    if (Stage_ == 0) {
        if (Owed_.empty()) {
            Answers_.Reset(); // what came before the first send is thrown away
        }
        Stage_ = 1;
        Attempts_ = 0;
        BeginStep();
    } else if (StepAccepted_) {
        ++Stage_;
        Attempts_ = 0;
        BeginStep();
    }
    ++Attempts_;

    if (Attempts_ >= 3) {
        if (StepRefusal_) {
            Fail(FailureReason::Kind::Refused, *StepRefusal_);
        } else if (std::string other = Answers_.OtherText(); !other.empty()) {
            // What came after the password may be a damaged echo of it: not repeated.
            WipeOnExit wipe(other);
            Fail(FailureReason::Kind::OtherText, Stage_ == LastCommandStep ? std::string() : other);
        } else {
            Fail(FailureReason::Kind::NoAnswer, {});
        }
    } else {
        Wipe(RxBuffer_);
        if (Stage_ >= FirstCommandStep && Stage_ <= LastCommandStep) {
            std::string value = view_.SettingValue(Stage_);
            const WipeOnExit wipeValue(value);
            std::string command = BuildCommand(Stage_, value);
            const WipeOnExit wipeCommand(command);
            if (Stage_ == LastCommandStep) {
                link_.HideInTrace(value);
            }
            link_.PutString(command); // a refusal leaves the tick here
            Owed_.push_back(++Sent_);
            ++StepSends_;
        } else {
            link_.SetOpen(false);
            ForgetReceived();
            view_.SetInputsLocked(false);
            view_.SetStatusCaption(StatusUpdated);
        }
    }
    view_.SetProgress(Stage_);
}

void ProgrammingRun::BeginStep() {
    StepFirstSend_ = Sent_ + 1;
    StepSends_ = 0;
    StepAccepted_ = false;
    StepRefusal_.reset();
    Answers_.ForgetText();
}

void ProgrammingRun::Stop() {
    if (!link_.IsOpen()) {
        return;
    }
    link_.SetOpen(false);
    ForgetReceived();
    view_.SetInputsLocked(false);
}

void ProgrammingRun::ForgetReceived() {
    Wipe(RxBuffer_);
    Answers_.Reset();
}

void ProgrammingRun::Fail(FailureReason::Kind what, std::string said) {
    link_.SetOpen(false);
    ForgetReceived();
    view_.SetInputsLocked(false);
    Failure_ = FailureReason{what, std::max<int>(Stage_, 1), StepSends_, std::move(said)};
    view_.SetStatusColour(StatusColour::Red);
    view_.SetStatusCaption(StatusFailed);
    view_.SetStatusReason(Describe(*Failure_));
}

void ProgrammingRun::DeviceGone(std::string_view message) {
    if (!link_.IsOpen()) {
        return;
    }
    Fail(FailureReason::Kind::DeviceGone, {});
    view_.SetProgress(Stage_);
    view_.ShowError(message);
}

void ProgrammingRun::InputsChanged() {
    if (link_.IsOpen()) {
        return; // a run holds the port: its status stays
    }
    Failure_.reset();
    ShowIdle();
}

} // namespace zivive
