#pragma once

// Entries for serial adapters seen for the first time, given the way the
// system numbers its own ports: an adapter that no line of ports.conf names
// yet gets the lowest entry of Com1..Com16 that reaches no device of its own,
// and a line is appended to ports.conf so that it keeps that entry. When
// none is free, the entry the program gave longest ago to an adapter that is
// not plugged in now is given again: its comment and line are replaced. The
// shell gathers the facts (the ports present, the file's text, the time) and
// writes the file; the rule and its words are here.

#include "PortFacts.h"
#include "PortMap.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivive {

// An entry given to an adapter.
struct GivenEntry {
    int Number = 0;     // 1..16
    std::string Device; // what its line maps it to: the by-id link, or "COM17"
    std::string About;  // the adapter as the user knows it, printable: "FT232R USB UART (FTDI)"
    // When it was given, as its comment says it (GivenTime); empty: not known.
    std::string When;
    // An entry given again: the device its line mapped it to before, and the
    // adapter as that line's comment named it; both empty for an entry that
    // was free.
    std::string Before;
    std::string BeforeAbout;
};

// The time `unixSeconds` (seconds since 1970-01-01 00:00 UTC, as the shell's
// clock says) as comments of ports.conf give it: "2026-12-31 14:05:09 UTC".
std::string GivenTime(std::int64_t unixSeconds);

// What the rule decided.
struct NewPorts {
    // The entries given, in the order the adapters were taken.
    std::vector<GivenEntry> Given;
    // The file's whole new text, holding a line for each entry given (see
    // PortsConfWithEntries); empty when the text stays as it is.
    std::string Text;
    // One message for each adapter that got no entry, for the user.
    std::vector<std::string> Messages;
};

// Whether `port` is an adapter that no entry of `map` opens yet. With POSIX
// naming, a port with a /dev/serial/by-id link whose link, device and socket
// (its /dev/serial/by-path link) no entry opens: a line the user wrote for a
// socket names every adapter plugged into it. With Windows naming, a port
// COMn with n above 16 that no line maps, by its name or its socket.
bool IsNewAdapter(const PresentPort& port, const PortMap& map);

// The lowest entry of `map` that reaches `port` (its device, by-id link or
// socket); 0 when none does.
int EntryReaching(const PresentPort& port, const PortMap& map);

// Gives each new adapter among `present` (see IsNewAdapter), by-id name or
// COM number in order, the lowest entry that has no device of its own: no
// line of `map`, nor of `text`, names it and its default device is not among
// `present`. When none is free, the entry given longest ago by the program
// (a line after its own comment, in `map` and in `text` alike) to a device
// that is not among `present` is given again: a comment without a time
// counts as older than any with one, in the order of the file. When all
// sixteen are the user's lines or reach ports present, the adapter gets none
// and Messages says so. A map of a file that was found but not read gives
// nothing: the user's lines are not known. `text` is the file's text as it
// is now; `when` the time now (seconds since 1970-01-01 00:00 UTC), which the
// comments written give when known.
NewPorts AssignNewPorts(const PortMap& map, std::string_view text,
                        const std::vector<PresentPort>& present,
                        std::optional<std::int64_t> when = std::nullopt);

// The text to append to `text` (a ports.conf's contents) for the entries of
// `given` that were free (Before empty): for each a comment line
// (AutomaticComment) and its "ComN=DEVICE" line, with the line breaks `text`
// uses; a line break first when `text` does not end with one (a byte order
// mark alone is no line). An entry that `text` already names, or whose
// device it already maps, gets no line. Empty when no line is added.
std::string PortsConfAppendix(std::string_view text, const std::vector<GivenEntry>& given,
                              DeviceNaming naming);

// `text` with the lines for `given`: the comment and line of each entry
// given again replaced where `text` still maps it automatically to the
// device it had (each keeping its own line break), the others appended
// (PortsConfAppendix). Every other byte stays as it is. `text` itself when
// nothing changes.
std::string PortsConfWithEntries(std::string_view text, const std::vector<GivenEntry>& given,
                                 DeviceNaming naming);

// What GiveNewPorts did.
struct GivenPorts {
    // The entries given now; the map has them whether or not the file was written.
    std::vector<GivenEntry> Given;
    // Whether the file holds their lines.
    bool Saved = false;
    // For the user: the entries given and written, one line each (GivenEntriesNote).
    std::vector<std::string> Notes;
    // Those of Notes that tell of an entry given again, which opened another
    // adapter before: the windows show them in their box.
    std::vector<std::string> Changes;
    // For the user: the file could not be written (its name and the reason),
    // or an adapter got no entry.
    std::vector<std::string> Messages;
};

// The map the entries are decided on: `map`'s file as it is `now`, so that
// lines another run of the program or the user added since `map` was read
// count, with the entries `map` was given in memory only where the file has
// not given their numbers or devices to others since. `map` itself where
// `now` is not known (not read, UTF-16), where `map` is not, or where it has
// no file.
PortMap DecisionMap(const PortMap& map, const PortsConfText& now);

// Gives each adapter among `present` that the file does not know yet an
// entry (AssignNewPorts on DecisionMap), in `map` and in its file. `now` is
// the file as the shell found it just now, while no other run of the
// program may write it; `replaceFile` writes a text as the whole file and
// returns empty when done, else the system's words for why not: the file's
// bytes as they are, its byte order mark included, with the lines given
// again replaced and the new lines added. When entries are given, `map`
// becomes the map they were decided on with them. A file that was found but
// not read, or is UTF-16 now, is not written; nor is one that would grow
// past PortMap::MaxFileSize, which the program would then refuse to read
// (one line says so); a map without a file gets its entries in memory only.
// `notWritten`, when not empty, says why the file is not to be written at
// all now (the shell could not have it to itself): the entries hold in
// memory and one line says so. `when`: the time now, as for AssignNewPorts.
GivenPorts GiveNewPorts(PortMap& map, const PortsConfText& now,
                        const std::vector<PresentPort>& present,
                        const std::function<std::string(std::string_view)>& replaceFile,
                        std::string_view notWritten = {},
                        std::optional<std::int64_t> when = std::nullopt);

// What the shell's writing of the whole ports file did, where it writes only
// over the file as it was read.
struct PortsFileReplaced {
    std::string Why;      // the system's words when it failed
    bool Changed = false; // the file was not as it was read: nothing was written
};

// GiveNewPorts while the shell holds the file's lock. A writer that takes
// none (a line appended by hand) may still change the file meanwhile: each
// attempt reads the file (`read`), decides on it and writes it (`replace`,
// given the text and the file as read, refusing where the file changed
// since); when it changed, the file is read and decided on once more, up to
// `tries` attempts in all. `map` becomes the map of the last attempt.
GivenPorts GiveNewPortsUnderLock(
    PortMap& map, const std::vector<PresentPort>& present,
    const std::function<PortsConfText()>& read,
    const std::function<PortsFileReplaced(std::string_view, const PortsConfText&)>& replace,
    int tries, std::optional<std::int64_t> when = std::nullopt);

// Why the ports file is not written when the shell could not have its lock
// file `lockFile` within `seconds`: "another run of the program kept
// LOCKFILE locked for N s".
std::string PortsLockedNote(std::string_view lockFile, long long seconds);

// `map` with the entries of `given`, as given by the program.
void GiveEntries(PortMap& map, const std::vector<GivenEntry>& given);

// What the system says `port` is, printable and on one line: its
// description with its maker where the description does not name it, "FT232R
// USB UART (FTDI)"; either alone; empty when the system says neither.
std::string AdapterModel(const PresentPort& port);

// The port chooser's tooltip for an entry that opens `device`, which is also
// what a screen reader says of it: "Opens DEVICE", with what the system says
// the port is when known ("Opens /dev/serial/by-id/...: FT232R USB UART
// (FTDI)"), or " (no device there now)" when the shell found no such device.
std::string PortToolTip(std::string_view device, bool present, const PresentPort* port = nullptr);

// A device the system does not list may be there all the same (a
// pseudo-terminal, a node made by hand): the shell's answer to whether
// `device` exists now.
using DeviceExists = std::function<bool(const std::string& device)>;

// The tooltip of entry `number` (1..16) of `map` (PortToolTip): the first
// port among `present` that the entry's device reaches (names it, in any
// case and with or without "\\.\" with Windows naming; or its by-id link,
// or the socket it is plugged into), with what the system says of it. An
// entry that reaches none opens a device that is not there now, unless
// `exists` (when given) says it is.
std::string EntryToolTip(const PortMap& map, int number, const std::vector<PresentPort>& present,
                         const DeviceExists& exists = {});
// The tooltips of Com1..Com16 in order (EntryToolTip).
std::vector<std::string> PortToolTips(const PortMap& map, const std::vector<PresentPort>& present,
                                      const DeviceExists& exists = {});

// The adapter as the user knows it, printable and on one line: its
// description with its maker ("FT232R USB UART (FTDI)"), else "serial
// adapter /dev/ttyUSB0".
std::string AdapterName(const PresentPort& port);

// The notes that `given` were written to `file`, one line per entry: "Com2
// now opens FT232R USB UART (FTDI), at /dev/serial/by-id/...; written to
// FILE.", "Com2 now opens serial adapter COM17; written to FILE." (the
// device is not named twice); for an entry given again, what it opened
// before: "Com2 now opens ...; before, it opened FT232R USB UART (FTDI), at
// ..., which is not plugged in now; written to FILE."
std::vector<std::string> GivenEntriesNote(const std::vector<GivenEntry>& given,
                                          std::string_view file);

// The messages for entries given that are not saved in `file`: a line per
// entry, "Com2 opens FT232R USB UART (FTDI), at /dev/serial/by-id/..., for
// now.", "Com4 opens serial adapter COM23 for now.", then one line that says
// why the file was not changed.

// Where it is not to be written: "FILE was not changed (WHY)." (`why` in
// words that follow "was not changed ("), with "; THEN" before the full stop
// when `then` is not empty (what the user may do). Lines to add are not
// offered: the file would refuse them, or another run may be writing them.
std::string NotWrittenMessage(const std::vector<GivenEntry>& given, std::string_view file,
                              std::string_view why, std::string_view then = {});

// Where writing it failed, `systemText` saying why: "FILE could not be saved
// (No space left on device); it is left as it was. To keep these entries,
// add to it: Com2=COM17, Com4=COM23".
std::string UnsavedEntriesMessage(const std::vector<GivenEntry>& given, std::string_view file,
                                  std::string_view systemText);

} // namespace zivive
