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

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace zivive {

// What the run needs of a serial port.
class SerialLink {
  public:
    virtual ~SerialLink() = default;

    // Choose the port, 1..16 for "Com1".."Com16". Setting the current number
    // again does nothing; changing it while open reopens on the new port.
    virtual void SetComNumber(std::uint16_t number) = 0;
    // Open (true) or close (false). Opening an open port and closing a closed
    // one do nothing. Opening throws std::exception with a message on failure,
    // and the port then stays closed.
    virtual void SetOpen(bool open) = 0;
    virtual bool IsOpen() const = 0;
    // Queue all of `text` for sending, in order, without waiting. Throws, and
    // queues nothing, when the transmit buffer lacks room for all of it.
    virtual void PutString(std::string_view text) = 0;
    // The next received byte. Called only for bytes the link said are waiting.
    virtual char GetChar() = 0;
    // `secret`, the password, is about to be sent: a link that shows what
    // crosses it (a trace) hides these bytes wherever they appear, in both
    // directions, until it closes; then it wipes them.
    virtual void HideInTrace([[maybe_unused]] std::string_view secret) {}
};

enum class StatusColour { WindowText, Green, Red };

inline constexpr std::string_view StatusIdle = "Status:";
inline constexpr std::string_view StatusProgramming = "Status: Programming";
inline constexpr std::string_view StatusUpdated = "Status: Updated";
inline constexpr std::string_view StatusFailed = "Status: Failed";

// What the run needs of the window: the inputs it reads and the outputs it sets.
class RunView {
  public:
    virtual ~RunView() = default;

    // Position of the chosen entry in the port chooser (0 = "Com1").
    virtual int PortItemIndex() const = 0;
    // The text of a value box as bytes in the device's code page, read at the
    // moment of sending: 1 = APN server, 2 = user name, 3 = password.
    virtual std::string SettingValue(int step) const = 0;

    virtual void SetStatusCaption(std::string_view caption) = 0;
    virtual void SetStatusColour(StatusColour colour) = 0;
    virtual void SetProgress(int position) = 0;
    virtual void SetUpdateEnabled(bool enabled) = 0;
    // Why the run shown failed, in words (UTF-8); empty when there is nothing to say.
    virtual void SetStatusReason(std::string_view reason) = 0;
    // True while a run holds the port: the values and the port may not change
    // under it. False once the port is closed again.
    virtual void SetInputsLocked(bool locked) = 0;
    // Report a fault that ended a run; shown like any other error.
    virtual void ShowError(std::string_view message) = 0;
};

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
};

// "APN server", "APN user name" or "APN password": the value sent at `step` (1..3).
std::string_view ValueName(int step);
// What the device keeps when the run ends at `stage` (0..4): the values of
// the steps before it, in words, e.g. "It keeps the APN server it accepted."
std::string_view KeptValues(int stage);
// The reason in words, e.g. "The device refused the APN user name (step 2 of
// 3, sent twice): "+CME ERROR: 3". It keeps the APN server it accepted."
std::string Describe(const FailureReason& reason);

// How often the caller's timer fires, in milliseconds. The run keeps no clock:
// it counts the ticks it is given.
inline constexpr int TickMs = 500;

class ProgrammingRun {
  public:
    ProgrammingRun(SerialLink& link, RunView& view) : link_(link), view_(view) {}

    // Update pressed. The status line and the bar first go back to their
    // as-created look, so that a port that cannot be opened leaves no earlier
    // result on screen.
    void Start();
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
    const std::optional<FailureReason>& Failure() const { return Failure_; }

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
    // Ends the run as failed at the current step. `said` is what the device
    // said; it is wiped, and quoted only with the password hidden in it.
    void Fail(FailureReason::Kind what, DeviceText said = {});
    void ShowIdle();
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
    std::optional<FailureReason> Failure_;
};

} // namespace zivive
