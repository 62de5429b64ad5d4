#include "Station.h"

#include "CommandLine.h"

#include <algorithm>
#include <stdexcept>

namespace zivive::cli {

// One port taken: its link of the station's host, and its loop's units
// counted by the station's plan.
class Station::Port final : public UnitGate {
  public:
    Port(Station& station, const PresentPort& port)
        : Station_(station), Device_(port.Device), Id_(station.Host_->AddLink(port.Device)) {
        RunSettings settings = station.Settings_.Copy();
        settings.Ports = PortMap(host::Naming());
        settings.Ports.Map(1, port.Device);
        settings.ComNumber = 1;
        settings.PortName = PortLabel(1, port.Device, true);
        settings.DirectPath = true;
        Run_ = std::make_unique<ConsoleRun>(std::move(settings), station.Console_,
                                            std::make_unique<LinkHost>(*this),
                                            static_cast<UnitGate&>(*this));
    }
    ~Port() override {
        Run_.reset();
        Station_.Host_->RemoveLink(Id_);
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    host::LinkId Id() const { return Id_; }
    const std::string& Device() const { return Device_; }
    ConsoleRun& Run() { return *Run_; }
    SerialLink& Link() { return Station_.Host_->Link(Id_); }
    // The port's loop has ended (a stop, or a line not in the log).
    bool Ended() const { return Ended_; }

    // UnitGate: the station's plan.
    std::optional<int> StartUnit() override { return Station_.Plan_.Start(Device_); }
    void UnitNotStarted() override { Station_.Plan_.NotStarted(Device_); }
    bool MoreUnits() const override { return Station_.Plan_.Open(); }
    const std::vector<PresentPort>& LastLook() const override { return Station_.Present_; }
    void UnitEnded(UnitEnd end, bool recorded) override {
        Station_.Plan_.Ended(Device_, end, recorded);
        if (end == UnitEnd::Stopped && Station_.StopStatus_ == 0) {
            Station_.StopStatus_ = Run_->StopStatus();
        }
    }

  private:
    // What the port's run sees as its host: the station's link; the station
    // runs the loop.
    class LinkHost final : public host::RunHost {
      public:
        explicit LinkHost(Port& port) : Port_(port) {}
        SerialLink& Link() override { return Port_.Link(); }
        std::string AdapterHint(int, const FailureReason& failure) const override {
            return Port_.Station_.Host_->AdapterHint(Port_.Id_, failure);
        }
        void CatchStops() override {}
        int Exec(host::RunEvents&) override {
            throw std::logic_error("a station's port has no event loop of its own");
        }
        void Quit(int) override { Port_.Ended_ = true; }
        void Aim(std::uint16_t, const std::string&) override {}

      private:
        Port& Port_;
    };

    Station& Station_;
    std::string Device_;
    host::LinkId Id_;
    bool Ended_ = false;
    std::unique_ptr<ConsoleRun> Run_;
};

Station::Station(RunSettings settings, Console& console, std::unique_ptr<host::StationHost> host,
                 std::optional<int> count, bool stopOnFailure)
    : Settings_(std::move(settings)), Console_(console), Host_(std::move(host)),
      Plan_(count, stopOnFailure) {}

Station::~Station() {
    Ports_.clear();
}

int Station::Exec() {
    // Caught from the start: a stop while waiting ends the station with its summary.
    Host_->CatchStops();
    Clock_ = std::chrono::steady_clock::now();
    if (!Settings_.Json) {
        Console_.Line("any port", "waiting for units");
    }
    // The ports present now: the USB adapters among them are taken at once.
    Scan();
    return Host_->Exec(*this);
}

Station::Port* Station::Find(host::LinkId link) {
    const auto found = std::find_if(Ports_.begin(), Ports_.end(),
                                    [link](const auto& port) { return port->Id() == link; });
    return found != Ports_.end() ? found->get() : nullptr;
}

void Station::Take(const PresentPort& port) {
    Ports_.push_back(std::make_unique<Port>(*this, port));
    Ports_.back()->Run().BeginStationLoop();
    // Probed at once, not a tick later: a unit is found within one tick of
    // its port appearing.
    Ports_.back()->Run().Events().Tick();
}

void Station::Scan() {
    if (Over_) {
        return;
    }
    Present_ = host::PresentPorts();
    const StationPlan::Changes changes = Plan_.Look(Present_);
    for (const std::string& device : changes.Drop) {
        std::erase_if(Ports_, [&](const auto& port) { return port->Device() == device; });
    }
    if (Plan_.Open()) {
        for (const PresentPort& port : changes.Take) {
            Take(port);
        }
    }
    CheckOver();
}

void Station::Tick(host::LinkId link) {
    if (Port* port = Find(link); port != nullptr && !port->Ended()) {
        port->Run().Events().Tick();
    }
    CheckOver();
}

void Station::Received(host::LinkId link, std::size_t count) {
    if (Port* port = Find(link); port != nullptr && !port->Ended()) {
        port->Run().Events().Received(count);
    }
    CheckOver();
}

void Station::LineLost(host::LinkId link, const std::string& message) {
    if (Port* port = Find(link); port != nullptr && !port->Ended()) {
        port->Run().Events().LineLost(message);
    }
    CheckOver();
}

void Station::Stopped(int stop) {
    Plan_.Stop();
    for (const auto& port : Ports_) {
        if (!port->Ended()) {
            port->Run().Events().Stopped(stop);
        }
    }
    CheckOver();
}

void Station::CheckOver() {
    if (Over_ || !Plan_.Over()) {
        return;
    }
    Over_ = true;
    // No port is held past the end of its units.
    for (const auto& port : Ports_) {
        port->Link().Close();
    }
    Host_->Quit(EndLoop(Console_, Settings_.Json, Plan_.Tally(), Clock_, StopStatus_));
}

} // namespace zivive::cli
