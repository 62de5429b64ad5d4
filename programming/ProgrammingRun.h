#pragma once

// One programming run: open the chosen port, send the three commands one per
// tick, resend once when no acceptance came, and end with the port closed and
// "Status: Updated" or "Status: Failed".
//
// The run owns no timer, no port and no widgets. The caller delivers ticks,
// received-data notifications and the press of Update; the run drives a
// SerialLink and a RunView. Errors thrown by the link pass through untouched:
// the caller's handler boundary shows them.

#include "Answers.h"
#include "SerialLink.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace zivive {

// Why a run failed.
struct FailureReason {
    enum class Kind {
        NoAnswer,   // the device said nothing to the step's command
        Refused,    // it answered with ERROR, +CME ERROR or +CMS ERROR
        OtherText,  // it sent only text that is no answer
        DeviceGone, // the line was lost
        Withdrawn,  // its "OK" counted before its line end, and the line then went on
    };
    Kind What = Kind::NoAnswer;
    int Step = 1;  // 1..3: the value not accepted; steps before it were
    int Sends = 0; // how often its command went out (0..2)
    // The refusal line, the last other text or the line that went on, with
    // the password hidden in it (MaskSecret); empty when the device's words
    // may not be shown (the password is too short to hide) and after the
    // password's step for text that is no answer (it may be a damaged echo).
    std::string DeviceSaid;

    bool operator==(const FailureReason&) const = default;
};

// "APN server", "APN user name" or "APN password": the value sent at `step` (1..3).
std::string_view ValueName(int step);
// What the device keeps when the run ends at `stage` (0..4): the values of
// the steps before it, in words, e.g. "It keeps the APN server it accepted."
std::string_view KeptValues(int stage);
// The reason in words, e.g. "The device refused the APN user name (step 2 of
// 3, sent twice): "+CME ERROR: 3". It keeps the APN server it accepted."
std::string Describe(const FailureReason& reason);

enum class StatusColour { WindowText, Green, Red };

inline constexpr std::string_view StatusIdle = "Status:";
inline constexpr std::string_view StatusProgramming = "Status: Programming";
inline constexpr std::string_view StatusUpdated = "Status: Updated";
inline constexpr std::string_view StatusFailed = "Status: Failed";

// Where a run is. A run called off (Stop) stays at Programming, its port closed.
enum class RunPhase { Idle, Programming, Updated, Failed };

// What the run shows: every view draws it, none reads it back from what it drew.
struct RunState {
    RunPhase Phase = RunPhase::Idle;
    // 0 started, 1..3 that step's command sent, 4 all accepted.
    int Step = 0;
    // Ticks spent at the step, counting the tick that moved to it: 1 for the
    // first send of its command, 2 for the resend.
    int Attempts = 0;
    // Why the run failed, when it did.
    std::optional<FailureReason> Failure;
    // True while the run holds the port: the values and the port may not
    // change under it.
    bool HoldsPort = false;
    // The bar's position, 0..4.
    int Progress = 0;
    // Update may be pressed: set at every tick, true while the port is closed.
    bool UpdateEnabled = true;

    bool operator==(const RunState&) const = default;
};

// The status line's caption, e.g. "Status: Updated".
std::string_view StatusCaption(RunPhase phase);
// Its colour: green while programming and once updated, red once failed.
StatusColour StatusColourOf(RunPhase phase);
// Why the run shown failed, in words (UTF-8); empty when there is nothing to say.
std::string StatusReason(const RunState& state);

// How a run stands for a caller that waits for its end, from its state and
// whether the link is open now.
enum class RunEnd {
    Running,  // the run holds an open line
    Updated,  // all three values accepted
    Failed,   // the run failed; the state's Failure says why
    LineLost, // the line closed under the run, not by it
};
RunEnd EndOf(const RunState& state, bool lineOpen);

// What the run needs of the window: the values it reads and where it shows its state.
class RunView {
  public:
    virtual ~RunView() = default;

    // The text of a value box as bytes in the device's code page, read at the
    // moment of sending: 1 = APN server, 2 = user name, 3 = password.
    virtual std::string SettingValue(int step) const = 0;
    // Draws `state`: called whenever it may have changed, and at every tick.
    virtual void Show(const RunState& state) = 0;
    // Report a fault that ended a run; shown like any other error.
    virtual void ShowError(std::string_view message) = 0;
};

// How often the caller's timer fires, in milliseconds. The run keeps no clock:
// it counts the ticks it is given.
inline constexpr int TickMs = 500;

class ProgrammingRun {
  public:
    ProgrammingRun(SerialLink& link, RunView& view) : link_(link), view_(view) {}

    // Update pressed, with "Com<number>" chosen. The status line and the bar
    // first go back to their as-created look, so that a port that cannot be
    // opened leaves no earlier result on screen. A line open on `number` is
    // kept; one open on another number is closed and the new one opened.
    void Start(std::uint16_t number);
    // The user chose "Com<number>" while the run holds a line: the same
    // number does nothing, another closes the line and opens the new one.
    // Does nothing when no run holds the port.
    void MoveLine(std::uint16_t number);
    // `count` received bytes are waiting on the link.
    void ReceivedData(std::uint16_t count);
    // One firing of the timer (every TickMs).
    void Tick();
    // The link lost its device (adapter pulled out, far end closed). Ends a
    // run that holds the port as failed and reports `message` once; does
    // nothing when no run holds the port.
    void DeviceGone(std::string_view message);
    // The run is called off (the program is told to stop): the port closes
    // and what was received is wiped. Status and progress stay as they are:
    // the caller says what happened. Does nothing when no run holds the port.
    void Stop();
    // The user changed the port, the operator or a value: a finished run's
    // result no longer belongs to what is shown, so the status line and the
    // bar go back to their as-created look. Nothing happens during a run.
    void InputsChanged();

    std::uint8_t Stage() const { return Stage_; }
    std::uint8_t Attempts() const { return Attempts_; }
    const std::string& RxBuffer() const { return RxBuffer_; }
    // Why the latest run failed; empty after a run that did not fail and from
    // the next Start on.
    const std::optional<FailureReason>& Failure() const { return State_.Failure; }
    // What the view was last shown.
    const RunState& State() const { return State_; }

  private:
    SerialLink& link_;
    RunView& view_;

    // Step of the run: 0 started, 1..3 that step's command sent, 4 all accepted.
    std::uint8_t Stage_ = 0;
    // Ticks spent at the current step, counting the tick that moved to it.
    std::uint8_t Attempts_ = 0;
    // Every byte received since the latest send, and while the run holds the
    // port; wiped, not just emptied, when the run ends.
    std::string RxBuffer_;

    // Matching answers to sends. Every command line sent is owed one result
    // code, and result codes pay the sends in the order they went out. Sends
    // are numbered over the life of an open line; a step is accepted only by
    // an OK that pays one of its own sends.
    //
    // An OK whose line end has not come by a tick still counts there, so that
    // an answer on time is not held up (AnswerReader::TakeTrailingOk), but
    // only until its line goes on with anything else: then the send it paid
    // is owed again, and a step that went on on its strength fails at the
    // next tick. After the password's step the port stays open one tick
    // more for that, so that "Updated" never rests on a line still open.
    void Settle();
    // One tick on an open line: the step moves on, its command goes out, or the run ends.
    void Advance();
    // Ends the run as failed at the current step. `said` is what the device
    // said; it is wiped, and quoted only with the password hidden in it.
    void Fail(FailureReason::Kind what, DeviceText said = {});
    void ShowIdle();
    // Shows the state, with the step and its attempts as they are now.
    void Publish();
    // Opens "Com<number>" for the run: a line open on it is kept, one on
    // another number closed first. Resets what a line opened afresh owes.
    void OpenLine(std::uint16_t number);
    // The step (or the run, before its first send) starts: nothing of it is sent, heard or
    // accepted.
    void BeginStep();
    // Wipes what was received (it may echo the password) and the password.
    void ForgetReceived();
    // The password as the view holds it now, kept to hide it in what the
    // device says; "" when the view has no sendable one.
    void ReadSecret();
    // `value` as the password kept, in the buffer the old one was wiped in.
    void KeepSecret(std::string_view value);
    AnswerReader Answers_;
    std::deque<std::uint64_t> Owed_; // sends still owed a result code, oldest first
    std::uint64_t Sent_ = 0;         // sends so far on this line
    std::uint64_t StepFirstSend_ = 0;
    int StepSends_ = 0;
    bool StepAccepted_ = false;
    bool StepProvisional_ = false; // ... only by an OK whose line end has not come
    std::optional<DeviceText> StepRefusal_;
    // A send paid by an OK taken before its line end, and the step (with its
    // sends) that went on on its strength, if any.
    struct Provisional {
        std::uint64_t Send = 0;
        int Step = 0;
        int Sends = 0;
    };
    std::optional<Provisional> Provisional_;
    std::optional<Provisional> Withdrawn_; // such a step, whose OK's line went on
    std::string Secret_;                   // the password, hidden in what the device said
    std::uint16_t LineNumber_ = 0;         // the port number the line was opened on
    RunState State_;
};

} // namespace zivive
