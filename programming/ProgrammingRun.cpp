#include "ProgrammingRun.h"

#include "Commands.h"
#include "Masking.h"
#include "PortNumber.h"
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

std::string_view StatusCaption(RunPhase phase) {
    switch (phase) {
    case RunPhase::Idle:
        break;
    case RunPhase::Programming:
        return StatusProgramming;
    case RunPhase::Updated:
        return StatusUpdated;
    case RunPhase::Failed:
        return StatusFailed;
    }
    return StatusIdle;
}

StatusColour StatusColourOf(RunPhase phase) {
    switch (phase) {
    case RunPhase::Idle:
        break;
    case RunPhase::Programming:
    case RunPhase::Updated:
        return StatusColour::Green;
    case RunPhase::Failed:
        return StatusColour::Red;
    }
    return StatusColour::WindowText;
}

std::string StatusReason(const RunState& state) {
    return state.Failure ? Describe(*state.Failure) : std::string();
}

RunEnd EndOf(const RunState& state, bool lineOpen) {
    switch (state.Phase) {
    case RunPhase::Updated:
        return RunEnd::Updated;
    case RunPhase::Failed:
        return RunEnd::Failed;
    case RunPhase::Idle:
    case RunPhase::Programming:
        break;
    }
    return lineOpen ? RunEnd::Running : RunEnd::LineLost;
}

void ProgrammingRun::Publish() {
    State_.Step = Stage_;
    State_.Attempts = Attempts_;
    view_.Show(State_);
}

void ProgrammingRun::ShowIdle() {
    Stage_ = 0;
    State_.Phase = RunPhase::Idle;
    State_.Failure.reset();
    State_.Progress = Stage_;
}

void ProgrammingRun::OpenLine(std::uint16_t number) {
    if (link_.IsOpen()) {
        if (number == LineNumber_) {
            return;
        }
        link_.Close();
    }
    CheckPortNumber(number);
    link_.Open(number); // throws when the port cannot be opened: the line stays closed
    // A line opened afresh owes nothing and has heard nothing.
    Answers_.Reset();
    Owed_.clear();
    Provisional_.reset();
    LineNumber_ = number;
}

void ProgrammingRun::Start(std::uint16_t number) {
    ShowIdle(); // no earlier result stays on screen, whatever happens next
    const bool sameLine = link_.IsOpen() && number == LineNumber_;
    try {
        OpenLine(number);
    } catch (...) {
        State_.HoldsPort = link_.IsOpen();
        if (!State_.HoldsPort) {
            ForgetReceived();
        }
        Publish();
        throw;
    }
    if (sameLine && Provisional_) {
        Provisional_->Step = 0; // an earlier run's step: nothing of this run rests on it
    }
    Withdrawn_.reset();
    // The device may repeat the password at any step, even before it is sent.
    ReadSecret();
    link_.HideInTrace(Secret_);
    // Answers still owed to an earlier run on this line never count for this one.
    BeginStep();
    State_.HoldsPort = true;
    State_.Phase = RunPhase::Programming;
    State_.Progress = Stage_;
    Publish();
}

void ProgrammingRun::MoveLine(std::uint16_t number) {
    if (!link_.IsOpen() || number == LineNumber_) {
        return;
    }
    try {
        OpenLine(number);
    } catch (...) {
        ForgetReceived(); // the run's line is gone with the run
        State_.HoldsPort = false;
        Publish();
        throw;
    }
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
    State_.UpdateEnabled = !link_.IsOpen();
    if (link_.IsOpen()) {
        try {
            Advance();
        } catch (...) {
            Publish(); // what the tick changed before the error
            throw;
        }
    }
    Publish();
}

void ProgrammingRun::Advance() {
    Settle();
    if (Withdrawn_) {
        Stage_ = static_cast<std::uint8_t>(Withdrawn_->Step);
        StepSends_ = Withdrawn_->Sends;
        Fail(FailureReason::Kind::Withdrawn, Answers_.WithdrawnLine());
        State_.Progress = Stage_;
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
            link_.Close();
            ForgetReceived();
            State_.HoldsPort = false;
            State_.Phase = RunPhase::Updated;
        }
    }
    State_.Progress = Stage_;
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
    link_.Close();
    ForgetReceived();
    State_.HoldsPort = false;
    Publish();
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
    link_.Close();
    ForgetReceived();
    State_.HoldsPort = false;
    State_.Failure = FailureReason{what, std::max<int>(Stage_, 1), StepSends_, std::move(quoted)};
    State_.Phase = RunPhase::Failed;
}

void ProgrammingRun::DeviceGone(std::string_view message) {
    if (!link_.IsOpen()) {
        return;
    }
    Fail(FailureReason::Kind::DeviceGone);
    State_.Progress = Stage_;
    Publish();
    view_.ShowError(message);
}

void ProgrammingRun::InputsChanged() {
    if (link_.IsOpen()) {
        return; // a run holds the port: its status stays
    }
    ShowIdle();
    Publish();
}

} // namespace zivive
