#include "ProgrammingRun.h"

#include "Commands.h"
#include "Masking.h"
#include "Wipe.h"

#include <algorithm>
#include <exception>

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
    const bool quoted = !reason.DeviceSaid.empty();
    std::string said = "\"";
    said += ShowableDeviceText(reason.DeviceSaid);
    said += '"';
    std::string text;
    switch (reason.What) {
    case FailureReason::Kind::NoAnswer:
        text = "The device did not answer the " + what + ".";
        break;
    case FailureReason::Kind::Refused:
        text = "The device refused the " + what + (quoted ? ": " + said : std::string()) + ".";
        break;
    case FailureReason::Kind::OtherText:
        text = "The device did not answer the " + what + "; it sent only " +
               (quoted ? said : std::string("text that is no answer")) + ".";
        break;
    case FailureReason::Kind::Withdrawn:
        text = "The device did not answer the " + what + ": its OK went on " +
               (quoted ? "as " + said : std::string("with more text")) + ".";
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
        Provisional_.reset();
        LineNumber_ = number;
    } else if (Provisional_) {
        Provisional_->Step = 0; // an earlier run's step: nothing of this run rests on it
    }
    Withdrawn_.reset();
    // The device may repeat the password at any step, even before it is sent.
    ReadSecret();
    link_.HideInTrace(Secret_);
    // Answers still owed to an earlier run on this line never count for this one.
    BeginStep();
    view_.SetInputsLocked(true);
    view_.SetStatusColour(StatusColour::Green);
    view_.SetStatusCaption(StatusProgramming);
    view_.SetProgress(Stage_);
}

void ProgrammingRun::ReadSecret() {
    std::string value;
    try {
        value = view_.SettingValue(LastCommandStep);
    } catch (const std::exception&) {
        // A password that cannot be sent reaches no device; the send says why.
    }
    KeepSecret(value);
    Wipe(value);
}

void ProgrammingRun::KeepSecret(std::string_view value) {
    if (value != Secret_) {
        Wipe(Secret_);
        Secret_.append(value);
    }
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
        const WipeOnExit wipe(code->Line);
        if (Owed_.empty()) {
            continue; // no send of ours is waiting for it
        }
        const std::uint64_t send = Owed_.front();
        Owed_.pop_front();
        if (code->Provisional) {
            Provisional_ = Provisional{send};
        }
        if (send < StepFirstSend_) {
            continue; // the answer to an earlier step's send: used up
        }
        if (code->Ok) {
            // Once accepted for good, an OK still open on its line changes nothing.
            StepProvisional_ = code->Provisional && (!StepAccepted_ || StepProvisional_);
            StepAccepted_ = true;
        } else {
            if (StepRefusal_) {
                Wipe(StepRefusal_->Bytes);
            }
            StepRefusal_ = DeviceText{std::move(code->Line), code->Cut};
        }
    }
    if (Answers_.TakeWithdrawal() && Provisional_) {
        Owed_.push_front(Provisional_->Send); // its answer is still to come
        if (Provisional_->Step != 0) {
            Withdrawn_ = Provisional_;
        }
        Provisional_.reset();
    }
}

void ProgrammingRun::Tick() {
    if (!link_.IsOpen()) {
        view_.SetUpdateEnabled(true);
        return;
    }
    view_.SetUpdateEnabled(false);
    Settle();
    if (Withdrawn_) {
        Stage_ = static_cast<std::uint8_t>(Withdrawn_->Step);
        StepSends_ = Withdrawn_->Sends;
        Fail(FailureReason::Kind::Withdrawn, Answers_.WithdrawnLine());
        view_.SetProgress(Stage_);
        return;
    }
    if (Answers_.TakeTrailingOk()) {
        Provisional_.reset(); // the line of any earlier one has ended: it stands
        Settle();
    }

    if (Stage_ == 0) {
        if (Owed_.empty() && !Provisional_) {
            Answers_.Reset(); // what came before the first send is thrown away
        }
        Stage_ = 1;
        Attempts_ = 0;
        BeginStep();
    } else if (StepAccepted_) {
        if (StepProvisional_ && Provisional_) {
            Provisional_->Step = Stage_;
            Provisional_->Sends = StepSends_;
        }
        ++Stage_;
        Attempts_ = 0;
        BeginStep();
    }
    ++Attempts_;

    if (Attempts_ >= 3) {
        if (StepRefusal_) {
            Fail(FailureReason::Kind::Refused, std::move(*StepRefusal_));
        } else if (DeviceText other = Answers_.OtherText(); !other.Bytes.empty()) {
            // What came after the password may be a damaged echo of it: not repeated.
            if (Stage_ == LastCommandStep) {
                Wipe(other.Bytes);
            }
            Fail(FailureReason::Kind::OtherText, std::move(other));
        } else {
            Fail(FailureReason::Kind::NoAnswer);
        }
    } else {
        Wipe(RxBuffer_);
        if (Stage_ >= FirstCommandStep && Stage_ <= LastCommandStep) {
            std::string value = view_.SettingValue(Stage_);
            const WipeOnExit wipeValue(value);
            std::string command = BuildCommand(Stage_, value);
            const WipeOnExit wipeCommand(command);
            if (Stage_ == LastCommandStep) {
                KeepSecret(value);
                link_.HideInTrace(value);
            }
            link_.PutString(command); // a refusal leaves the tick here
            Owed_.push_back(++Sent_);
            ++StepSends_;
        } else if (Attempts_ == 1 && Provisional_ && Provisional_->Step == LastCommandStep) {
            // The password's OK has no line end yet: one tick to hear the rest of its line.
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
    StepProvisional_ = false;
    if (StepRefusal_) {
        Wipe(StepRefusal_->Bytes);
    }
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
    Provisional_.reset();
    Withdrawn_.reset();
    Wipe(Secret_);
}

void ProgrammingRun::Fail(FailureReason::Kind what, DeviceText said) {
    std::string quoted;
    if (!said.Bytes.empty() && !TooShortToMask(Secret_)) {
        quoted = MaskSecret(said.Bytes, Secret_, said.Cut);
    }
    Wipe(said.Bytes);
    link_.SetOpen(false);
    ForgetReceived();
    view_.SetInputsLocked(false);
    Failure_ = FailureReason{what, std::max<int>(Stage_, 1), StepSends_, std::move(quoted)};
    view_.SetStatusColour(StatusColour::Red);
    view_.SetStatusCaption(StatusFailed);
    view_.SetStatusReason(Describe(*Failure_));
}

void ProgrammingRun::DeviceGone(std::string_view message) {
    if (!link_.IsOpen()) {
        return;
    }
    Fail(FailureReason::Kind::DeviceGone);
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
