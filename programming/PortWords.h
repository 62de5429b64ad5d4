#pragma once

// The words about ports: how messages name a port, why one did not open, and
// what the user can do when an entry does not reach their device (the
// adapters present, the ports.conf line that maps an entry to one). The shell
// gathers the facts (the ports present, why an open failed, whether a device
// exists); the words here are made from them alone, so that they do not
// depend on what is plugged in.

#include "NewPorts.h"
#include "PortFacts.h"
#include "PortMap.h"
#include "ProgrammingRun.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivive {

// How messages speak of the port and of trying again. The defaults are the
// window's.
struct PortWording {
    // The user gave the port by its device path: messages name the device
    // alone and do not suggest mapping an entry to it.
    bool ByPath = false;
    // What the user does to try again.
    std::string TryAgain = "press Update again";
};

// Full path of the user's ports.conf (UTF-8); empty when the user has no
// configuration folder.
std::string PortsConfPath();

// The ports.conf that messages about `map` point to: the file it was read
// from, else the user's; empty when the user has no configuration folder.
std::string PortsConfOf(const PortMap& map);

// Whether `port` is a plug-in adapter (USB serial or modem) rather than a
// port built into the PC: a ttyUSB or ttyACM device, or one that udev names
// by its make and serial number.
bool IsUsbAdapter(const PresentPort& port);

// Whether the system said nothing of `port` but its name: a COM port that
// SetupAPI knows no device of (Wine, some drivers), which may be one of the
// PC's own ports or an adapter alike. udev always says, so with POSIX naming
// never.
bool ToldNothing(const PresentPort& port, DeviceNaming naming);

// What the user can do when entry `number`, opening `device`, did not reach
// their device. It names the adapters present (other than `device`), each
// with the entry of `map` that already opens it, and the PC's own ports that
// no entry opens yet (given by path: all of them); then gives the exact
// ports.conf line(s) that map the entry to one (its /dev/serial/by-id link,
// which survives plugging the adapter in again, else its device). With none
// present: that none is, and how to map one once it is plugged in. A port
// given by path gets no ports.conf line, only the devices to give instead.
// `portsConf` empty: no line either, there is no file to put it in. Begins
// with a line break.
std::string AdapterAdvice(int number, std::string_view device, const PortMap& map,
                          const std::vector<PresentPort>& present, std::string_view portsConf,
                          const PortWording& wording = {});

// For a run on entry `number` that ended as `failure`: when the entry is not
// mapped in ports.conf (it opened its default device, a port of the PC), the
// device did not answer the first step, and a USB adapter is present that
// the entry does not open, the advice to use that adapter, without a leading
// line break. Empty when none of this holds. `present` gives the ports
// present; it is asked only where the advice may apply, so that a shell that
// asks at every tick looks at its ports only then.
using PresentPortsLook = std::function<std::vector<PresentPort>()>;
std::string AdapterHint(const FailureReason& failure, int number, const PortMap& map,
                        const PresentPortsLook& present, const PortWording& wording = {});

// Why entry `number` could not open `device`, in words that tell the user what
// to do. `portsConf` is the file that maps entries, empty when the user has no
// configuration folder. When there is no device, or no port behind it, or it
// is no serial line, the message names the serial ports `present` and how to
// map the entry to one (see AdapterAdvice; `map` tells which entry opens
// which); when what is present is not known, it only tells how to map the
// entry. A busy port's message names the program that holds it, where known.
std::string
OpenFailureMessage(int number, std::string_view device, const OpenFailure& failure,
                   std::string_view portsConf, const PortWording& wording = {},
                   const std::optional<std::vector<PresentPort>>& present = std::nullopt,
                   const PortMap& map = PortMap());

} // namespace zivive

namespace zivive {

// The messages of a serial link about its open line, `port` as PortLabel
// names it.
// The line lost its device: "Lost the connection to PORT: WHY. Check the
// cable or the adapter, then TRY AGAIN."
std::string LineLostMessage(std::string_view port, std::string_view why,
                            const PortWording& wording);
// A send on a line that is not open.
std::string NotOpenMessage(std::string_view port);
// A command of `size` bytes that does not fit the line's buffer of `room`.
std::string TooLongForBufferMessage(std::string_view port, std::size_t size, std::size_t room);
// A read when no byte waits.
std::string NothingWaitingMessage(std::string_view port);

} // namespace zivive
