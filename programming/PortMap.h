#pragma once

// Which device each port entry "Com1".."Com16" opens. The user's ports.conf
// maps entries to devices, one "ComN=DEVICE" line each; an entry it leaves out
// opens the platform's usual device for that number. The shell reads the file
// with its own system calls (only a regular file of up to MaxFileSize bytes,
// without ever waiting for it) and hands the text, or why it was not read,
// to the map.

#include "PortNumber.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zivive {

// The name of the user's port map in their configuration folder.
inline constexpr std::string_view PortsConfName = "ports.conf";

// How the platform names its serial devices.
enum class DeviceNaming {
    Posix,   // /dev/ttyS0, /dev/ttyS1, ...
    Windows, // COM1, COM2, ...
};

// The comment line the program writes before a line that gives entry
// `number` to an adapter it saw for the first time, `about` (printable, one
// line) naming the adapter and `when` the time it was given ("2026-12-31
// 14:05:09 UTC", see GivenTime): "# FT232R USB UART (FTDI), first seen
// 2026-12-31 14:05:09 UTC: given Com2"; without a time, "# FT232R USB UART
// (FTDI), first seen: given Com2", as the program wrote it before. A line
// that follows a comment ending in ": given ComN" counts as given
// automatically.
std::string AutomaticComment(std::string_view about, int number, std::string_view when = {});

// A device's name as people read it, short: for a path, its part below
// /dev ("ttyUSB0", "pts/3"), else its last part; `node`, the node a link points to now as the shell
// found it, when given; for a /dev/serial/by-id or by-path link the shell
// could not follow, the link's last part without the parts every such link
// has ("FTDI_FT232R_USB_UART_A1"), its end alone when still long; a Windows
// port's name without "\\.\" ("COM17").
std::string ShortDeviceName(std::string_view device, std::string_view node = {});

// The port as people read it (status line, console lines, messages):
// "Com3 (ttyUSB0)", "Com3 (COM17)" (ShortDeviceName, `node` as there), or
// the device alone, in full, when the port was given by its path; "Com3"
// alone when it opens the Windows port of its number, COM3. The full names
// stay in zivive-cli ports, --json and --log.
std::string PortLabel(int number, std::string_view device, bool byPath = false,
                      std::string_view node = {});

// The device of an entry that ports.conf leaves out: /dev/ttyS<n-1> on a
// POSIX system, COMn on Windows.
std::string DefaultDevice(int number, DeviceNaming naming);

// The highest COM port number the Windows programs open.
inline constexpr int MaxComPort = 255;

// A number in a COM port's name of this or more reads as this: far beyond
// any port, and no reading of a name overflows.
inline constexpr int ComNumberLimit = 1000000;

// The number n of a Windows port named "COMn" or "\\.\COMn": "COM" in any
// case and any number of decimal digits, leading zeros too ("com05" is 5),
// a number of ComNumberLimit or more read as ComNumberLimit. COM0 is 0.
// Nothing for any other name.
std::optional<int> ComNumber(std::string_view name);

// Why a COM port beyond MaxComPort is not opened and what to do, in words
// that follow "NAME: ": "the program opens the COM ports COM1 to COM255
// only; give the adapter a number in that range in Device Manager (...) and
// use that".
std::string ComRangeReason();

// A port's name as the user types it (zivive-cli's --port), read the way
// the platform names its ports. "Com" and digits name an entry; on Windows
// "COMn" and "\\.\COMn" (any case) also name the COM port n, so a name of
// an entry in another spelling than the chooser's ("COM5", "com5" rather than
// "Com5") names two ports when ports.conf maps that entry to another one.
struct PortName {
    enum class Kind {
        Entry,   // the entry Number, 1..16
        NoEntry, // "Com" and digits, but no entry (Com0, Com17 on POSIX systems; Com0 on Windows)
        Refused, // a COM port's name the Windows programs do not open: Why says why
        Other,   // no entry: a device named in the system's own way ("/dev/ttyUSB0",
                 // "COM23", "\\.\COM5"), or nothing the program knows
    };
    Kind What = Kind::Other;
    // The number in the name; one of ComNumberLimit or more counts as ComNumberLimit.
    int Number = 0;
    // An entry named in another spelling than "ComN", which with Windows
    // naming is also the COM port of its number: it stands for the entry
    // only where the entry opens that same port (see PortNameClash).
    bool AlsoPort = false;
    // Refused: why, in words that follow "--port NAME: ".
    std::string Why;
};

// Reads `given` as PortName says.
PortName ReadPortName(std::string_view given, DeviceNaming naming);

// Why a ports.conf was not read, as the shell found out.
enum class UnreadFile {
    Folder,     // it is a folder
    NotRegular, // a FIFO, a device, a socket, or a link to one
    TooLarge,   // larger than PortMap::MaxFileSize
    NoAccess,   // it cannot be looked at or read: the system says why
    NoOpen,     // it cannot be opened for reading: the system says why
};

// The reason for a file not read, as the map's error words it:
// "is a folder, not a file", "cannot be read (Permission denied)", ...
std::string UnreadFileReason(UnreadFile why, std::string_view systemText = {});

// A ports.conf as the shell found it: its text, no file at all, or why it
// was not read.
struct PortsConfText {
    bool Exists = false; // something is there under the name
    bool Read = false;   // its text is known: Text (empty when nothing is there)
    std::string Text;
    UnreadFile Why = UnreadFile::NoAccess; // when not read
    std::string SystemText;                // the system's words for why, when it gave any
};

class PortMap {
  public:
    // The largest ports.conf that is read.
    static constexpr std::size_t MaxFileSize = 64 * 1024;

    // No file: every entry opens its default device.
    PortMap() = default;
    explicit PortMap(DeviceNaming naming) : Naming_(naming) {}

    // Reads `text` as the contents of `file`: "ComN=DEVICE" lines, lines whose
    // first character other than a blank is '#', and blank lines. A malformed
    // line, one that is not UTF-8, or one holding a hidden character (see
    // Printable.h; a tab, or a CR ending the line, is none) is recorded in
    // Errors() and skipped; the other lines still count. A byte order mark
    // may start the text (see Utf8.h). A text that starts as UTF-16 is not
    // read: like Unread, the map maps nothing and has one error, "FILE: is
    // UTF-16 text; save it as UTF-8 (...)".
    static PortMap Parse(std::string_view text, std::string file,
                         DeviceNaming naming = DeviceNaming::Posix);
    // A map of `file` that the shell found but did not read: it maps nothing
    // and has one error, "FILE: REASON".
    static PortMap Unread(std::string file, UnreadFile why, std::string_view systemText = {},
                          DeviceNaming naming = DeviceNaming::Posix);
    // A map of `file`, which does not exist: it maps nothing and is no error.
    static PortMap Missing(std::string file, DeviceNaming naming = DeviceNaming::Posix);
    // The map of `file` as the shell found it: Parse, Unread or Missing.
    static PortMap Found(std::string file, const PortsConfText& found,
                         DeviceNaming naming = DeviceNaming::Posix);

    // Maps entry `number` (1..16) to `device`.
    void Map(int number, std::string device);
    // Maps entry `number` to the adapter `device` that the program gave it
    // when it first saw the adapter (see NewPorts.h).
    void Give(int number, std::string device);

    std::string Device(int number) const;
    // Whether a line of the file (or Map) names entry `number`; when not, it
    // opens DefaultDevice(number).
    bool Maps(int number) const { return Devices_.contains(number); }
    // Whether entry `number` was given to an adapter by the program rather
    // than by the user: given in this run, or mapped by a line that follows
    // the program's own comment for it ("# ..., first seen: given ComN").
    bool Automatic(int number) const { return Automatic_.contains(number); }
    // Whether a line of the file names entry `number`, well-formed or not: a
    // malformed line such as "Com2 /dev/ttyUSB0" may be the one meant to map
    // it, so the program gives that entry to no adapter of its own accord.
    bool Named(int number) const { return Maps(number) || Claimed_.contains(number); }
    // For an entry the file gives automatically: the time its comment says
    // it was given ("2026-12-31 14:05:09 UTC"), empty when the comment gives
    // none; and the adapter as the comment names it ("FT232R USB UART (FTDI)").
    std::string GivenAt(int number) const;
    std::string GivenTo(int number) const;
    // The line of the file (1 for the first) that maps entry `number`; 0
    // when no line of the file does (or Map or Give changed it since).
    int Line(int number) const;
    // Whether the map holds what the file says: false for a file that was
    // found but not read (Unread), or is UTF-16, whose lines are not known.
    bool Known() const { return Known_; }
    DeviceNaming Naming() const { return Naming_; }
    // The file the map was read from; empty when it came from no file.
    const std::string& File() const { return File_; }
    // One message per malformed line, "FILE line N: REASON", or one for a
    // file that was not read, "FILE: REASON".
    const std::vector<std::string>& Errors() const { return Errors_; }
    // Errors(), one a line.
    std::string ErrorText() const;

  private:
    DeviceNaming Naming_ = DeviceNaming::Posix;
    std::string File_;
    std::map<int, std::string> Devices_;
    std::set<int> Automatic_;
    std::set<int> Claimed_;
    std::map<int, int> Lines_;
    std::map<int, std::string> GivenAt_;
    std::map<int, std::string> GivenTo_;
    bool Known_ = true;
    std::vector<std::string> Errors_;
};

// The COM port that entry `number` of `map` opens on Windows, read from the
// name of its device (ComNumber): Number is 1..MaxComPort. Else Number is 0
// and Failure says why the entry cannot be opened by that name, in the same
// words in the window and in zivive-cli: "Cannot open Com5: /dev/ttyS0 is not
// the name of a COM port." for a name of no COM port (COM0 included), or for
// one beyond MaxComPort "Cannot open Com5 (COM300): " and ComRangeReason,
// then " in the Com5 line of PORTSCONF." when the map was read from a file.
// `byPath`: the user gave the device itself, which messages name alone.
struct EntryComPort {
    int Number = 0;
    std::string Failure;
};
EntryComPort ComPortOfEntry(int number, const PortMap& map, bool byPath = false);

// Why a name read as entry `number` that also names the COM port of its
// number (PortName::AlsoPort) is refused, naming both ports and how to give
// each, in words that follow "--port NAME: "; empty when entry `number` of
// `map` opens that very port, so that the name means one port.
std::string PortNameClash(int number, const PortMap& map);

} // namespace zivive
