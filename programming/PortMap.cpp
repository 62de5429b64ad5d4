#include "PortMap.h"

#include "Printable.h"
#include "Utf8.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace zivive {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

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
    return name.size() <= 5 ? ComNumber(name).value_or(0) : 0;
}

// The entry that a malformed line seems to name by its first word ("Com2"
// in "Com2 /dev/ttyUSB0" or "Com2="); 0 for none.
int NamedEntry(std::string_view line) {
    const std::size_t end = line.find_first_of("= \t");
    return EntryNumber(line.substr(0, end));
}

} // namespace

std::string AutomaticComment(std::string_view about, int number) {
    return "# " + std::string(about) + ", first seen: given Com" + std::to_string(number);
}

std::string PortLabel(int number, std::string_view device, bool byPath) {
    if (byPath) {
        return Printable(device);
    }
    // Windows names the device after the entry: naming it again tells nothing.
    if (device == DefaultDevice(number, DeviceNaming::Windows)) {
        return "Com" + std::to_string(number);
    }
    return "Com" + std::to_string(number) + " (" + Printable(device) + ")";
}

std::string DefaultDevice(int number, DeviceNaming naming) {
    return naming == DeviceNaming::Windows ? "COM" + std::to_string(number)
                                           : "/dev/ttyS" + std::to_string(number - 1);
}

std::optional<int> ComNumber(std::string_view name) {
    if (name.starts_with("\\\\.\\")) {
        name.remove_prefix(4);
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (name.size() < 4 || lower(name[0]) != 'c' || lower(name[1]) != 'o' ||
        lower(name[2]) != 'm') {
        return std::nullopt;
    }
    int number = 0;
    for (const char digit : name.substr(3)) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        number = std::min(number * 10 + (digit - '0'), ComNumberLimit);
    }
    return number;
}

std::string ComRangeReason() {
    return "the program opens the COM ports COM1 to COM" + std::to_string(MaxComPort) +
           " only; give the adapter a number in that range in Device Manager (the port's "
           "Properties, Port Settings, Advanced) and use that";
}

PortName ReadPortName(std::string_view given, DeviceNaming naming) {
    PortName name;
    // "\\.\COM5" is the system's own name of a port, never an entry.
    const bool systemName = given.starts_with("\\\\.\\");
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
        name.AlsoPort = given != "Com" + std::to_string(*number);
        return name;
    }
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
    if (!com || *com < 1) {
        port.Failure =
            byPath ? "Cannot open " + shown + ": it is not the name of a COM port."
                   : "Cannot open " + entry + ": " + shown + " is not the name of a COM port.";
        return port;
    }
    // A COM port all the same, which the user can renumber.
    port.Failure = "Cannot open " + PortLabel(number, device, byPath) + ": " + ComRangeReason();
    port.Failure += byPath || map.File().empty()
                        ? "."
                        : " in the " + entry + " line of " + Printable(map.File()) + ".";
    return port;
}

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
    text = utf8::WithoutByteOrderMark(text);
    bool more = true;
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
        const std::string_view before = std::exchange(comment, std::string_view());
        if (line.empty() || line.starts_with('#')) {
            comment = line.starts_with('#') ? line : std::string_view();
            continue;
        }
        if (const int named = NamedEntry(line); named >= 1 && named <= PortCount) {
            map.Claimed_.insert(named);
        }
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
            if (before.ends_with(": given Com" + std::to_string(number))) {
                map.Automatic_.insert(number);
            }
        }
    }
    return map;
}

PortMap PortMap::Unread(std::string file, UnreadFile why, std::string_view systemText,
                        DeviceNaming naming) {
    PortMap map(naming);
    map.File_ = std::move(file);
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
    if (!found.Exists) {
        return Missing(std::move(file), naming);
    }
    if (!found.Read) {
        return Unread(std::move(file), found.Why, found.SystemText, naming);
    }
    return Parse(found.Text, std::move(file), naming);
}

void PortMap::Map(int number, std::string device) {
    Devices_[number] = std::move(device);
    Automatic_.erase(number);
}

void PortMap::Give(int number, std::string device) {
    Devices_[number] = std::move(device);
    Automatic_.insert(number);
}

std::string PortMap::Device(int number) const {
    const auto found = Devices_.find(number);
    return found != Devices_.end() ? found->second : DefaultDevice(number, Naming_);
}

std::string PortMap::ErrorText() const {
    std::string text;
    for (const std::string& error : Errors_) {
        text += (text.empty() ? "" : "\n") + error;
    }
    return text;
}

} // namespace zivive
