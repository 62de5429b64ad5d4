#pragma once

// An in-process line, device and view for driving a ProgrammingRun on a
// simulated clock. Time is in milliseconds; the timer fires at every multiple
// of the run's TickMs. Bytes that are due at or before a tick reach the run before that
// tick, as they would on the main thread between two timer events.

#include "Commands.h"
#include "ProgrammingRun.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zivive::testing {

// What the device does with one command.
struct Answer {
    std::string Reply;     // bytes after the echo, e.g. "\r\nOK\r\n"; empty for silence
    int LatencyMs = 50;    // delay of the reply after the command left
    bool Echo = false;     // the command's bytes come back at once
    int ChunkBytes = 0;    // > 0: the reply arrives in pieces this long, 1 ms apart
    std::string Rest = {}; // more of the reply, `RestLatencyMs` after the command left
    int RestLatencyMs = 0;
};

inline const std::string Ok = "\r\nOK\r\n";
inline const std::string Error = "\r\nERROR\r\n";

struct Sent {
    int AtMs;
    int Step; // 1..3, read from the command's prefix
    std::string Bytes;
};

// What the device heard and said: one entry per command line it read off the
// wire (split at CR by the device itself, not taken from the sender).
struct Heard {
    int AtMs;
    std::string Line; // without its CR
    std::string Reply;
};

class FakeView : public RunView {
  public:
    std::string Values[3];

    // What the view draws of the latest state shown.
    RunState State;
    std::string Caption{StatusIdle};
    StatusColour Colour = StatusColour::WindowText;
    int Progress = 0;
    bool UpdateEnabled = true;
    std::string Reason;
    bool InputsLocked = false;
    std::vector<std::string> Errors;
    // How often what is drawn changed: the status line (caption or colour), the bar.
    int ProgressWrites = 0;
    int StatusWrites = 0;

    std::string SettingValue(int step) const override { return Values[step - 1]; }
    void Show(const RunState& state) override {
        State = state;
        const std::string caption(StatusCaption(state.Phase));
        const StatusColour colour = StatusColourOf(state.Phase);
        StatusWrites += caption != Caption || colour != Colour ? 1 : 0;
        ProgressWrites += state.Progress != Progress ? 1 : 0;
        Caption = caption;
        Colour = colour;
        Progress = state.Progress;
        UpdateEnabled = state.UpdateEnabled;
        Reason = StatusReason(state);
        InputsLocked = state.HoldsPort;
    }
    void ShowError(std::string_view message) override { Errors.emplace_back(message); }
};

// The serial link, the device behind it and the clock, in one.
class Bench : public SerialLink {
  public:
    FakeView View;
    ProgrammingRun Run{*this, View};

    // How the device answers command number `n` (1-based over the bench's life);
    // `step` is 0 for a line that is none of the three commands.
    std::function<Answer(int n, int step)> Device = [](int, int) { return Answer{Ok}; };
    // Commands longer than this are refused by PutString.
    std::size_t TxRoom = 4096;
    // When set, opening fails with this message.
    std::string OpenFailure;

    // The port Update opens.
    std::uint16_t Port = 1;
    // Line state and what crossed it.
    std::uint16_t ComNumber = 0;
    bool Opened = false;
    int Opens = 0;
    int Closes = 0;
    std::string Wire;
    std::vector<Sent> Sends;
    std::vector<Heard> DeviceLog;

    int Now = 0;
    int LastTick = 0;

    // SerialLink
    void Open(std::uint16_t number) override {
        Close();
        if (!OpenFailure.empty()) {
            throw std::runtime_error(OpenFailure);
        }
        ComNumber = number;
        Opened = true;
        ++Opens;
    }
    void Close() override {
        if (Opened) {
            Opened = false;
            ++Closes;
        }
        Rx.clear(); // opening and closing drop whatever was in flight
        Pending.clear();
        ReplyFreeAt = 0;
    }
    bool IsOpen() const override { return Opened; }
    void PutString(std::string_view text) override {
        if (!Opened) {
            throw std::runtime_error("port not open");
        }
        if (text.size() > TxRoom) {
            throw std::runtime_error("transmit buffer full");
        }
        Wire.append(text);
        const int step = text.substr(0, 8) == "AT%UDL00"   ? 1
                         : text.substr(0, 8) == "AT%UDL01" ? 2
                                                           : 3;
        Sends.push_back({Now, step, std::string(text)});
        // The device reads whole lines off the wire and answers each in turn:
        // a reply never overtakes the reply to an earlier command.
        for (auto cr = Wire.find('\r', ReadUpTo); cr != std::string::npos;
             cr = Wire.find('\r', ReadUpTo)) {
            const std::string line = Wire.substr(ReadUpTo, cr - ReadUpTo);
            ReadUpTo = cr + 1;
            const int heardStep = line.starts_with("AT%UDL00")   ? 1
                                  : line.starts_with("AT%UDL01") ? 2
                                  : line.starts_with("AT%UDL02") ? 3
                                                                 : 0;
            const Answer a = Device(static_cast<int>(DeviceLog.size() + 1), heardStep);
            DeviceLog.push_back({Now, line, a.Reply});
            if (a.Echo) {
                Schedule(Now, line + "\r");
            }
            if (a.Reply.empty()) {
                continue;
            }
            const std::size_t chunk =
                a.ChunkBytes > 0 ? static_cast<std::size_t>(a.ChunkBytes) : a.Reply.size();
            int at = std::max(Now + a.LatencyMs, ReplyFreeAt);
            for (std::size_t i = 0; i < a.Reply.size(); i += chunk, ++at) {
                Schedule(at, a.Reply.substr(i, chunk));
            }
            ReplyFreeAt = at;
            if (!a.Rest.empty()) {
                const int restAt = std::max(Now + a.RestLatencyMs, ReplyFreeAt);
                Schedule(restAt, a.Rest);
                ReplyFreeAt = restAt + 1;
            }
        }
    }
    char GetChar() override {
        if (Rx.empty()) {
            throw std::logic_error("GetChar with nothing waiting");
        }
        const char c = Rx.front();
        Rx.pop_front();
        return c;
    }

    // Bytes the device puts on the line at `atMs`, whatever was sent.
    void Schedule(int atMs, std::string bytes) { Pending.emplace(atMs, std::move(bytes)); }
    // The device vanishes at `atMs`.
    void GoneAt(int atMs) { GoneTimes.push_back(atMs); }
    // A new device on the line: losses planned for the last one are off.
    void NewDevice() { GoneTimes.clear(); }

    // Runs the clock to `untilMs`: deliveries, device losses and ticks in time
    // order. `afterEach` is called after every handler the run receives.
    void AdvanceTo(
        int untilMs, const std::function<void()>& afterEach = [] {}) {
        for (;;) {
            const int nextTick = NextTickTime();
            const int nextByte = Pending.empty() ? nextTick + 1 : Pending.begin()->first;
            int nextGone = nextTick + 1;
            for (int g : GoneTimes) {
                if (g > Now && g < nextGone) {
                    nextGone = g;
                }
            }
            const int next = std::min({nextTick, nextByte, nextGone});
            if (next > untilMs) {
                Now = untilMs;
                return;
            }
            Now = next;
            if (next == nextByte) {
                Deliver(Pending.begin()->second);
                Pending.erase(Pending.begin());
            } else if (next == nextGone) {
                Run.DeviceGone("device gone");
            } else {
                LastTick = Now;
                Run.Tick();
            }
            afterEach();
        }
    }
    // Presses Update at the current time.
    void Press() { Run.Start(Port); }
    // Advances to the next tick and delivers it (and what is due before it).
    void NextTick() { AdvanceTo(NextTickTime()); }
    // When the timer fires next: the first multiple of TickMs from now on that
    // has not fired yet (bytes due at a tick's time come before it).
    int NextTickTime() const {
        const int t = (Now + TickMs - 1) / TickMs * TickMs;
        return t > LastTick ? t : t + TickMs;
    }

    // The steps of the commands sent so far, e.g. {1, 1, 2, 3}.
    std::vector<int> StepsSent() const {
        std::vector<int> steps;
        for (const Sent& s : Sends) {
            steps.push_back(s.Step);
        }
        return steps;
    }

  private:
    void Deliver(const std::string& bytes) {
        if (!Opened) {
            return; // a closed port hears nothing
        }
        Rx.insert(Rx.end(), bytes.begin(), bytes.end());
        Run.ReceivedData(static_cast<std::uint16_t>(bytes.size()));
    }

    std::deque<char> Rx;
    std::multimap<int, std::string> Pending;
    std::size_t ReadUpTo = 0; // how much of the wire the device has read
    int ReplyFreeAt = 0;      // when the device has said all it was going to
    std::vector<int> GoneTimes;
};

} // namespace zivive::testing
