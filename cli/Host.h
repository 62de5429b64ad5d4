#pragma once

// What zivive-cli needs of the system it runs on. The commands, the console's
// formatting, the JSON lines, the run log's line and the run itself are
// standard C++ shared by every platform; each platform (posix/, win32/)
// implements these functions once. Every text is UTF-8.

#include "NewPorts.h"
#include "PortFacts.h"
#include "PortMap.h"
#include "PortWords.h"
#include "ProgrammingRun.h"
#include "SerialLink.h"
#include "SystemWords.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zivive::cli::host {

// Called first by main(): output to a reader that has gone (a pipe closed by
// `| head -n 1`) is dropped rather than ending the program; the standard
// streams take UTF-8.
void Start();

// --- Standard streams -------------------------------------------------------

enum class Stream { Out, Err };

// Whether standard input, output or error is a terminal (a console).
bool InputIsTerminal();
bool IsTerminal(Stream stream);
// Writes all of `utf8` to the stream at once and flushes it. Errors (a
// reader gone) are ignored.
void Write(Stream stream, std::string_view utf8);
// Columns of the terminal on standard output; 80 when it does not say.
int TerminalColumns();

// --- Secrets ---------------------------------------------------------------

// From now on the process writes no core dump and other processes of the
// same user cannot read its memory (as far as the system allows).
void KeepOutOfCoreDumps();

// A secret read by ReadSecret or PromptSecret. Its bytes are wiped when it goes.
struct Secret {
    Secret() = default;
    ~Secret();
    Secret(Secret&&) = default;
    Secret& operator=(Secret&&) = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    std::string Bytes;
    // The file (or what standard input reads) is a regular file that users
    // other than its owner may read.
    bool ReadableByOthers = false;
};

// Reads at most `limit` bytes of the file `path`, or of standard input when
// `path` is empty, into a buffer reserved once (no copies left behind).
// Fails with the system's words for why ("Permission denied"). A FIFO that
// no program has open for writing is waited for until one writes to it and
// closes it, or a signal ends the program; `waiting` is called once, when
// about a second has gone by without a writer. A FIFO or pipe that has a
// writer (a shell's <(command)) is read without the call, however long its
// writer takes. (Windows has no such FIFOs: `waiting` is never called.)
std::variant<Secret, std::string> ReadSecret(const std::string& path, std::size_t limit,
                                             const std::function<void()>& waiting = {});

// How PromptSecret ended when it read no line.
enum class PromptEnd {
    Line,      // a line was read (its line break left off)
    NoEcho,    // echo could not be turned off; Secret holds nothing
    InputEnds, // the input ended before a line break
    TooLong,   // more than `limit` bytes before the line break
};
struct Prompted {
    PromptEnd End = PromptEnd::Line;
    Secret Text;
    std::string Why; // NoEcho: the system's words
};
// Turns echo off on the terminal of standard input, shows `prompt` on
// standard error, reads one line of at most `limit` bytes (of UTF-8) and
// puts the terminal's settings back. The line ends at Enter, CR or LF
// whatever the terminal's settings. The settings also come back when a stop
// (Ctrl-C, a signal) ends the program meanwhile; the Enter key still moves
// to the next line. On POSIX systems a stop of the job (Ctrl-Z, SIGTSTP)
// puts them back for as long as the program is stopped; once it continues,
// after any stop, what was typed so far is discarded, echo goes off again
// and `again` is shown before `prompt`. (A Windows console has no such stop:
// `again` is never shown there.)
Prompted PromptSecret(std::string_view prompt, std::size_t limit, std::string_view again = {});

// --- The run log -------------------------------------------------------------

// A file lines are appended to, each in one write under an exclusive lock,
// so that several programs may share it. A line is in the file whole or not
// at all, as far as the file allows: one the file takes only the first part
// of (a full disk, the file size limit) is written on, and what it took is
// cut off again when the rest is refused.
class AppendFile {
  public:
    virtual ~AppendFile() = default;
    enum class Result {
        Written, // the whole line is in the file
        NoLock,  // the file could not be locked; nothing was written
        NoWrite, // the file refused the line, or the rest of it; nothing of it is left there
        Partial, // the file refused the rest of the line, and the part it took stays there
    };
    // Appends `line`; unless Written, `why` gets the system's words ("No
    // space left on device", "File too large").
    virtual Result Append(std::string_view line, std::string& why) = 0;

  protected:
    // The rule above, for an Append that holds the lock; only the system's
    // calls are the platform's. `write(rest, refused)` hands the file `rest`
    // and returns how many of its bytes the file took: one write takes the
    // whole line, unless the file is full or at its size limit, when it
    // takes a part and the next write says why it takes no more. It returns
    // 0, with the system's words in `refused`, when the file took none (a
    // file that takes nothing without an error counts as full). When a part
    // was taken, `cutBack()` cuts it off again and says whether it could.
    static Result
    WriteWhole(std::string_view line, std::string& why,
               const std::function<std::size_t(std::string_view, std::string&)>& write,
               const std::function<bool()>& cutBack) {
        std::size_t done = 0;
        while (done < line.size()) {
            const std::size_t took = write(line.substr(done), why);
            if (took == 0) {
                // The part of a line would run into the next run's line: it goes again.
                return done > 0 && !cutBack() ? Result::Partial : Result::NoWrite;
            }
            done += took;
        }
        return Result::Written;
    }
};
// Opens `path` for appending, created readable by its owner only when
// missing, never waiting (a FIFO without reader is refused); or the system's
// words for why it cannot be.
std::variant<std::unique_ptr<AppendFile>, std::string> OpenAppend(const std::string& path);

// --- Time, places, ports -----------------------------------------------------

// A moment as the local clock shows it.
struct LocalTime {
    int Year = 1970, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
    int OffsetSeconds = 0; // local time minus UTC
};
LocalTime ToLocal(std::chrono::system_clock::time_point time);

// The path of UTF-8 text `utf8`. (A std::string alone is taken in the
// system's 8-bit code page on Windows.)
inline std::filesystem::path PathOf(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The user's folder of zivive's files (operators.tsv, ports.conf); empty
// when the user has none.
std::filesystem::path ConfigFolder();

// The serial ports present now.
std::vector<PresentPort> PresentPorts();

// Whether something exists at `path` (a device, a file; a link that points
// nowhere does not).
bool Exists(const std::string& path);

// Which device each entry Com1..Com16 opens: the user's ports.conf maps
// them (see PortMap), in their configuration folder (on Windows
// %APPDATA%\zivive-programmer); an entry it leaves out opens its usual
// device, /dev/ttyS<n-1> or the COM port of its number.
PortMap EntryMap();

// Gives each serial adapter among `present` that `map` does not know yet an
// entry (see NewPorts.h), kept in the file the platform keeps the map in.
GivenPorts GiveNewPorts(PortMap& map, const std::vector<PresentPort>& present);

// The device node `device` leads to now where it is a link
// (/dev/serial/by-id/... to /dev/ttyUSB0), for the short names people read
// (PortLabel); empty where it is none, or the system has no such links.
std::string DeviceNode(const std::string& device);

// How the system names its serial devices: paths, or COM ports.
DeviceNaming Naming();

// The device `given` names, when it names one in the system's own way rather
// than as an entry: a path (anything with a '/') on POSIX systems, "COMn" or
// "\\.\COMn" (any case, n from 1 to 255) on Windows, as "COMn". Nothing
// for anything else. Which of these names an entry as well is read by
// ReadPortName (PortMap.h).
std::optional<std::string> DeviceName(const std::string& given);

// --- The run -------------------------------------------------------------------

// The name of a stop request in messages: "SIGINT", "SIGTERM", "SIGHUP" on
// POSIX systems; the console's event on Windows. The number is what the
// exit status adds to 128: Windows gives Ctrl-C and Ctrl-Break the number of
// SIGINT and the console's closing that of SIGHUP.
std::string StopName(int stop);

// What the event loop tells the run. Each is called from Exec only.
class RunEvents {
  public:
    virtual ~RunEvents() = default;
    // Every TickMs: the k-th tick is due k * TickMs after Exec began; a tick
    // missed is skipped, not made up for.
    virtual void Tick() = 0;
    // `count` received bytes wait on the link; Link().GetChar takes them.
    virtual void Received(std::size_t count) = 0;
    // The open link lost its device (adapter pulled out, far end closed),
    // in words for the user; once per opening. The link stays open until closed.
    virtual void LineLost(const std::string& message) = 0;
    // A stop was requested (SIGINT, SIGTERM, SIGHUP; Ctrl-C, ...): once,
    // for the first one that arrived.
    virtual void Stopped(int stop) = 0;
};

// The serial link of a run, its stop requests and its event loop.
class RunHost {
  public:
    virtual ~RunHost() = default;
    // The port the run opens (Open throws with the user's words).
    virtual SerialLink& Link() = 0;
    // The advice to use a USB adapter that is present, for a run on entry
    // `number` that ended as `failure` (see zivive::AdapterHint); else empty.
    virtual std::string AdapterHint(int number, const FailureReason& failure) const = 0;
    // From now on stop requests are caught and kept for Exec; called before
    // the port opens, so that a stop never leaves it held. A stop the
    // program inherited as ignored stays ignored.
    virtual void CatchStops() = 0;
    // Runs the loop, ticks starting now, until Quit; returns its status.
    virtual int Exec(RunEvents& events) = 0;
    // Ends Exec with `status` once the current event is handled.
    virtual void Quit(int status) = 0;
    // From now on the link opens `device` (as DeviceName gives it, or a path
    // on POSIX systems) for entry `number`; a link that is open stays on its
    // device until it is opened again. The --repeat loop points its link at
    // the port a unit is on when it follows a USB socket.
    virtual void Aim(std::uint16_t number, const std::string& device) = 0;
};

// A run's host for the ports of `ports`, worded for `wording`. With `trace`,
// every opening, command sent, burst received and closing goes to standard
// error as "zivive.serial: HH:MM:SS.mmm PORT what", the password hidden.
std::unique_ptr<RunHost> MakeRunHost(PortMap ports, PortWording wording, bool trace);

// The device `device` is, its links followed: on POSIX systems the device
// node a path leads to ("/dev/serial/by-id/usb-FTDI_..." gives
// "/dev/ttyUSB0"), `device` itself when it leads nowhere; on Windows "COMn"
// for any spelling of a COM port, else `device` as given. Used to find the
// port of PresentPorts() an entry's line names.
std::string Canonical(const std::string& device);

// --- The station: many links, each on its own tick ---------------------------

// Link numbers are given by StationHost::AddLink, from 1, never given twice
// in the host's life.
using LinkId = int;

// What the station's event loop tells the station. Each is called from Exec
// only, one at a time, never from within another.
class StationEvents {
  public:
    virtual ~StationEvents() = default;
    // The station's own tick, every TickMs: the k-th is due k * TickMs after
    // Exec began; a tick missed is skipped, not made up for. The station
    // looks at PresentPorts() here, so a port that appears is seen within one
    // TickMs.
    virtual void Scan() = 0;
    // Link `link`'s tick: its k-th is due k * TickMs after AddLink made the
    // link (each link has its own phase); a tick missed is skipped, not made
    // up for. A link's ticks keep coming while it is closed.
    virtual void Tick(LinkId link) = 0;
    // `count` received bytes wait on `link`; its Link().GetChar takes them.
    virtual void Received(LinkId link, std::size_t count) = 0;
    // `link`, open, lost its device (adapter pulled out, far end closed), in
    // words for the user; once per opening. It stays open until closed.
    virtual void LineLost(LinkId link, const std::string& message) = 0;
    // A stop was requested (SIGINT, SIGTERM, SIGHUP; Ctrl-C, ...): once, for
    // the first one that arrived. Exec goes on until Quit: the station ends
    // its runs first.
    virtual void Stopped(int stop) = 0;
};

// The event loop of "program --port any --repeat": one thread serving any
// number of links at once. Every link is the serial link of one port, with
// its own port lock (a port another program or another link holds does not
// open: Open throws with the user's words, as RunHost's link does), its own
// tick schedule and its own trace. The events of a link that is closed or
// removed are not reported; events of links that are due together come one
// after another, in any order. Every function is called from the thread that
// runs Exec, also from within an event (AddLink, RemoveLink and Quit
// included).
class StationHost {
  public:
    virtual ~StationHost() = default;
    // A new link, closed, on `device` (a path on POSIX systems, "COMn" on
    // Windows), which it opens as entry 1: Link(id).Open(1). Its ticks begin
    // now (the first is due TickMs from now).
    virtual LinkId AddLink(const std::string& device) = 0;
    // The link `link` made; valid until RemoveLink(link).
    virtual SerialLink& Link(LinkId link) = 0;
    // Closes `link` and forgets it: no event names it afterwards, also none
    // that was due at the same time. Link(link) may not be used afterwards.
    virtual void RemoveLink(LinkId link) = 0;
    // The advice to use a USB adapter that is present, for a run on `link`
    // that ended as `failure` (see zivive::AdapterHint); else empty.
    virtual std::string AdapterHint(LinkId link, const FailureReason& failure) const = 0;
    // From now on stop requests are caught and kept for Exec.
    virtual void CatchStops() = 0;
    // Runs the loop, the station's ticks starting now, until Quit; returns
    // its status. Links added before Exec tick from when they were added.
    virtual int Exec(StationEvents& events) = 0;
    // Ends Exec with `status` once the current event is handled.
    virtual void Quit(int status) = 0;
};

// A station's host, its links worded for `wording` (ByPath: the user gave
// no entry) and traced as MakeRunHost's when `trace` is set, each trace line
// naming its link's device. Nothing (nullptr) on a platform that has no
// station yet: "--port any" is then refused.
std::unique_ptr<StationHost> MakeStationHost(PortWording wording, bool trace);

} // namespace zivive::cli::host
