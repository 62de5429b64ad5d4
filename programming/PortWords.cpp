#include "PortWords.h"

#include "Config.h"
#include "NewPorts.h"
#include "Printable.h"

#include <algorithm>
#include <utility>

namespace zivive {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

bool IsBlank(char c) {
    return kBlanks.find(c) != std::string_view::npos;
}

std::string Entry(int number) {
    return "Com" + std::to_string(number);
}

// Whether `path` can stand in a ports.conf line as it is.
bool Writable(std::string_view path) {
    return !path.empty() && !IsBlank(path.front()) && !IsBlank(path.back()) && IsPrintable(path);
}

// What a ports.conf line maps an entry to for `port`: its by-id link, which
// keeps its name when the adapter is plugged in again, else its device.
// Empty when neither can be written in the file.
std::string MapTarget(const PresentPort& port) {
    if (Writable(port.ById)) {
        return port.ById;
    }
    return Writable(port.Device) ? port.Device : std::string();
}

// Whether `device`, as a ports.conf line or the user names it, is `port`.
bool Names(std::string_view device, const PresentPort& port) {
    return device == port.Device || (!port.ById.empty() && device == port.ById);
}

// The first entry of `map` that opens `port`, or 0.
int OpenedBy(const PresentPort& port, const PortMap& map) {
    for (int number = 1; number <= PortCount; ++number) {
        if (Names(map.Device(number), port)) {
            return number;
        }
    }
    return 0;
}

// One port present, as the advice lists it: "/dev/ttyUSB0: FT232R USB UART
// (FTDI), by-id link /dev/serial/by-id/..., which Com3 opens".
std::string Describe(const PresentPort& port, int opener) {
    std::string text = Printable(port.Device);
    if (const std::string model = AdapterModel(port); !model.empty()) {
        text += ": " + model;
    }
    if (!port.ById.empty()) {
        text += ", by-id link " + Printable(port.ById);
    }
    if (opener > 0) {
        text += ", which " + Entry(opener) + " opens";
    }
    return text;
}

// The advice of AdapterAdvice without its leading line break; `usbOnly`
// leaves the PC's own ports out.
std::string Advice(int number, std::string_view own, const PortMap& map,
                   const std::vector<PresentPort>& present, std::string_view portsConf,
                   const PortWording& wording, bool usbOnly) {
    const std::string entry = Entry(number);
    const std::string conf = Printable(portsConf);
    const bool mapping = !wording.ByPath && !portsConf.empty();
    // No adapter to name: plug one in, and be told its line then.
    const auto plugIn = [&](const std::string& none) {
        if (!mapping) {
            return none + ": plug yours in.";
        }
        return none + ": plug yours in and " + wording.TryAgain +
               " to be told the line that maps " + entry + " to it in " + conf + ", such as \"" +
               entry + "=/dev/ttyUSB0\".";
    };

    // The adapters plugged in; of the PC's own ports only those no entry
    // opens yet (the chooser already offers the others), and none for the hint.
    std::vector<const PresentPort*> shown;
    for (const PresentPort& port : present) {
        const bool reached = !wording.ByPath && OpenedBy(port, map) != 0;
        if (!Names(own, port) && (IsUsbAdapter(port) || (!usbOnly && !reached))) {
            shown.push_back(&port);
        }
    }
    if (shown.empty()) {
        return plugIn("No serial adapter is present");
    }

    std::string text = usbOnly ? "USB serial adapters present:" : "Serial ports present:";
    // The ports no other entry opens yet, and what a line would map to each.
    std::vector<std::pair<const PresentPort*, std::string>> targets;
    bool adapter = false;
    for (const PresentPort* port : shown) {
        const int opener = wording.ByPath ? 0 : OpenedBy(*port, map);
        text += "\n  " + Describe(*port, opener);
        if (std::string target = MapTarget(*port); opener == 0 && !target.empty()) {
            targets.emplace_back(port, std::move(target));
        }
        adapter = adapter || IsUsbAdapter(*port);
    }
    // Only the PC's own ports, each opened by its entry (or, given by path,
    // no better than the one given): the adapter meant is not plugged in.
    if (!adapter && (wording.ByPath || targets.empty())) {
        return text + "\n" + plugIn("No USB serial adapter is present");
    }
    if (wording.ByPath) {
        const auto example = std::find_if(targets.begin(), targets.end(), [](const auto& target) {
            return IsUsbAdapter(*target.first);
        });
        if (example != targets.end()) {
            text += "\nGive one of them instead, such as " + example->second + ".";
        }
        return text;
    }
    if (!mapping) {
        return text;
    }
    if (targets.empty()) {
        return text + "\nChoose the entry that opens yours.";
    }
    // An entry already mapped gets its line changed: a second one is an error.
    const bool mapped = map.Maps(number);
    if (targets.size() == 1) {
        const std::string device = Printable(targets.front().first->Device);
        text += mapped ? "\nTo use " + device + " as " + entry + ", change the " + entry +
                             " line in " + conf + " to:"
                       : "\nTo use " + device + " as " + entry + ", add this line to " + conf + ":";
    } else {
        text += mapped ? "\nTo use one of them as " + entry + ", change the " + entry +
                             " line in " + conf + " to one of:"
                       : "\nTo use one of them as " + entry + ", add one of these lines to " +
                             conf + ":";
    }
    bool byId = false;
    for (const auto& [port, target] : targets) {
        text += "\n  " + entry + "=" + target;
        byId = byId || target == port->ById;
    }
    if (byId) {
        text += "\nA by-id link keeps its name when the adapter is plugged in again; a ttyUSB or "
                "ttyACM number may change.";
    }
    return text;
}

// What the user can do about an entry that does not reach their device: with
// the ports present known, the advice that names them; else how to map the
// entry. A device given by its path is the one meant: no entry to map.
// Without a configuration folder there is no file to map it in.
std::string MapHint(int number, std::string_view device, std::string_view portsConf,
                    const PortWording& wording,
                    const std::optional<std::vector<PresentPort>>& present, const PortMap& map) {
    if (present) {
        return AdapterAdvice(number, device, map, *present, portsConf, wording);
    }
    if (wording.ByPath || portsConf.empty()) {
        return {};
    }
    const std::string entry = Entry(number);
    return "\nIf your device is another one, map " + entry + " to it in " + Printable(portsConf) +
           " with a line such as \"" + entry + "=/dev/ttyUSB0\".";
}

} // namespace

std::string PortsConfPath() {
    const std::filesystem::path folder = ConfigDir();
    if (folder.empty()) {
        return {}; // no folder of the user's own: nothing is mapped
    }
    const std::u8string path = (folder / PortsConfName).u8string();
    return {path.begin(), path.end()};
}

std::string PortsConfOf(const PortMap& map) {
    return map.File().empty() ? PortsConfPath() : map.File();
}

bool IsUsbAdapter(const PresentPort& port) {
    const std::size_t slash = port.Device.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(port.Device)
                                      : std::string_view(port.Device).substr(slash + 1);
    return !port.ById.empty() || name.starts_with("ttyUSB") || name.starts_with("ttyACM");
}

bool ToldNothing(const PresentPort& port, DeviceNaming naming) {
    return naming == DeviceNaming::Windows && !port.Usb && port.Socket.empty() &&
           port.Description.empty() && port.Manufacturer.empty() && port.VendorId.empty() &&
           port.SerialNumber.empty();
}

std::string AdapterAdvice(int number, std::string_view device, const PortMap& map,
                          const std::vector<PresentPort>& present, std::string_view portsConf,
                          const PortWording& wording) {
    std::string advice(1, '\n');
    advice += Advice(number, device, map, present, portsConf, wording, false);
    return advice;
}

namespace {

// Whether AdapterHint may have advice for such a run at all, whatever is present.
bool AdapterHintMayApply(const FailureReason& failure, int number, const PortMap& map,
                         const PortWording& wording) {
    // Silence, or text that is no answer, to the very first command: likely
    // no modem at all on that line. A device that answered once is the one.
    const bool unanswered = failure.Step == 1 && (failure.What == FailureReason::Kind::NoAnswer ||
                                                  failure.What == FailureReason::Kind::OtherText);
    return unanswered && !wording.ByPath && number >= 1 && number <= PortCount && !map.Maps(number);
}

} // namespace

std::string AdapterHint(const FailureReason& failure, int number, const PortMap& map,
                        const PresentPortsLook& look, const PortWording& wording) {
    if (!AdapterHintMayApply(failure, number, map, wording) || !look) {
        return {};
    }
    const std::vector<PresentPort> present = look();
    const std::string own = map.Device(number);
    if (std::none_of(present.begin(), present.end(), [&](const PresentPort& port) {
            return IsUsbAdapter(port) && !Names(own, port);
        })) {
        return {};
    }
    return Entry(number) + " is not mapped in ports.conf, so it opens " + Printable(own) +
           ", a serial port of the PC itself; a device on a USB adapter is not reached that "
           "way.\n" +
           Advice(number, own, map, present, PortsConfOf(map), wording, true);
}

std::string OpenFailureMessage(int number, std::string_view device, const OpenFailure& failure,
                               std::string_view portsConf, const PortWording& wording,
                               const std::optional<std::vector<PresentPort>>& present,
                               const PortMap& map) {
    const std::string port = PortLabel(number, device, wording.ByPath);
    const std::string shown = Printable(device);
    const std::string system = Printable(failure.SystemText);
    const auto mapHint = [&] { return MapHint(number, device, portsConf, wording, present, map); };
    // "Cannot open Com3: /dev/ttyUSB0 is X.", or "Cannot open /dev/ttyUSB0: it is X."
    const auto is = [&](const std::string& what) {
        if (wording.ByPath) {
            return "Cannot open " + shown + ": it is " + what + "." + mapHint();
        }
        return "Cannot open " + Entry(number) + ": " + shown + " is " + what + "." + mapHint();
    };
    using Kind = OpenFailure::Kind;
    switch (failure.What) {
    case Kind::NoDevice:
        if (wording.ByPath) {
            return "Cannot open " + shown + ": the device does not exist." + mapHint();
        }
        return "Cannot open " + Entry(number) + ": the device " + shown + " does not exist." +
               mapHint();
    case Kind::NotSerial:
        return is("not a serial port");
    case Kind::OwnTerminal:
        return is("the terminal this program runs in, not a serial port");
    case Kind::SystemConsole:
        return is("the system console, where the system writes its own messages");
    case Kind::Busy:
        if (failure.HolderPid > 0) {
            const std::string program =
                failure.HolderProgram.empty() ? "" : Printable(failure.HolderProgram) + ", ";
            return "Cannot open " + port + ": the port is busy. Another program (" + program +
                   "process " + std::to_string(failure.HolderPid) +
                   ") holds it; close that program and " + wording.TryAgain + ".";
        }
        return "Cannot open " + port +
               ": the port is busy. Another program, such as a modem manager or a terminal, holds "
               "it; close that program and " +
               wording.TryAgain + ".";
    case Kind::NoPermission:
        return "Cannot open " + port +
               ": permission denied. Add your user to the dialout group (sudo adduser $USER "
               "dialout), then log out and in again.";
    case Kind::NoPortAnswers:
        // Opening /dev/ttyS<n> where the PC has no such port ends here ("Input/output error").
        return "Cannot open " + port + ": " + system + ". No serial port answers at this device." +
               mapHint();
    case Kind::Other:
        break;
    }
    return "Cannot open " + port + ": " + system + ".";
}

} // namespace zivive

namespace zivive {

std::string LineLostMessage(std::string_view port, std::string_view why,
                            const PortWording& wording) {
    return "Lost the connection to " + std::string(port) + ": " + std::string(why) +
           ". Check the cable or the adapter, then " + wording.TryAgain + ".";
}

std::string NotOpenMessage(std::string_view port) {
    return "Cannot send: " + std::string(port) + " is not open.";
}

std::string TooLongForBufferMessage(std::string_view port, std::size_t size, std::size_t room) {
    return "Cannot send to " + std::string(port) +
           ": the value is too long for the line's buffer (the command takes " +
           std::to_string(size) + " bytes, the buffer holds " + std::to_string(room) + ").";
}

std::string NothingWaitingMessage(std::string_view port) {
    return "Cannot read from " + std::string(port) + ": no byte is waiting.";
}

} // namespace zivive
