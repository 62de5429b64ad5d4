#include "NewPorts.h"

#include "PortNumber.h"
#include "Printable.h"
#include "Utf8.h"

#include <algorithm>
#include <optional>

namespace zivive {

namespace {

bool IsBlank(char c) {
    return std::string_view(" \t\r\n\v\f").find(c) != std::string_view::npos;
}

// `text` without blanks at either end, and each run of blanks inside as one space.
std::string Simplified(std::string_view text) {
    std::string simple;
    bool blank = false;
    for (const char c : text) {
        if (IsBlank(c)) {
            blank = !simple.empty();
            continue;
        }
        if (blank) {
            simple += ' ';
            blank = false;
        }
        simple += c;
    }
    return simple;
}

// Whether `text` holds `part`, ASCII letters in any case.
bool ContainsAnyCase(std::string_view text, std::string_view part) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

std::string Entry(int number) {
    return "Com" + std::to_string(number);
}

bool SameAnyCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// Whether two device names are one device: Windows names a port in any
// case, with or without "\\.\" before it. Numbers read as ComNumberLimit
// may differ: such names are compared as they are.
bool SameDevice(std::string_view a, std::string_view b, DeviceNaming naming) {
    if (naming != DeviceNaming::Windows) {
        return a == b;
    }
    const std::optional<int> portA = ComNumber(a);
    return portA && *portA < ComNumberLimit ? portA == ComNumber(b) : SameAnyCase(a, b);
}

// What a line maps an entry to for the adapter `port`: its by-id link, or
// its COM port. Empty when it cannot stand in a line as it is.
std::string LineDevice(const PresentPort& port, DeviceNaming naming) {
    const std::string& device = naming == DeviceNaming::Windows ? port.Device : port.ById;
    const bool plain = !device.empty() && device.find_first_of(" \t\r\n\v\f") == std::string::npos;
    return plain && IsPrintable(device) ? device : std::string();
}

// The line break `text` uses: CRLF when its first line ends so.
std::string_view LineBreakOf(std::string_view text) {
    const std::size_t end = text.find('\n');
    return end != std::string_view::npos && end > 0 && text[end - 1] == '\r' ? "\r\n" : "\n";
}

// "A", "A and B", "A, B and C".
std::string Listed(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    }
    return text;
}

} // namespace

std::string AdapterModel(const PresentPort& port) {
    const std::string description = Simplified(Printable(port.Description));
    const std::string manufacturer = Simplified(Printable(port.Manufacturer));
    if (manufacturer.empty() || ContainsAnyCase(description, manufacturer)) {
        return description;
    }
    return description.empty() ? manufacturer : description + " (" + manufacturer + ")";
}

std::string AdapterName(const PresentPort& port) {
    const std::string model = AdapterModel(port);
    return model.empty() ? "serial adapter " + Printable(port.Device) : model;
}

std::string PortToolTip(std::string_view device, bool present, const PresentPort* port) {
    const std::string opens = "Opens " + Printable(device);
    if (!present) {
        return opens + " (no device there now)";
    }
    const std::string model = port != nullptr ? AdapterModel(*port) : std::string();
    return model.empty() ? opens : opens + ": " + model;
}

bool IsNewAdapter(const PresentPort& port, const PortMap& map) {
    const DeviceNaming naming = map.Naming();
    if (naming == DeviceNaming::Windows) {
        const std::optional<int> number = ComNumber(port.Device);
        if (!number || *number <= PortCount) {
            return false;
        }
    } else if (port.ById.empty()) {
        return false;
    }
    for (int number = 1; number <= PortCount; ++number) {
        const std::string device = map.Device(number);
        if (SameDevice(device, port.Device, naming) ||
            (!port.ById.empty() && device == port.ById)) {
            return false;
        }
    }
    return true;
}

NewPorts AssignNewPorts(const PortMap& map, std::string_view text,
                        const std::vector<PresentPort>& present) {
    NewPorts result;
    if (!map.Known()) {
        return result;
    }
    const DeviceNaming naming = map.Naming();
    std::vector<const PresentPort*> adapters;
    for (const PresentPort& port : present) {
        if (IsNewAdapter(port, map) && !LineDevice(port, naming).empty()) {
            adapters.push_back(&port);
        }
    }
    // The order the system would number them in: by-id names, COM numbers.
    const auto key = [naming](const PresentPort* port) {
        return naming == DeviceNaming::Windows
                   ? std::pair(ComNumber(port->Device).value_or(0), std::string())
                   : std::pair(0, port->ById);
    };
    std::stable_sort(adapters.begin(), adapters.end(),
                     [&](const PresentPort* a, const PresentPort* b) { return key(a) < key(b); });

    // An entry is free when no line names it and nothing answers at its default device.
    const auto free = [&](int number) {
        if (map.Named(number)) {
            return false;
        }
        const std::string own = DefaultDevice(number, naming);
        return std::none_of(
                   present.begin(), present.end(),
                   [&](const PresentPort& port) { return SameDevice(port.Device, own, naming); }) &&
               std::none_of(result.Given.begin(), result.Given.end(),
                            [&](const GivenEntry& given) { return given.Number == number; });
    };
    const std::string& file = map.File();
    for (const PresentPort* port : adapters) {
        const std::string device = LineDevice(*port, naming);
        int number = 1;
        while (number <= PortCount && !free(number)) {
            ++number;
        }
        if (number > PortCount) {
            std::string message = "No free entry for " + AdapterName(*port) + " (" +
                                  Printable(device) + "): Com1 to Com" + std::to_string(PortCount) +
                                  " are all taken";
            message += file.empty() ? "." : "; free one in " + Printable(file) + ".";
            result.Messages.push_back(std::move(message));
            continue;
        }
        result.Given.push_back(GivenEntry{number, device, AdapterName(*port)});
    }
    result.Appendix = PortsConfAppendix(text, result.Given, naming);
    return result;
}

std::string PortsConfAppendix(std::string_view text, const std::vector<GivenEntry>& given,
                              DeviceNaming naming) {
    // The file may have changed since the map was read: what it names now stays.
    const PortMap now = PortMap::Parse(text, {}, naming);
    const std::string_view lineBreak = LineBreakOf(text);
    std::string appendix;
    for (const GivenEntry& entry : given) {
        bool mapped = now.Named(entry.Number);
        for (int number = 1; number <= PortCount && !mapped; ++number) {
            mapped = now.Maps(number) && SameDevice(now.Device(number), entry.Device, naming);
        }
        if (!mapped) {
            appendix += AutomaticComment(entry.About, entry.Number);
            appendix += lineBreak;
            appendix += Entry(entry.Number) + "=" + entry.Device;
            appendix += lineBreak;
        }
    }
    // A file of a byte order mark alone is as empty: its first line is the new one.
    const std::string_view lines = utf8::WithoutByteOrderMark(text);
    if (!appendix.empty() && !lines.empty() && !lines.ends_with('\n')) {
        appendix.insert(0, lineBreak);
    }
    return appendix;
}

PortMap DecisionMap(const PortMap& map, const PortsConfText& now) {
    if (map.File().empty() || !map.Known() || !now.Read || utf8::IsUtf16(now.Text)) {
        return map;
    }
    // The file as it is now: lines another run of the program, or the user,
    // added since the map was read count as theirs.
    PortMap current = PortMap::Parse(now.Text, map.File(), map.Naming());
    // What this run gave and could not write still holds for it, where the
    // file has not given the entry or the device to another since.
    for (int number = 1; number <= PortCount; ++number) {
        if (!map.Automatic(number) || current.Named(number)) {
            continue;
        }
        const std::string device = map.Device(number);
        bool mapped = false;
        for (int other = 1; other <= PortCount && !mapped; ++other) {
            mapped = current.Maps(other) && SameDevice(current.Device(other), device, map.Naming());
        }
        if (!mapped) {
            current.Give(number, device);
        }
    }
    return current;
}

GivenPorts GiveNewPorts(PortMap& map, const PortsConfText& now,
                        const std::vector<PresentPort>& present,
                        const std::function<std::string(std::string_view)>& replaceFile,
                        std::string_view notWritten) {
    GivenPorts result;
    PortMap decided = DecisionMap(map, now);
    NewPorts ports = AssignNewPorts(decided, now.Text, present);
    result.Messages = std::move(ports.Messages);
    if (ports.Given.empty()) {
        return result;
    }
    GiveEntries(decided, ports.Given);
    map = std::move(decided);
    result.Given = std::move(ports.Given);
    if (map.File().empty()) {
        return result; // no configuration folder: for this run only
    }
    const std::size_t size = now.Text.size() + ports.Appendix.size();
    std::string why;
    if (!notWritten.empty()) {
        result.Messages.push_back(NotWrittenMessage(result.Given, map.File(), notWritten));
        return result;
    }
    if (!now.Read) {
        why = "it " + UnreadFileReason(now.Why, now.SystemText);
    } else if (utf8::IsUtf16(now.Text)) {
        // Saved as UTF-16 since the map was read: UTF-8 lines added would break it.
        why = "it is UTF-16 text now";
    } else if (!ports.Appendix.empty() && size > PortMap::MaxFileSize) {
        // A file the program would refuse to read is never written.
        result.Messages.push_back(NotWrittenMessage(
            result.Given, map.File(),
            (result.Given.size() == 1 ? "its line would make it larger than "
                                      : "their lines would make it larger than ") +
                std::to_string(PortMap::MaxFileSize / 1024) +
                " KiB, more than the program reads; remove lines it does not need"));
        return result;
    } else if (!ports.Appendix.empty()) {
        why = replaceFile(now.Text + ports.Appendix);
    }
    if (why.empty()) {
        result.Saved = true; // written now, or the file already had the lines
        result.Notes.push_back(GivenEntriesNote(result.Given, map.File()));
    } else {
        result.Messages.push_back(UnsavedEntriesMessage(result.Given, map.File(), why));
    }
    return result;
}

void GiveEntries(PortMap& map, const std::vector<GivenEntry>& given) {
    for (const GivenEntry& entry : given) {
        map.Give(entry.Number, entry.Device);
    }
}

std::string GivenEntriesNote(const std::vector<GivenEntry>& given, std::string_view file) {
    std::vector<std::string> parts;
    for (const GivenEntry& entry : given) {
        parts.push_back(Entry(entry.Number) + " now opens " + entry.About + ", at " +
                        Printable(entry.Device));
    }
    return Listed(parts) + "; written to " + Printable(file) + ".";
}

std::string NotWrittenMessage(const std::vector<GivenEntry>& given, std::string_view file,
                              std::string_view why) {
    std::vector<std::string> parts;
    for (const GivenEntry& entry : given) {
        parts.push_back(Entry(entry.Number) + " opens " + entry.About);
    }
    return Listed(parts) + " for now: " + Printable(file) + " was not changed (" + Printable(why) +
           ").";
}

std::string UnsavedEntriesMessage(const std::vector<GivenEntry>& given, std::string_view file,
                                  std::string_view systemText) {
    std::vector<std::string> parts;
    std::string lines;
    for (const GivenEntry& entry : given) {
        parts.push_back(Entry(entry.Number) + " opens " + entry.About);
        lines += "\n  " + Entry(entry.Number) + "=" + Printable(entry.Device);
    }
    std::string text = Listed(parts) + " for now";
    const std::string why = Printable(systemText);
    text += ": " + Printable(file) + " could not be saved" + (why.empty() ? "" : " (" + why + ")") +
            (given.size() == 1 ? ". To keep it, add this line to the file:"
                               : ". To keep them, add these lines to the file:");
    return text + lines;
}

} // namespace zivive
