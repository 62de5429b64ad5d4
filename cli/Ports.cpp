// zivive-cli ports: the serial ports present, and the device each entry
// Com1..Com16 opens.

#include "PortsText.h"

#include "Cli.h"
#include "Console.h"
#include "Host.h"
#include "JsonLine.h"
#include "PortWords.h"
#include "Printable.h"
#include "Utf8.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zivive::cli {

namespace {

// One row of the entry list, a snapshot taken from the map so that the JSON lines and the table
// are built from the same facts.
struct Entry {
    std::string Name; // "Com1"
    std::string Device;
    bool FromFile;  // ports.conf names it
    bool Automatic; // given to an adapter when it was first seen
    bool Present;   // the device path exists
};

// Gives one row for each number from 1 to PortCount, whether ports.conf maps it or not. Since the
// rows are copies, they must be built after the last change to the map.
std::vector<Entry> Entries(const PortMap& map) {
    std::vector<Entry> entries;
    for (int number = 1; number <= PortCount; ++number) {
        const std::string device = map.Device(number);
        entries.push_back(Entry{"Com" + std::to_string(number), device, map.Maps(number),
                                map.Automatic(number), host::Exists(device)});
    }
    return entries;
}

// Where an entry's device comes from.
std::string From(const Entry& entry) {
    // Tested first, so that an entry with both flags set reads "automatic" and not "ports.conf".
    if (entry.Automatic) {
        return "automatic";
    }
    return entry.FromFile ? "ports.conf" : "default";
}

// Writes the devices first, then the entries, with "kind" telling the lines apart. An empty by-id
// becomes null, while the other texts stay as empty strings. Texts are passed on without Shown,
// because JsonLine does its own escaping.
std::string JsonText(const std::vector<PresentPort>& ports, const std::vector<Entry>& entries) {
    std::string out;
    for (const PresentPort& port : ports) {
        out += JsonLine({{"kind", "device"},
                         {"device", port.Device},
                         {"by_id", port.ById.empty() ? Json() : Json(port.ById)},
                         {"description", port.Description},
                         {"manufacturer", port.Manufacturer},
                         {"serial_number", port.SerialNumber}});
    }
    for (const Entry& entry : entries) {
        out += JsonLine({{"kind", "entry"},
                         {"entry", entry.Name},
                         {"device", entry.Device},
                         {"from", From(entry)},
                         {"present", entry.Present}});
    }
    return out;
}

// Text from outside (a device's description, a path from ports.conf) on one
// line, made printable.
std::string Shown(std::string_view text) {
    return zivive::Printable(text);
}

// Characters in `text` as the table has always counted them (UTF-16 units).
std::size_t Width(std::string_view text) {
    // A byte that is not valid UTF-8 counts as one. The two bytes of U+00E9 also count as one,
    // while U+1F600 counts as two.
    std::size_t width = 0;
    while (!text.empty()) {
        const std::optional<char32_t> c = utf8::TakeChar(text);
        if (!c) {
            text.remove_prefix(1);
        }
        width += c.value_or(0) > 0xFFFF ? 2 : 1;
    }
    return width;
}

// `text` filled with spaces to `width`.
std::string LeftJustified(const std::string& text, std::size_t width) {
    // Text that is already wide enough is returned whole, never cut; the test also keeps the
    // unsigned subtraction from wrapping round.
    const std::size_t has = Width(text);
    return has >= width ? text : text + std::string(width - has, ' ');
}

} // namespace

std::string PresentPortsText(const std::vector<PresentPort>& ports, const PortMap& map) {
    std::string out;
    if (ports.empty()) {
        out += "Serial ports present: none found\n";
    } else {
        out += "Serial ports present:\n";
    }
    for (const PresentPort& port : ports) {
        out += "  " + Shown(port.Device) + '\n';
        // The entry that reaches it, by its name, its link or its socket.
        const int entry = EntryReaching(port, map);
        const std::string reached = entry > 0 ? "Com" + std::to_string(entry) : std::string();
        const std::vector<std::pair<std::string, const std::string*>> details{
            {"entry", &reached},
            {"by-id", &port.ById},
            {"description", &port.Description},
            {"manufacturer", &port.Manufacturer},
            {"serial number", &port.SerialNumber}};
        for (const auto& [label, value] : details) {
            if (!value->empty()) {
                out += "    " + LeftJustified(label + ':', 14) + ' ' + Shown(*value) + '\n';
            }
        }
    }
    return out;
}

namespace {

std::string Text(const std::vector<PresentPort>& ports, const std::vector<Entry>& entries,
                 const PortMap& map) {
    std::string out = PresentPortsText(ports, map);
    const std::string& file = map.File();
    out += '\n';
    std::error_code error;
    if (map.Naming() == DeviceNaming::Windows && file.empty()) {
        out += "Port entries (each opens the COM port of its number):\n";
    } else if (file.empty()) {
        out += "Port entries (no configuration folder, so no ports.conf):\n";
    } else if (std::filesystem::exists(host::PathOf(file), error) ||
               std::filesystem::is_symlink(
                   std::filesystem::symlink_status(host::PathOf(file), error))) {
        out += "Port entries (ports.conf: " + Shown(file) + "):\n";
    } else {
        out += "Port entries (no ports.conf at " + Shown(file) + "):\n";
    }
    std::size_t width = 6;
    for (const Entry& entry : entries) {
        width = std::max(width, Width(Shown(entry.Device)));
    }
    out += "  Entry  " + LeftJustified("Device", width) + "  From        Present\n";
    for (const Entry& entry : entries) {
        out += "  " + LeftJustified(entry.Name, 5) + "  " +
               LeftJustified(Shown(entry.Device), width) + "  " + LeftJustified(From(entry), 10) +
               "  " + (entry.Present ? "yes" : "no") + '\n';
    }
    if (std::any_of(entries.begin(), entries.end(),
                    [](const Entry& entry) { return entry.Automatic; })) {
        out += "\nautomatic: the entry was given to an adapter when it was first seen, the lowest "
               "one free, or when none was, the one given longest ago to an adapter not plugged "
               "in now; edit ports.conf to change it.\n";
    }
    return out;
}

} // namespace

// Loads the map, reports its errors, gives new adapters their entries and only then builds the
// rows, so that the listing includes entries given by this very call.
int Ports(const PortsRequest& request) {
    Console console;
    PortMap map = host::EntryMap();
    // The entries ports.conf still maps are listed, the others as their
    // default: this is where a broken file is looked into.
    for (const std::string& error : map.Errors()) {
        console.Warning(error);
    }
    // The same list serves the giving of entries and the output, so both work from one look at the
    // system.
    const std::vector<PresentPort> ports = host::PresentPorts();
    // Adapters plugged in for the first time get their entries here too.
    const GivenPorts news = host::GiveNewPorts(map, ports);
    for (const std::string& note : news.Notes) {
        console.Note(note);
    }
    for (const std::string& warning : news.Messages) {
        console.Warning(warning);
    }
    const std::vector<Entry> entries = Entries(map);
    Console::Out(request.Json ? JsonText(ports, entries) : Text(ports, entries, map));
    // Warnings, or finding no port at all, do not change the exit status.
    return ExitOk;
}

} // namespace zivive::cli
