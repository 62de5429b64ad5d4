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
            // Nothing written yet means a leading run, which is dropped. A trailing run sets the
            // flag too, but no character follows to turn it into a space, so "  USB \t UART "
            // becomes "USB UART".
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
    // An empty `part` would be found in any text that is not empty, so AdapterModel rules out an
    // empty maker before it asks.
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
    // AssignNewPorts passes over an adapter that gets an empty result here, without a message: a
    // blank or an unprintable character in the name would not survive as part of a line.
    const std::string& device = naming == DeviceNaming::Windows ? port.Device : port.ById;
    const bool plain = !device.empty() && device.find_first_of(" \t\r\n\v\f") == std::string::npos;
    return plain && IsPrintable(device) ? device : std::string();
}

// The line break `text` uses: CRLF when its first line ends so.
std::string_view LineBreakOf(std::string_view text) {
    const std::size_t end = text.find('\n');
    // The test for `end > 0` keeps the look at the byte before from leaving the text when it
    // begins with a line break. A text without any line break gets "\n".
    return end != std::string_view::npos && end > 0 && text[end - 1] == '\r' ? "\r\n" : "\n";
}

// Whether entry device `device` (a line's device, or a default one) reaches
// `port`: names it, its by-id link, or the socket it is plugged into.
bool Reaches(std::string_view device, const PresentPort& port, DeviceNaming naming) {
    return SameDevice(device, port.Device, naming) || (!port.ById.empty() && device == port.ById) ||
           (!port.Socket.empty() && device == port.Socket);
}

// An adapter and the device that reaches it, without saying the same twice:
// "FT232R USB UART (FTDI), at /dev/serial/by-id/...", "serial adapter COM17".
std::string At(const std::string& about, std::string_view device) {
    const std::string shown = Printable(device);
    return about.find(shown) != std::string::npos ? about : about + ", at " + shown;
}

// The same in parentheses: "FT232R USB UART (FTDI) (/dev/serial/by-id/...)".
std::string Named(const std::string& about, std::string_view device) {
    const std::string shown = Printable(device);
    return about.find(shown) != std::string::npos ? about : about + " (" + shown + ")";
}

} // namespace

std::string AdapterModel(const PresentPort& port) {
    const std::string description = Simplified(Printable(port.Description));
    const std::string manufacturer = Simplified(Printable(port.Manufacturer));
    // A maker already named in the description is not repeated: "FTDI Cable" by "ftdi" stays "FTDI
    // Cable". When both are empty the result is empty, which AdapterName and PortToolTip take as
    // nothing known.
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
    // `port` may be null, and it is not looked at for a device that is absent.
    const std::string model = port != nullptr ? AdapterModel(*port) : std::string();
    return model.empty() ? opens : opens + ": " + model;
}

std::string EntryToolTip(const PortMap& map, int number, const std::vector<PresentPort>& present,
                         const DeviceExists& exists) {
    const std::string device = map.Device(number);
    const auto found = std::find_if(present.begin(), present.end(), [&](const PresentPort& port) {
        return Reaches(device, port, map.Naming());
    });
    if (found != present.end()) {
        return PortToolTip(device, true, &*found);
    }
    return PortToolTip(device, exists && exists(device));
}

std::vector<std::string> PortToolTips(const PortMap& map, const std::vector<PresentPort>& present,
                                      const DeviceExists& exists) {
    std::vector<std::string> tips;
    for (int number = 1; number <= PortCount; ++number) {
        tips.push_back(EntryToolTip(map, number, present, exists));
    }
    return tips;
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
        if (Reaches(map.Device(number), port, naming)) {
            return false;
        }
    }
    return true;
}

int EntryReaching(const PresentPort& port, const PortMap& map) {
    for (int number = 1; number <= PortCount; ++number) {
        if (Reaches(map.Device(number), port, map.Naming())) {
            return number;
        }
    }
    return 0;
}

std::string GivenTime(std::int64_t unixSeconds) {
    // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
    std::int64_t days = unixSeconds / 86400;
    std::int64_t seconds = unixSeconds % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const auto two = [](std::int64_t n) {
        return std::string(n < 10 ? "0" : "") + std::to_string(n);
    };
    std::string text = std::to_string(year);
    text.insert(0, text.size() < 4 ? 4 - text.size() : 0, '0');
    return text + "-" + two(month) + "-" + two(day) + " " + two(seconds / 3600) + ":" +
           two(seconds / 60 % 60) + ":" + two(seconds % 60) + " UTC";
}

NewPorts AssignNewPorts(const PortMap& map, std::string_view text,
                        const std::vector<PresentPort>& present, std::optional<std::int64_t> when) {
    NewPorts result;
    if (!map.Known()) {
        return result;
    }
    const DeviceNaming naming = map.Naming();
    // The file may have changed since the map was read: what it names now
    // is not free, and a line is given again only where both agree on it.
    const PortMap now = PortMap::Parse(text, {}, naming);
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

    const auto taken = [&](int number) {
        return std::any_of(result.Given.begin(), result.Given.end(),
                           [&](const GivenEntry& given) { return given.Number == number; });
    };
    const auto isPresent = [&](std::string_view device) {
        return std::any_of(present.begin(), present.end(),
                           [&](const PresentPort& port) { return Reaches(device, port, naming); });
    };
    // An entry is free when no line names it and nothing answers at its default device.
    const auto free = [&](int number) {
        return !map.Named(number) && !now.Named(number) &&
               !isPresent(DefaultDevice(number, naming)) && !taken(number);
    };
    // The entries the program gave to adapters not plugged in now, the one
    // given longest ago first: those without a time in the order of the
    // file, then by time.
    std::vector<int> reusable;
    for (int number = 1; number <= PortCount; ++number) {
        if (map.Automatic(number) && now.Automatic(number) && now.Line(number) > 0 &&
            SameDevice(map.Device(number), now.Device(number), naming) &&
            !isPresent(now.Device(number))) {
            reusable.push_back(number);
        }
    }
    std::stable_sort(reusable.begin(), reusable.end(), [&now](int a, int b) {
        return std::pair(now.GivenAt(a), now.Line(a)) < std::pair(now.GivenAt(b), now.Line(b));
    });
    std::size_t nextReusable = 0;

    const std::string stamp = when ? GivenTime(*when) : std::string();
    const std::string& file = map.File();
    for (const PresentPort* port : adapters) {
        const std::string device = LineDevice(*port, naming);
        GivenEntry entry{0, device, AdapterName(*port), stamp, {}, {}};
        int number = 1;
        while (number <= PortCount && !free(number)) {
            ++number;
        }
        if (number <= PortCount) {
            entry.Number = number;
        } else if (nextReusable < reusable.size()) {
            entry.Number = reusable[nextReusable++];
            entry.Before = now.Device(entry.Number);
            entry.BeforeAbout = Simplified(Printable(now.GivenTo(entry.Number)));
        } else {
            std::string message = "No free entry for " + Named(entry.About, device) +
                                  ": Com1 to Com" + std::to_string(PortCount) +
                                  " are all taken by lines of your own or by ports present now";
            message += file.empty() ? "." : "; free one in " + Printable(file) + ".";
            result.Messages.push_back(std::move(message));
            continue;
        }
        result.Given.push_back(std::move(entry));
    }
    if (!result.Given.empty()) {
        std::string whole = PortsConfWithEntries(text, result.Given, naming);
        if (whole != text) {
            result.Text = std::move(whole);
        }
    }
    return result;
}

std::string PortsConfAppendix(std::string_view text, const std::vector<GivenEntry>& given,
                              DeviceNaming naming) {
    // The file may have changed since the map was read: what it names now stays.
    const PortMap now = PortMap::Parse(text, {}, naming);
    const std::string_view lineBreak = LineBreakOf(text);
    std::string appendix;
    for (const GivenEntry& entry : given) {
        if (!entry.Before.empty()) {
            continue;
        }
        bool mapped = now.Named(entry.Number);
        for (int number = 1; number <= PortCount && !mapped; ++number) {
            mapped = now.Maps(number) && SameDevice(now.Device(number), entry.Device, naming);
        }
        if (!mapped) {
            appendix += AutomaticComment(entry.About, entry.Number, entry.When);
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

std::string PortsConfWithEntries(std::string_view text, const std::vector<GivenEntry>& given,
                                 DeviceNaming naming) {
    const PortMap now = PortMap::Parse(text, {}, naming);
    // The file's lines, each with its own line break; the first after the
    // byte order mark.
    const std::string_view body = utf8::WithoutByteOrderMark(text);
    std::string whole(text.substr(0, text.size() - body.size()));
    std::vector<std::string_view> lines;
    for (std::string_view rest = body; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::size_t size = end == std::string_view::npos ? rest.size() : end + 1;
        lines.push_back(rest.substr(0, size));
        rest.remove_prefix(size);
    }
    std::vector<std::string> replaced(lines.begin(), lines.end());
    const auto breakOf = [](std::string_view line) {
        return line.ends_with("\r\n") ? std::string_view("\r\n")
               : line.ends_with('\n') ? std::string_view("\n")
                                      : std::string_view();
    };
    for (const GivenEntry& entry : given) {
        const int line = now.Line(entry.Number);
        // Replaced only where the file still gives the entry to the device
        // it had, its comment just above: else the file is left as it is.
        if (entry.Before.empty() || line < 2 || !now.Automatic(entry.Number) ||
            !SameDevice(now.Device(entry.Number), entry.Before, naming)) {
            continue;
        }
        const std::size_t at = static_cast<std::size_t>(line) - 1;
        replaced[at - 1] = AutomaticComment(entry.About, entry.Number, entry.When) +
                           std::string(breakOf(lines[at - 1]));
        replaced[at] = Entry(entry.Number) + "=" + entry.Device + std::string(breakOf(lines[at]));
    }
    for (const std::string& line : replaced) {
        whole += line;
    }
    return whole + PortsConfAppendix(text, given, naming);
}

GivenPorts GiveNewPorts(PortMap& map, const PortsConfText& now,
                        const std::vector<PresentPort>& present,
                        const std::function<std::string(std::string_view)>& replaceFile,
                        std::string_view notWritten, std::optional<std::int64_t> when) {
    GivenPorts result;
    PortMap decided = DecisionMap(map, now);
    NewPorts ports = AssignNewPorts(decided, now.Text, present, when);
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
    std::string why;
    if (!notWritten.empty()) {
        result.Messages.push_back(NotWrittenMessage(result.Given, map.File(), notWritten));
        return result;
    }
    if (!now.Read && (now.Why == UnreadFile::TooLarge || now.Why == UnreadFile::Folder ||
                      now.Why == UnreadFile::NotRegular)) {
        // No line can be added to it, or one added would make it worse.
        result.Messages.push_back(NotWrittenMessage(
            result.Given, map.File(), "it " + UnreadFileReason(now.Why, now.SystemText)));
        return result;
    } else if (!now.Read) {
        why = "it " + UnreadFileReason(now.Why, now.SystemText);
    } else if (utf8::IsUtf16(now.Text)) {
        // Saved as UTF-16 since the map was read: UTF-8 lines added would break it.
        why = "it is UTF-16 text now";
    } else if (ports.Text.size() > PortMap::MaxFileSize) {
        // A file the program would refuse to read is never written.
        result.Messages.push_back(NotWrittenMessage(
            result.Given, map.File(),
            (result.Given.size() == 1 ? "its line would make it larger than "
                                      : "their lines would make it larger than ") +
                std::to_string(PortMap::MaxFileSize / 1024) + " KiB, more than the program reads",
            "remove lines it does not need"));
        return result;
    } else if (!ports.Text.empty()) {
        why = replaceFile(ports.Text);
    }
    if (why.empty()) {
        result.Saved = true; // written now, or the file already had the lines
        result.Notes = GivenEntriesNote(result.Given, map.File());
        for (std::size_t i = 0; i < result.Given.size(); ++i) {
            if (!result.Given[i].Before.empty()) {
                result.Changes.push_back(result.Notes[i]);
            }
        }
    } else {
        result.Messages.push_back(UnsavedEntriesMessage(result.Given, map.File(), why));
    }
    return result;
}

GivenPorts GiveNewPortsUnderLock(
    PortMap& map, const std::vector<PresentPort>& present,
    const std::function<PortsConfText()>& read,
    const std::function<PortsFileReplaced(std::string_view, const PortsConfText&)>& replace,
    int tries, std::optional<std::int64_t> when) {
    for (int attempt = 1;; ++attempt) {
        const PortsConfText now = read();
        PortMap tried = map;
        bool changed = false;
        GivenPorts given = GiveNewPorts(
            tried, now, present,
            [&](std::string_view text) {
                PortsFileReplaced done = replace(text, now);
                changed = done.Changed;
                return done.Changed ? std::string("it kept changing while it was written")
                                    : std::move(done.Why);
            },
            {}, when);
        if (!changed || attempt >= tries) {
            map = std::move(tried);
            return given;
        }
    }
}

std::string PortsLockedNote(std::string_view lockFile, long long seconds) {
    return "another run of the program kept " + std::string(lockFile) + " locked for " +
           std::to_string(seconds) + " s";
}

void GiveEntries(PortMap& map, const std::vector<GivenEntry>& given) {
    for (const GivenEntry& entry : given) {
        map.Give(entry.Number, entry.Device);
    }
}

std::vector<std::string> GivenEntriesNote(const std::vector<GivenEntry>& given,
                                          std::string_view file) {
    std::vector<std::string> notes;
    for (const GivenEntry& entry : given) {
        std::string note = Entry(entry.Number) + " now opens " + At(entry.About, entry.Device);
        if (!entry.Before.empty()) {
            note += "; before, it opened " +
                    At(entry.BeforeAbout.empty() ? Printable(entry.Before) : entry.BeforeAbout,
                       entry.Before) +
                    ", which is not plugged in now";
        }
        notes.push_back(note + "; written to " + Printable(file) + ".");
    }
    return notes;
}

namespace {

// A line per entry given and not saved: "Com2 opens FT232R USB UART (FTDI),
// at /dev/serial/by-id/..., for now.", "Com4 opens serial adapter COM23 for
// now.".
std::string ForNow(const std::vector<GivenEntry>& given) {
    std::string text;
    for (const GivenEntry& entry : given) {
        text += Entry(entry.Number) + " opens " + At(entry.About, entry.Device) +
                (entry.About.find(Printable(entry.Device)) == std::string::npos ? "," : "") +
                " for now.\n";
    }
    return text;
}

} // namespace

std::string NotWrittenMessage(const std::vector<GivenEntry>& given, std::string_view file,
                              std::string_view why, std::string_view then) {
    return ForNow(given) + Printable(file) + " was not changed (" + Printable(why) + ")" +
           (then.empty() ? "" : "; " + Printable(then)) + ".";
}

std::string UnsavedEntriesMessage(const std::vector<GivenEntry>& given, std::string_view file,
                                  std::string_view systemText) {
    std::string lines;
    for (const GivenEntry& entry : given) {
        lines += (lines.empty() ? "" : ", ") + Entry(entry.Number) + "=" + Printable(entry.Device);
    }
    const std::string why = Printable(systemText);
    return ForNow(given) + Printable(file) + " could not be saved" +
           (why.empty() ? "" : " (" + why + ")") + "; it is left as it was. " +
           (given.size() == 1 ? "To keep this entry, add to it: "
                              : "To keep these entries, add to it: ") +
           lines;
}

} // namespace zivive
