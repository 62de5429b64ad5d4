/*
 * Reads a port map's text into a PortMap, says which device each entry opens, and puts ports and
 * failures into words for people. Found picks Parse, Unread or Missing; whichever it picks, Device
 * answers for an entry, falling back on DefaultDevice where nothing is mapped. ComNumber is the
 * one reader of COM names: EntryNumber, ReadPortName, PortNameClash and ComPortOfEntry all rest on
 * it. AutomaticComment and ReadAutomaticComment are a pair, one writing the form that the other
 * takes apart while Parse runs.
 */
#include "PortMap.h"

#include "Printable.h"
#include "Utf8.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace zivive {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

// The result is a view into the caller's characters, so it lives no longer than they do. Text that
// is empty or all blanks gives an empty view.
std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The first hidden character of `line` other than a tab, or nothing.
std::optional<char32_t> HiddenCharacter(std::string_view line) {
    while (!line.empty()) {
        // The loop ends because TakeChar takes what it reads off the front of `line`. A read that
        // yields no character is passed over; Parse has checked the encoding by then.
        const auto c = utf8::TakeChar(line);
        if (c && *c != U'\t' && IsHidden(*c)) {
            return c;
        }
    }
    return std::nullopt;
}

// The entry a name such as "Com3" or "COM12" stands for: a COM port's name
// (ComNumber) of two digits at most; 0 for none.
int EntryNumber(std::string_view name) {
    // Five characters are "Com" and two digits, so "Com05" is 5, while "Com005" and "\\.\COM5" are
    // too long and give 0. The result may be as high as 99: callers check it against PortCount.
    return name.size() <= 5 ? ComNumber(name).value_or(0) : 0;
}

// The entry that a malformed line seems to name by its first word ("Com2"
// in "Com2 /dev/ttyUSB0" or "Com2="); 0 for none.
int NamedEntry(std::string_view line) {
    // With no '=' or blank in the line, `end` is npos and the whole line is taken as the name.
    const std::size_t end = line.find_first_of("= \t");
    return EntryNumber(line.substr(0, end));
}

// Whether `text` is a time as GivenTime writes it, "2026-12-31 14:05:09 UTC".
bool IsGivenTime(std::string_view text) {
    constexpr std::string_view kForm = "0000-00-00 00:00:00 UTC";
    if (text.size() != kForm.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kForm.size(); ++i) {
        // A '0' in the form stands for any digit and every other character must match exactly.
        // Only the shape is checked, so a month of 99 passes.
        if (kForm[i] == '0' ? text[i] < '0' || text[i] > '9' : text[i] != kForm[i]) {
            return false;
        }
    }
    return true;
}

// The adapter and the time an automatic comment (AutomaticComment) names,
// `given` being its end, ": given ComN". The time is empty when the comment
// gives none; a comment of another form names the adapter by all of its
// text.
std::pair<std::string_view, std::string_view> ReadAutomaticComment(std::string_view comment,
                                                                   std::string_view given) {
    // The caller must have checked that the comment starts with '#' and ends with `given`. As
    // `given` starts with ':', cutting it off leaves at least the '#' for the next step.
    comment.remove_suffix(given.size());
    comment.remove_prefix(1); // '#'
    comment = Trimmed(comment);
    constexpr std::string_view kSeen = ", first seen";
    if (comment.ends_with(kSeen)) {
        return {comment.substr(0, comment.size() - kSeen.size()), {}};
    }
    // The last match is taken, so an adapter whose own name holds ", first seen " keeps it. In
    // "FT232R, first seen 2026-12-31 14:05:09 UTC" the match is at 6 and the time starts at 6 + 12
    // + 1 = 19.
    const std::size_t seen = comment.rfind(std::string(kSeen) + " ");
    if (seen != std::string_view::npos && IsGivenTime(comment.substr(seen + kSeen.size() + 1))) {
        return {comment.substr(0, seen), comment.substr(seen + kSeen.size() + 1)};
    }
    return {comment, {}};
}

} // namespace

// Parse recognizes the ending ": given ComN" and ReadAutomaticComment the words ", first seen".
// Change the wording here and there together, or entries in files already written lose their
// automatic mark or their time.
std::string AutomaticComment(std::string_view about, int number, std::string_view when) {
    std::string comment = "# ";
    comment += about;
    comment += ", first seen";
    if (!when.empty()) {
        comment += ' ';
        comment += when;
    }
    return comment + ": given Com" + std::to_string(number);
}

std::string ShortDeviceName(std::string_view device, std::string_view node) {
    const auto lastPart = [](std::string_view path) {
        const std::size_t slash = path.find_last_of('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    };
    // A node's name as the system's own tools give it: its path below /dev
    // ("ttyUSB0", "pts/3"), else its last part.
    const auto nodeName = [&lastPart](std::string_view path) {
        // "/dev/" alone has no part below it; it goes to lastPart, which gives an empty name for a
        // path ending in a slash.
        return path.starts_with("/dev/") && path.size() > 5 ? path.substr(5) : lastPart(path);
    };
    if (!node.empty() && !nodeName(node).empty()) {
        return Printable(nodeName(node));
    }
    if (device.starts_with("\\\\.\\")) {
        device.remove_prefix(4);
    }
    const bool byId = device.starts_with("/dev/serial/by-id/");
    const bool byPath = device.starts_with("/dev/serial/by-path/");
    std::string_view name = lastPart(device);
    // An empty device, or one ending in a slash, has no last part: it is shown whole.
    if (name.empty()) {
        return Printable(device);
    }
    if (!byId && !byPath) {
        return Printable(nodeName(device));
    }
    // What every such link has: the bus before, the interface and port after.
    for (const std::string_view bus : {"usb-", "pci-", "platform-"}) {
        // At most one bus name goes, and never the whole name. A by-path link keeps its bus, which
        // is part of where the socket is.
        if (byId && name.starts_with(bus) && name.size() > bus.size()) {
            name.remove_prefix(bus.size());
            break;
        }
    }
    // Finds the last `part` that has something before it and only digits after it up to the end.
    // Anything else gives npos, so a cut made at the result never leaves the name empty.
    const auto digitsAfter = [&name](std::string_view part) {
        const std::size_t at = name.rfind(part);
        if (at == std::string_view::npos || at == 0 || at + part.size() == name.size()) {
            return std::string_view::npos;
        }
        const std::string_view digits = name.substr(at + part.size());
        return digits.find_first_not_of("0123456789") == std::string_view::npos
                   ? at
                   : std::string_view::npos;
    };
    // The port goes first because it stands last: "A1-if00-port0" becomes "A1-if00", then "A1". In
    // the other order "-if" would be followed by "00-port0", which is not all digits, and would
    // stay.
    if (const std::size_t port = digitsAfter("-port"); port != std::string_view::npos) {
        name = name.substr(0, port);
    }
    if (const std::size_t interface = digitsAfter("-if"); interface != std::string_view::npos) {
        name = name.substr(0, interface);
    }
    // The end tells adapters apart: a serial number, the socket's last hop.
    constexpr std::size_t kLongest = 32;
    std::string shown = Printable(name);
    if (shown.size() > kLongest) {
        // Sizes are in bytes. Of 40 bytes the last 29 are kept, from offset 11, and the dots bring
        // the result to 32; skipping the rest of a split UTF-8 character can only shorten it.
        std::size_t from = shown.size() - (kLongest - 3);
        while (from < shown.size() && (static_cast<unsigned char>(shown[from]) & 0xC0) == 0x80) {
            ++from; // not within a character
        }
        std::string end("...");
        end.append(shown, from, std::string::npos);
        shown = std::move(end);
    }
    return shown;
}

std::string PortLabel(int number, std::string_view device, bool byPath, std::string_view node) {
    if (byPath) {
        return Printable(device);
    }
    // Windows names the device after the entry: naming it again tells nothing.
    if (device == DefaultDevice(number, DeviceNaming::Windows)) {
        return "Com" + std::to_string(number);
    }
    return "Com" + std::to_string(number) + " (" + ShortDeviceName(device, node) + ")";
}

std::string DefaultDevice(int number, DeviceNaming naming) {
    // The ttyS devices count from 0 and the entries from 1, so Com1 opens /dev/ttyS0.
    return naming == DeviceNaming::Windows ? "COM" + std::to_string(number)
                                           : "/dev/ttyS" + std::to_string(number - 1);
}

std::optional<int> ComNumber(std::string_view name) {
    if (name.starts_with("\\\\.\\")) {
        name.remove_prefix(4);
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    // Four characters are the least, so "COM" without a digit is no port's name.
    if (name.size() < 4 || lower(name[0]) != 'c' || lower(name[1]) != 'o' ||
        lower(name[2]) != 'm') {
        return std::nullopt;
    }
    int number = 0;
    for (const char digit : name.substr(3)) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        // Capping at every digit keeps the product small: at most 1000000 * 10 + 9, which fits an
        // int however many digits follow. The loop still goes on, so a later character that is no
        // digit refuses the name.
        number = std::min(number * 10 + (digit - '0'), ComNumberLimit);
    }
    return number;
}

// The text has no full stop at its end, since ComPortOfEntry goes on with either "." or the line
// of the file to change.
std::string ComRangeReason() {
    return "the program opens the COM ports COM1 to COM" + std::to_string(MaxComPort) +
           " only; give the adapter a number in that range in Device Manager (the port's "
           "Properties, Port Settings, Advanced) and use that";
}

PortName ReadPortName(std::string_view given, DeviceNaming naming) {
    PortName name;
    // "\\.\COM5" is the system's own name of a port, never an entry.
    const bool systemName = given.starts_with("\\\\.\\");
    // Such a name stays Other with Number 0, as no COM ports exist under this naming.
    if (systemName && naming != DeviceNaming::Windows) {
        return name;
    }
    const std::optional<int> number = ComNumber(given);
    if (!number) {
        return name;
    }
    name.Number = *number;
    if (naming != DeviceNaming::Windows) {
        // No COM ports here: "COM5" and "com5" are Com5.
        name.What = IsPortNumber(*number) ? PortName::Kind::Entry : PortName::Kind::NoEntry;
        return name;
    }
    if (!systemName && IsPortNumber(*number)) {
        name.What = PortName::Kind::Entry;
        // Only the exact spelling "Com5" means the entry alone; "COM5", "com5" and "Com05" set the
        // flag, and PortNameClash then tells whether the two meanings differ.
        name.AlsoPort = given != "Com" + std::to_string(*number);
        return name;
    }
    // What gets here is a system name or a number that is no entry. From 1 to MaxComPort it stays
    // Other with its Number set, as for "COM23" or "\\.\COM5"; "COM300" is refused.
    if (*number == 0) {
        name.What = PortName::Kind::NoEntry;
    } else if (*number > MaxComPort) {
        name.What = PortName::Kind::Refused;
        name.Why = ComRangeReason();
    }
    return name;
}

std::string PortNameClash(int number, const PortMap& map) {
    const std::string device = map.Device(number);
    const std::string port = DefaultDevice(number, DeviceNaming::Windows);
    // Numbers are compared, not spellings, so an entry 5 mapped to "com5" or "\\.\COM5" is no
    // clash. A device that is no COM port has no number and never equals one.
    if (ComNumber(device) == number) {
        return {};
    }
    const std::string entry = "Com" + std::to_string(number);
    const std::string file = map.File().empty() ? "ports.conf" : Printable(map.File());
    return "this names two ports: the entry " + entry + ", which opens " + Printable(device) +
           " (" + file + " maps it there), and the port " + port + "; give " + entry +
           " for the entry, or \\\\.\\" + port + " for the port";
}

EntryComPort ComPortOfEntry(int number, const PortMap& map, bool byPath) {
    const std::string device = map.Device(number);
    const std::optional<int> com = ComNumber(device);
    EntryComPort port;
    if (com && *com >= 1 && *com <= MaxComPort) {
        port.Number = *com;
        return port;
    }
    const std::string entry = "Com" + std::to_string(number);
    const std::string shown = Printable(device);
    // COM0 is read as a number but is no port, so it gets the same words as a name like
    // /dev/ttyS0. Past this test the number is above MaxComPort.
    if (!com || *com < 1) {
        port.Failure =
            byPath ? "Cannot open " + shown + ": it is not the name of a COM port."
                   : "Cannot open " + entry + ": " + shown + " is not the name of a COM port.";
        return port;
    }
    // A COM port all the same, which the user can renumber.
    port.Failure = "Cannot open " + PortLabel(number, device, byPath) + ": " + ComRangeReason();
    // A line to change is named only when the device came by way of an entry and the map has a
    // file.
    port.Failure += byPath || map.File().empty()
                        ? "."
                        : " in the " + entry + " line of " + Printable(map.File()) + ".";
    return port;
}

// The system's words are used only for NoAccess and NoOpen; the other reasons are complete without
// them.
std::string UnreadFileReason(UnreadFile why, std::string_view systemText) {
    switch (why) {
    case UnreadFile::Folder:
        return "is a folder, not a file";
    case UnreadFile::NotRegular:
        return "is not a regular file";
    case UnreadFile::TooLarge:
        return "is larger than " + std::to_string(PortMap::MaxFileSize / 1024) +
               " KiB, too large for a port map";
    case UnreadFile::NoAccess:
        return "cannot be read (" + Printable(systemText) + ")";
    case UnreadFile::NoOpen:
        return "cannot be opened for reading (" + Printable(systemText) + ")";
    }
    return {};
}

PortMap PortMap::Parse(std::string_view text, std::string file, DeviceNaming naming) {
    PortMap map(naming);
    map.File_ = std::move(file);
    std::map<int, int> firstLine; // entry -> line that mapped it
    int lineNumber = 0;
    // The comment line just before the current one, trimmed; empty when that
    // line was no comment.
    std::string_view comment;
    const std::string shownFile = Printable(map.File_);
    // Read as UTF-8, every line would be an error: one message instead, and
    // no line is known.
    if (utf8::IsUtf16(text)) {
        map.Known_ = false;
        map.Errors_.push_back(shownFile + ": " + utf8::Utf16FileReason());
        return map;
    }
    // Left in place, the mark would become part of the first line and so of the name of its entry.
    text = utf8::WithoutByteOrderMark(text);
    bool more = true;
    // Runs at least once, and once more after a final line break; that last empty line maps
    // nothing and gives no error.
    while (more) {
        const std::size_t end = text.find('\n');
        more = end != std::string_view::npos;
        std::string_view line = text.substr(0, end);
        text.remove_prefix(more ? end + 1 : text.size());
        ++lineNumber;
        const auto fail = [&](const std::string& reason) {
            map.Errors_.push_back(shownFile + " line " + std::to_string(lineNumber) + ": " +
                                  reason);
        };
        // Files with Windows line ends are accepted this way. It must come before the search for
        // hidden characters, as a CR at the end is allowed.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!utf8::IsValid(line)) {
            fail("not UTF-8 text; a line holds printable text only");
            continue;
        }
        // A NUL would cut a device's name short, an escape sequence garble the
        // error box, a change of direction turn the message around: such a
        // line is no entry, wherever the character is.
        if (const auto c = HiddenCharacter(line)) {
            fail(DescribeCharacter(*c) + "; a line holds printable text only");
            continue;
        }
        line = Trimmed(line);
        // The remembered comment is taken and cleared in one step, so it counts for this line
        // alone: a blank line or another entry in between breaks the link.
        const std::string_view before = std::exchange(comment, std::string_view());
        if (line.empty() || line.starts_with('#')) {
            comment = line.starts_with('#') ? line : std::string_view();
            continue;
        }
        // Comes before the checks of form, so that "Com2 /dev/ttyUSB0", which fails for want of a
        // '=', still makes Named(2) true.
        if (const int named = NamedEntry(line); named >= 1 && named <= PortCount) {
            map.Claimed_.insert(named);
        }
        // The first '=' divides the line, so a device may hold others: "Com1=/dev/a=b" maps Com1
        // to "/dev/a=b".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            fail("expected ComN=DEVICE, found \"" + std::string(line) + "\"");
            continue;
        }
        const std::string name(Trimmed(line.substr(0, equals)));
        const std::string device(Trimmed(line.substr(equals + 1)));
        const int number = EntryNumber(name);
        if (number < 1 || number > PortCount) {
            fail("\"" + name + "\" is not a port entry; use Com1 to Com" +
                 std::to_string(PortCount));
        } else if (device.empty()) {
            fail("no device after \"" + name + "=\"");
        } else if (const auto seen = firstLine.find(number); seen != firstLine.end()) {
            fail("Com" + std::to_string(number) + " is already mapped on line " +
                 std::to_string(seen->second));
        } else {
            firstLine[number] = lineNumber;
            map.Devices_[number] = device;
            map.Lines_[number] = lineNumber;
            const std::string given = ": given Com" + std::to_string(number);
            // The number must be this line's own: a comment ending in ": given Com2" above a Com3
            // line leaves Com3 the user's. "Com12" does not pass for Com2, because the words
            // before the number are compared too.
            if (before.ends_with(given)) {
                map.Automatic_.insert(number);
                const auto [about, when] = ReadAutomaticComment(before, given);
                // `about` and `when` are views into the caller's text, which the map may outlive,
                // so both are copied.
                map.GivenTo_[number] = std::string(about);
                if (!when.empty()) {
                    map.GivenAt_[number] = std::string(when);
                }
            }
        }
    }
    return map;
}

PortMap PortMap::Unread(std::string file, UnreadFile why, std::string_view systemText,
                        DeviceNaming naming) {
    PortMap map(naming);
    map.File_ = std::move(file);
    // This sets an unread file apart from a missing one: neither maps anything, but after Missing
    // the map still counts as known.
    map.Known_ = false;
    map.Errors_.push_back(Printable(map.File_) + ": " + UnreadFileReason(why, systemText));
    return map;
}

PortMap PortMap::Missing(std::string file, DeviceNaming naming) {
    PortMap map(naming);
    map.File_ = std::move(file);
    return map;
}

PortMap PortMap::Found(std::string file, const PortsConfText& found, DeviceNaming naming) {
    // Must be asked first: a PortsConfText left at its defaults has Read false as well, and would
    // otherwise be reported as a file that cannot be read.
    if (!found.Exists) {
        return Missing(std::move(file), naming);
    }
    if (!found.Read) {
        return Unread(std::move(file), found.Why, found.SystemText, naming);
    }
    return Parse(found.Text, std::move(file), naming);
}

// Drops all that Parse noted about the line behind the old mapping, so Line gives 0 and GivenAt
// and GivenTo are empty. The number is not checked here: the caller keeps it within 1 to 16.
void PortMap::Map(int number, std::string device) {
    Devices_[number] = std::move(device);
    Automatic_.erase(number);
    Lines_.erase(number);
    GivenAt_.erase(number);
    GivenTo_.erase(number);
}

void PortMap::Give(int number, std::string device) {
    Map(number, std::move(device));
    // Has to follow Map, which clears the automatic mark.
    Automatic_.insert(number);
}

std::string PortMap::GivenAt(int number) const {
    const auto found = GivenAt_.find(number);
    return found != GivenAt_.end() ? found->second : std::string();
}

std::string PortMap::GivenTo(int number) const {
    const auto found = GivenTo_.find(number);
    return found != GivenTo_.end() ? found->second : std::string();
}

int PortMap::Line(int number) const {
    const auto found = Lines_.find(number);
    // Parse counts lines from 1, which leaves 0 free to mean none.
    return found != Lines_.end() ? found->second : 0;
}

std::string PortMap::Device(int number) const {
    const auto found = Devices_.find(number);
    return found != Devices_.end() ? found->second : DefaultDevice(number, Naming_);
}

std::string PortMap::ErrorText() const {
    std::string text;
    for (const std::string& error : Errors_) {
        // The line break goes before each message but the first, so the text neither starts nor
        // ends with one, and no errors give an empty text.
        text += (text.empty() ? "" : "\n") + error;
    }
    return text;
}

} // namespace zivive
