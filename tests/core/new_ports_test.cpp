// Entries given to serial adapters seen for the first time, and the lines
// appended to ports.conf for them.

#include "NewPorts.h"
#include "PortMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;
using zivive::DeviceNaming;
using zivive::PortMap;
using zivive::PresentPort;

// The tests pass the file's text as strings; this path is what the messages are expected to name.
const std::string Conf = "/home/me/.config/zivive-programmer/ports.conf";
// A by-id link is named after the adapter itself, while a ttyUSB number depends on the order of
// plugging in. The expected lines therefore map the link, not the ttyUSB device.
const std::string FtdiById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0";
const std::string ProlificById = "/dev/serial/by-id/usb-Prolific_PL2303-if00-port0";

const PresentPort Ftdi{
    "/dev/ttyUSB0", FtdiById, "FT232R USB UART", "FTDI", "A1", {}, false, {}, {}};
const PresentPort Prolific{
    "/dev/ttyUSB1", ProlificById, "PL2303 Serial Port", "Prolific", "", {}, false, {}, {}};

// A port of the PC itself, /dev/ttyS<index>.
PresentPort Uart(int index) {
    return PresentPort{"/dev/ttyS" + std::to_string(index), "", "", "", "", {}, false, {}, {}};
}

std::vector<PresentPort> Uarts(int count) {
    std::vector<PresentPort> ports;
    for (int i = 0; i < count; ++i) {
        ports.push_back(Uart(i));
    }
    return ports;
}

// The left list is taken by value, so appending to it leaves the caller's list as it was.
std::vector<PresentPort> operator+(std::vector<PresentPort> a, const std::vector<PresentPort>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The comment and the line given for entry `number`; `breakFirst` puts a
// line break before them, for a file that did not end with one.
std::string Lines(int number, const std::string& about, const std::string& device,
                  const std::string& lineBreak = "\n", bool breakFirst = false) {
    const std::string entry = std::to_string(number);
    std::string lines = breakFirst ? lineBreak : std::string();
    // The number appears both here and in the line below. PortMap counts an entry as automatic
    // only when this comment stands directly above the line and names the same entry, so the
    // wording must match exactly what the program appends.
    lines += "# " + about + ", first seen: given Com" + entry + lineBreak;
    lines += "Com" + entry + "=" + device + lineBreak;
    return lines;
}

// The entries given, each with its device, in the order given.
std::vector<std::pair<int, std::string>>
EntriesAndDevices(const std::vector<zivive::GivenEntry>& given) {
    std::vector<std::pair<int, std::string>> pairs;
    for (const zivive::GivenEntry& entry : given) {
        pairs.emplace_back(entry.Number, entry.Device);
    }
    return pairs;
}

struct AssignCase {
    const char* Name;
    DeviceNaming Naming;
    // The content of ports.conf before the adapters are looked at.
    std::string Text;
    std::vector<PresentPort> Present;
    std::vector<std::pair<int, std::string>> Given; // entry, device
    // Compared byte for byte, line breaks included, and empty when nothing is given.
    std::string Appendix;
    std::vector<std::string> Messages;
};

void PrintTo(const AssignCase& c, std::ostream* os) {
    *os << c.Name;
}

class NewAdapters : public testing::TestWithParam<AssignCase> {};

TEST_P(NewAdapters, GetTheLowestFreeEntry) {
    const AssignCase& c = GetParam();
    const PortMap map = PortMap::Parse(c.Text, Conf, c.Naming);
    const zivive::NewPorts result = zivive::AssignNewPorts(map, c.Text, c.Present);

    EXPECT_EQ(EntriesAndDevices(result.Given), c.Given);
    // The file's new text is the old one with the lines appended.
    EXPECT_EQ(result.Text, c.Appendix.empty() ? "" : c.Text + c.Appendix);
    EXPECT_EQ(result.Messages, c.Messages);

    // The file with its new lines reads back with the user's lines as they
    // were and the new entries marked as given; seen again, nothing changes.
    const std::string text = result.Text.empty() ? c.Text : result.Text;
    const PortMap again = PortMap::Parse(text, Conf, c.Naming);
    EXPECT_EQ(again.Errors().size(), map.Errors().size()) << again.ErrorText();
    for (int number = 1; number <= zivive::PortCount; ++number) {
        if (map.Maps(number)) {
            EXPECT_EQ(again.Device(number), map.Device(number)) << number;
        }
    }
    for (const auto& [number, device] : c.Given) {
        EXPECT_EQ(again.Device(number), device);
        EXPECT_TRUE(again.Automatic(number)) << number;
    }
    const zivive::NewPorts second = zivive::AssignNewPorts(again, text, c.Present);
    EXPECT_TRUE(second.Given.empty() && second.Text.empty());

    // The map in memory gains the entries even when the file is not written.
    PortMap inMemory = map;
    zivive::GiveEntries(inMemory, result.Given);
    for (const auto& [number, device] : c.Given) {
        EXPECT_EQ(inMemory.Device(number), device);
        EXPECT_TRUE(inMemory.Automatic(number));
    }
    EXPECT_TRUE(zivive::AssignNewPorts(inMemory, text, c.Present).Given.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rule, NewAdapters,
    testing::Values(
        AssignCase{"FirstAdapterAfterThePcsOwnPort",
                   DeviceNaming::Posix,
                   "",
                   Uarts(1) + std::vector{Ftdi},
                   {{2, FtdiById}},
                   Lines(2, "FT232R USB UART (FTDI)", FtdiById),
                   {}},
        AssignCase{"SecondAdapterTakesTheNextEntry",
                   DeviceNaming::Posix,
                   Lines(2, "FT232R USB UART (FTDI)", FtdiById),
                   Uarts(1) + std::vector{Ftdi, Prolific},
                   {{3, ProlificById}},
                   Lines(3, "PL2303 Serial Port (Prolific)", ProlificById),
                   {}},
        AssignCase{"TwoNewAdaptersInByIdOrder",
                   DeviceNaming::Posix,
                   "",
                   std::vector{Prolific, Ftdi},
                   {{1, FtdiById}, {2, ProlificById}},
                   Lines(1, "FT232R USB UART (FTDI)", FtdiById) +
                       Lines(2, "PL2303 Serial Port (Prolific)", ProlificById),
                   {}},
        AssignCase{"EntriesTakenByUarts",
                   DeviceNaming::Posix,
                   "",
                   std::vector{Uart(0), Uart(1), Uart(3), Ftdi},
                   {{3, FtdiById}},
                   Lines(3, "FT232R USB UART (FTDI)", FtdiById),
                   {}},
        AssignCase{"EntryTakenByAUserLine",
                   DeviceNaming::Posix,
                   "# my modem\nCom1=/dev/ttyACM0\n",
                   std::vector{Ftdi},
                   {{2, FtdiById}},
                   Lines(2, "FT232R USB UART (FTDI)", FtdiById),
                   {}},
        AssignCase{"SameAdapterSeenAgainByItsLink",
                   DeviceNaming::Posix,
                   "Com5=" + FtdiById + "\n",
                   std::vector{Ftdi},
                   {},
                   "",
                   {}},
        AssignCase{"SameAdapterSeenAgainByItsDevice",
                   DeviceNaming::Posix,
                   "Com5=/dev/ttyUSB0\n",
                   std::vector{Ftdi},
                   {},
                   "",
                   {}},
        AssignCase{
            "AdapterWithoutByIdLinkIsLeftAlone",
            DeviceNaming::Posix,
            "",
            std::vector{PresentPort{"/dev/ttyUSB4", "", "USB Serial", "", "", {}, false, {}, {}}},
            {},
            "",
            {}},
        // A line the user wrote for a USB socket reaches whatever adapter is
        // plugged into it: that adapter gets no entry of its own.
        AssignCase{
            "ALineForASocketNamesTheAdapterInIt",
            DeviceNaming::Posix,
            "Com5=/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n",
            std::vector<PresentPort>{{"/dev/ttyUSB0", FtdiById, "FT232R USB UART", "FTDI", "A1",
                                      "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
                                      true, "0403", "6001"}},
            {},
            "",
            {}},
        AssignCase{
            "AnAdapterInAnotherSocketIsNew",
            DeviceNaming::Posix,
            "Com5=/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n",
            std::vector<PresentPort>{{"/dev/ttyUSB0", FtdiById, "FT232R USB UART", "FTDI", "A1",
                                      "/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0",
                                      true, "0403", "6001"}},
            {{1, FtdiById}},
            Lines(1, "FT232R USB UART (FTDI)", FtdiById),
            {}},
        AssignCase{"AllSixteenTakenByUarts",
                   DeviceNaming::Posix,
                   "",
                   Uarts(16) + std::vector{Ftdi},
                   {},
                   "",
                   {"No free entry for FT232R USB UART (FTDI) (" + FtdiById +
                    "): Com1 to Com16 are all taken by lines of your own or by ports present now; "
                    "free one in " +
                    Conf + "."}},
        AssignCase{"AllSixteenTakenByLinesAndUarts",
                   DeviceNaming::Posix,
                   "Com9=/dev/a\nCom10=/dev/b\nCom11=/dev/c\nCom12=/dev/d\n"
                   "Com13=/dev/e\nCom14=/dev/f\nCom15=/dev/g\nCom16=/dev/h\n",
                   Uarts(8) + std::vector{Ftdi},
                   {},
                   "",
                   {"No free entry for FT232R USB UART (FTDI) (" + FtdiById +
                    "): Com1 to Com16 are all taken by lines of your own or by ports present now; "
                    "free one in " +
                    Conf + "."}},
        AssignCase{"WindowsPortsAboveSixteenInNumberOrder",
                   DeviceNaming::Windows,
                   "",
                   std::vector<PresentPort>{
                       {"COM23", "", "", "", "", {}, false, {}, {}},
                       {"COM1", "", "Communications Port", "", "", {}, false, {}, {}},
                       {"COM17", "", "USB Serial Port", "FTDI", "", {}, false, {}, {}},
                       {"COM3", "", "", "", "", {}, false, {}, {}},
                       {"COM16", "", "", "", "", {}, false, {}, {}}},
                   {{2, "COM17"}, {4, "COM23"}},
                   Lines(2, "USB Serial Port (FTDI)", "COM17") +
                       Lines(4, "serial adapter COM23", "COM23"),
                   {}},
        // COM16 is the PC's own port, whatever ports.conf maps the entry Com16 to.
        AssignCase{"WindowsCom16IsNoAdapterWhenItsEntryOpensAnother",
                   DeviceNaming::Windows,
                   "Com16=COM20\n",
                   std::vector<PresentPort>{
                       {"COM16", "", "USB Serial Port", "FTDI", "", {}, false, {}, {}},
                       {"COM20", "", "", "", "", {}, false, {}, {}}},
                   {},
                   "",
                   {}},
        AssignCase{"WindowsPortMappedInAnyFormIsKnown",
                   DeviceNaming::Windows,
                   "Com7=com17\nCom8=\\\\.\\COM23\n",
                   std::vector<PresentPort>{{"COM17", "", "", "", "", {}, false, {}, {}},
                                            {"COM23", "", "", "", "", {}, false, {}, {}}},
                   {},
                   "",
                   {}},
        // Read as every part of the program reads a COM port's name: COM0000017 is
        // COM17; numbers too large to tell apart are compared by name.
        AssignCase{"WindowsPortNamesOfManyDigits",
                   DeviceNaming::Windows,
                   "Com7=COM0000017\nCom8=COM99999999\n",
                   std::vector<PresentPort>{{"COM17", "", "", "", "", {}, false, {}, {}},
                                            {"COM1000000", "", "", "", "", {}, false, {}, {}},
                                            {"com99999999", "", "", "", "", {}, false, {}, {}}},
                   {{1, "COM1000000"}},
                   Lines(1, "serial adapter COM1000000", "COM1000000"),
                   {}},
        AssignCase{"FileWithoutFinalLineBreak",
                   DeviceNaming::Posix,
                   "Com1=/dev/ttyACM0",
                   std::vector{Ftdi},
                   {{2, FtdiById}},
                   Lines(2, "FT232R USB UART (FTDI)", FtdiById, "\n", true),
                   {}},
        AssignCase{"CrlfFileGetsCrlfLines",
                   DeviceNaming::Posix,
                   "# mine\r\nCom1=/dev/ttyACM0",
                   std::vector{Ftdi},
                   {{2, FtdiById}},
                   Lines(2, "FT232R USB UART (FTDI)", FtdiById, "\r\n", true),
                   {}},
        // The mark stays where it is, at the start: the lines go after the user's.
        AssignCase{
            "ByteOrderMarkedCrlfFile",
            DeviceNaming::Windows,
            "\xEF\xBB\xBF# mine\r\nCom1=COM5",
            std::vector<PresentPort>{{"COM17", "", "USB Serial Port", "", "", {}, false, {}, {}}},
            {{2, "COM17"}},
            Lines(2, "USB Serial Port", "COM17", "\r\n", true),
            {}},
        // A file of the mark alone is as empty: no blank first line.
        AssignCase{"ByteOrderMarkAlone",
                   DeviceNaming::Posix,
                   "\xEF\xBB\xBF",
                   std::vector{Ftdi},
                   {{1, FtdiById}},
                   Lines(1, "FT232R USB UART (FTDI)", FtdiById),
                   {}},
        // "Com1 /dev/ttyUSB9" may be the line meant to map Com1: Com1 is not given away.
        AssignCase{"MalformedUserLineKeepsItsEntry",
                   DeviceNaming::Posix,
                   "Com1 /dev/ttyUSB9\nnonsense\n",
                   std::vector{Ftdi},
                   {{2, FtdiById}},
                   Lines(2, "FT232R USB UART (FTDI)", FtdiById),
                   {}},
        AssignCase{"HiddenCharactersInTheDescriptionAreNotWritten",
                   DeviceNaming::Posix,
                   "",
                   std::vector<PresentPort>{{"/dev/ttyACM0",
                                             "/dev/serial/by-id/usb-Evil-if00",
                                             "Modem\x1b[2J\nCom1=/etc/passwd",
                                             "",
                                             "",
                                             {},
                                             false,
                                             {},
                                             {}}},
                   {{1, "/dev/serial/by-id/usb-Evil-if00"}},
                   Lines(1, "Modem?[2J?Com1=/etc/passwd", "/dev/serial/by-id/usb-Evil-if00"),
                   {}}),
    [](const testing::TestParamInfo<AssignCase>& info) { return info.param.Name; });

TEST(NewAdapters, AFileNotReadGivesNothing) {
    const PortMap map = PortMap::Unread(Conf, zivive::UnreadFile::Folder);
    const zivive::NewPorts result = zivive::AssignNewPorts(map, "", {Ftdi});
    EXPECT_TRUE(result.Given.empty() && result.Text.empty() && result.Messages.empty());
}

// What the shell writes back is the file as it was, its byte order mark
// first, with the new lines after it; a UTF-16 file gets nothing, neither
// when the map was read from it nor when it was saved so since.
TEST(NewAdapters, TheFileWrittenBackIsTheOldOneAndTheNewLines) {
    const std::string marked = "\xEF\xBB\xBF# mine\r\nCom1=COM5\r\n";
    const std::vector<PresentPort> present{
        {"COM17", "", "USB Serial Port", "", "", {}, false, {}, {}}};
    std::vector<std::string> written;
    const auto replace = [&written](std::string_view text) {
        written.emplace_back(text);
        return std::string();
    };
    const auto found = [](const std::string& text) {
        return zivive::PortsConfText{true, true, text, {}, {}};
    };

    PortMap map = PortMap::Found(Conf, found(marked), DeviceNaming::Windows);
    const zivive::GivenPorts given = zivive::GiveNewPorts(map, found(marked), present, replace);
    EXPECT_TRUE(given.Saved);
    EXPECT_EQ(written,
              std::vector<std::string>{marked + "# USB Serial Port, first seen: given Com2\r\n"
                                                "Com2=COM17\r\n"});

    const std::string utf16 = "\xFF\xFE"
                              "C\0o\0m\0"
                              "1\0=\0C\0O\0M\0"
                              "5\0"s;
    written.clear();
    PortMap refused = PortMap::Found(Conf, found(utf16), DeviceNaming::Windows);
    const zivive::GivenPorts none = zivive::GiveNewPorts(refused, found(utf16), present, replace);
    EXPECT_TRUE(none.Given.empty() && none.Messages.empty() && none.Notes.empty());
    EXPECT_EQ(refused.Device(2), "COM2");

    PortMap before = PortMap::Found(Conf, found(marked), DeviceNaming::Windows);
    const zivive::GivenPorts unsaved = zivive::GiveNewPorts(before, found(utf16), present, replace);
    EXPECT_FALSE(unsaved.Saved);
    EXPECT_EQ(before.Device(2), "COM17");
    EXPECT_EQ(unsaved.Messages,
              std::vector<std::string>{"Com2 opens USB Serial Port, at COM17, for now.\n" + Conf +
                                       " could not be saved (it is UTF-16 text now); it is left "
                                       "as it was. To keep this entry, add to it: Com2=COM17"});
    EXPECT_TRUE(written.empty());
}

// The file changed after the map was read: the lines it has now stay the
// only ones for their entries and devices.
TEST(NewAdapters, TheAppendixLeavesOutWhatTheFileMapsNow) {
    const std::vector<zivive::GivenEntry> given{{2, FtdiById, "FT232R USB UART (FTDI)", {}, {}, {}},
                                                {3, ProlificById, "PL2303", {}, {}, {}}};
    EXPECT_EQ(zivive::PortsConfAppendix("Com2=/dev/ttyACM0\n", given, DeviceNaming::Posix),
              Lines(3, "PL2303", ProlificById));
    EXPECT_EQ(zivive::PortsConfAppendix("Com9=" + ProlificById, given, DeviceNaming::Posix),
              Lines(2, "FT232R USB UART (FTDI)", FtdiById, "\n", true));
}

// Entries are decided on the file as the shell read it just now (under its
// lock), not on the map read when the run began: what another run of the
// program or the user wrote since counts, and the note tells only what the
// file then holds.
struct DecideCase {
    const char* Name;
    std::string MapText;                      // the file when the map was read
    std::vector<zivive::GivenEntry> InMemory; // given earlier in this run, not written
    std::string NowText;                      // the file now
    std::vector<PresentPort> Present;
    std::string Written; // the whole text written; "-" for none
    std::vector<std::string> Notes;
    std::vector<std::pair<int, std::string>> Devices; // of the map afterwards
};

void PrintTo(const DecideCase& c, std::ostream* out) {
    *out << c.Name;
}

class DecidedOnTheFileNow : public testing::TestWithParam<DecideCase> {};

TEST_P(DecidedOnTheFileNow, WritesAndTellsWhatTheFileHolds) {
    const DecideCase& c = GetParam();
    PortMap map = PortMap::Parse(c.MapText, Conf);
    zivive::GiveEntries(map, c.InMemory);
    std::string written = "-";
    const zivive::GivenPorts given =
        zivive::GiveNewPorts(map, zivive::PortsConfText{true, true, c.NowText, {}, {}}, c.Present,
                             [&written](std::string_view text) {
                                 written = std::string(text);
                                 return std::string();
                             });
    EXPECT_EQ(written, c.Written);
    EXPECT_EQ(given.Notes, c.Notes);
    EXPECT_TRUE(given.Messages.empty()) << given.Messages.front();
    for (const auto& [number, device] : c.Devices) {
        EXPECT_EQ(map.Device(number), device) << "Com" << number;
    }
}

const std::string FtdiAbout = "FT232R USB UART (FTDI)";

INSTANTIATE_TEST_SUITE_P(
    Files, DecidedOnTheFileNow,
    testing::Values(
        // The user wrote a Com1 line meanwhile: the adapter gets Com2, and the
        // note says so.
        DecideCase{
            "AUserLineAddedSinceTheMapWasRead",
            "",
            {},
            "Com1=/dev/ttyACM0\n",
            {Ftdi},
            "Com1=/dev/ttyACM0\n" + Lines(2, FtdiAbout, FtdiById),
            {"Com2 now opens " + FtdiAbout + ", at " + FtdiById + "; written to " + Conf + "."},
            {{1, "/dev/ttyACM0"}, {2, FtdiById}}},
        // Another run gave the adapter Com3 meanwhile: nothing is given again,
        // nothing written, nothing announced.
        DecideCase{"AnotherRunGaveTheAdapterMeanwhile",
                   "",
                   {},
                   "Com1=/dev/ttyACM0\nCom2=/dev/ttyACM1\n" + Lines(3, FtdiAbout, FtdiById),
                   {Ftdi},
                   "-",
                   {},
                   {}},
        // Another run gave Com1 to its own adapter: this one gets Com2, and
        // the other's line stays.
        DecideCase{
            "AnotherRunTookTheLowestEntry",
            "",
            {},
            Lines(1, "PL2303 Serial Port (Prolific)", ProlificById),
            {Ftdi, Prolific},
            Lines(1, "PL2303 Serial Port (Prolific)", ProlificById) + Lines(2, FtdiAbout, FtdiById),
            {"Com2 now opens " + FtdiAbout + ", at " + FtdiById + "; written to " + Conf + "."},
            {{1, ProlificById}, {2, FtdiById}}},
        // An entry this run gave in memory only still holds: the next adapter
        // gets the entry after it, and only its own line is written.
        DecideCase{
            "AnEntryGivenInMemoryHolds",
            "",
            {{1, ProlificById, "PL2303", {}, {}, {}}},
            "",
            {Ftdi, Prolific},
            Lines(2, FtdiAbout, FtdiById),
            {"Com2 now opens " + FtdiAbout + ", at " + FtdiById + "; written to " + Conf + "."},
            {{1, ProlificById}, {2, FtdiById}}},
        // ... unless the file has given its number to another since.
        DecideCase{
            "AnEntryGivenInMemoryYieldsToTheFile",
            "",
            {{1, ProlificById, "PL2303", {}, {}, {}}},
            "Com1=/dev/ttyACM0\n",
            {Ftdi},
            "Com1=/dev/ttyACM0\n" + Lines(2, FtdiAbout, FtdiById),
            {"Com2 now opens " + FtdiAbout + ", at " + FtdiById + "; written to " + Conf + "."},
            {{1, "/dev/ttyACM0"}, {2, FtdiById}}}),
    [](const testing::TestParamInfo<DecideCase>& info) { return info.param.Name; });

// A file the program would refuse to read is never written: the entries
// hold for the run, and one line says why. So when the shell could not have
// the file to itself.
TEST(NewAdapters, AFileThatWouldGrowPastTheLimitIsNotWritten) {
    const std::string lines = Lines(1, FtdiAbout, FtdiById);
    const std::size_t room = PortMap::MaxFileSize - lines.size();
    const std::string notChanged = "Com1 opens " + FtdiAbout + ", at " + FtdiById + ", for now.\n" +
                                   Conf +
                                   " was not changed (its line would make it larger than 64 "
                                   "KiB, more than the program reads); remove lines it does not "
                                   "need.";
    const struct {
        const char* Name;
        std::size_t Size; // of the file now, in comment lines of "#...\n"
        std::string NotWritten;
        bool Written;
        std::string Message;
    } cases[] = {
        {"up to the limit", room, {}, true, {}},
        {"one byte past it", room + 1, {}, false, notChanged},
        {"not to be written now", 10, "another run held it", false,
         "Com1 opens " + FtdiAbout + ", at " + FtdiById + ", for now.\n" + Conf +
             " was not changed (another run held it)."},
    };
    for (const auto& c : cases) {
        std::string text(c.Size, 'x');
        text.front() = '#';
        text.back() = '\n';
        PortMap map = PortMap::Parse(text, Conf);
        bool written = false;
        const zivive::GivenPorts given = zivive::GiveNewPorts(
            map, zivive::PortsConfText{true, true, text, {}, {}}, {Ftdi},
            [&](std::string_view whole) {
                written = true;
                EXPECT_LE(whole.size(), PortMap::MaxFileSize) << c.Name;
                EXPECT_TRUE(PortMap::Parse(whole, Conf).Errors().empty()) << c.Name;
                return std::string();
            },
            c.NotWritten);
        EXPECT_EQ(written, c.Written) << c.Name;
        EXPECT_EQ(given.Saved, c.Written) << c.Name;
        EXPECT_EQ(map.Device(1), FtdiById) << c.Name;
        EXPECT_EQ(given.Messages,
                  c.Message.empty() ? std::vector<std::string>{} : std::vector{c.Message})
            << c.Name;
        EXPECT_EQ(given.Notes.empty(), !c.Written) << c.Name;
    }
}

TEST(NewAdapters, ALineTheUserEditedIsTheirs) {
    // The comment changed, or the entry it names is another one: no longer marked.
    for (const std::string& text : std::vector<std::string>{
             "# my FTDI\nCom2=" + FtdiById, "# X, first seen: given Com3\nCom2=/dev/a",
             "# X, first seen: given Com2\n\nCom2=/dev/a"}) {
        // The three texts break the mark in different ways: a comment with other wording, a
        // comment that names Com3 above a line for Com2, and a blank line between the comment and
        // its entry.
        EXPECT_FALSE(PortMap::Parse(text, Conf).Automatic(2)) << text;
    }
    PortMap map = PortMap::Parse("# X, first seen: given Com2\nCom2=/dev/a\n", Conf);
    EXPECT_TRUE(map.Automatic(2));
    // Mapping an entry by hand makes it the user's own, so the automatic mark has to go along with
    // the old device.
    map.Map(2, "/dev/b");
    EXPECT_FALSE(map.Automatic(2));
}

TEST(NewAdapters, MessagesNameTheFileAndTheLinesToKeep) {
    const std::vector<zivive::GivenEntry> one{{2, FtdiById, "FT232R USB UART (FTDI)", {}, {}, {}}};
    EXPECT_EQ(zivive::UnsavedEntriesMessage(one, Conf, "Permission denied"),
              "Com2 opens FT232R USB UART (FTDI), at " + FtdiById + ", for now.\n" + Conf +
                  " could not be saved (Permission denied); it is left as it was. To keep this "
                  "entry, add to it: Com2=" +
                  FtdiById);
    const std::vector<zivive::GivenEntry> two{{2, "COM17", "USB Serial Port", {}, {}, {}},
                                              {4, "COM23", "serial adapter COM23", {}, {}, {}}};
    EXPECT_EQ(zivive::UnsavedEntriesMessage(two, "C:\\cfg\\ports.conf", "Access is denied.\x1b"),
              "Com2 opens USB Serial Port, at COM17, for now.\n"
              "Com4 opens serial adapter COM23 for now.\n"
              "C:\\cfg\\ports.conf could not be saved (Access is denied.?); it is left as it "
              "was. To keep these entries, add to it: Com2=COM17, Com4=COM23");
    EXPECT_EQ(zivive::GivenEntriesNote(one, Conf),
              std::vector<std::string>{"Com2 now opens FT232R USB UART (FTDI), at " + FtdiById +
                                       "; written to " + Conf + "."});
}

// Every case of entries given and not saved reads the same: one line per
// adapter, then one line that says why the file was not changed, and the
// lines to add only where adding them would keep the entries.
TEST(NewAdapters, EveryEntryNotSavedIsToldOneLinePerAdapterThenWhy) {
    const std::vector<PresentPort> present{
        {"COM17", "", "USB Serial Port", "", "", {}, false, {}, {}},
        {"COM23", "", "", "", "", {}, false, {}, {}}};
    const std::string forNow = "Com1 opens USB Serial Port, at COM17, for now.\n"
                               "Com2 opens serial adapter COM23 for now.\n" +
                               Conf;
    const std::string keep = "; it is left as it was. To keep these entries, add to it: "
                             "Com1=COM17, Com2=COM23";
    const std::string utf16 = "\xFF\xFE"
                              "#\0\n\0"s;
    const auto unread = [](zivive::UnreadFile why, std::string systemText = {}) {
        return zivive::PortsConfText{true, false, {}, why, std::move(systemText)};
    };
    const struct {
        const char* Name;
        zivive::PortsConfText Now;
        std::string WriteFails; // the system's words for a write that fails
        std::string NotWritten; // the shell's reason for not writing at all
        std::string Told;
    } rows[] = {
        {"AFullDisk",
         {true, true, "# mine\n", {}, {}},
         "No space left on device",
         {},
         forNow + " could not be saved (No space left on device)" + keep},
        {"NotReadNow",
         unread(zivive::UnreadFile::NoAccess, "Permission denied"),
         {},
         {},
         forNow + " could not be saved (it cannot be read (Permission denied))" + keep},
        {"Utf16Now",
         {true, true, utf16, {}, {}},
         {},
         {},
         forNow + " could not be saved (it is UTF-16 text now)" + keep},
        {"TooLargeNow",
         unread(zivive::UnreadFile::TooLarge),
         {},
         {},
         forNow + " was not changed (it is larger than 64 KiB, too large for a port map)."},
        {"AFolderNow",
         unread(zivive::UnreadFile::Folder),
         {},
         {},
         forNow + " was not changed (it is a folder, not a file)."},
        {"WouldGrowPastTheLimit",
         {true, true, "#" + std::string(PortMap::MaxFileSize - 60, 'x') + "\n", {}, {}},
         {},
         {},
         forNow + " was not changed (their lines would make it larger than 64 KiB, more than "
                  "the program reads); remove lines it does not need."},
        {"LockedByAnotherRun",
         {true, true, "# mine\n", {}, {}},
         {},
         "another run kept it locked",
         forNow + " was not changed (another run kept it locked)."},
    };
    for (const auto& row : rows) {
        PortMap map = PortMap::Parse("# mine\n", Conf, DeviceNaming::Windows);
        bool tried = false;
        const zivive::GivenPorts given = zivive::GiveNewPorts(
            map, row.Now, present,
            [&](std::string_view) {
                tried = true;
                return row.WriteFails;
            },
            row.NotWritten);
        EXPECT_FALSE(given.Saved) << row.Name;
        EXPECT_TRUE(given.Notes.empty()) << row.Name;
        EXPECT_EQ(map.Device(1), "COM17") << row.Name;
        EXPECT_EQ(map.Device(2), "COM23") << row.Name;
        ASSERT_EQ(given.Messages.size(), 1u) << row.Name;
        EXPECT_EQ(given.Messages.front(), row.Told) << row.Name;
        // Two adapters, two lines before the one that says why.
        EXPECT_EQ(std::count(given.Messages.front().begin(), given.Messages.front().end(), '\n'), 2)
            << row.Name;
        EXPECT_EQ(tried, !row.WriteFails.empty()) << row.Name;
    }
}

// Entries given again. A production line where every unit brings its own
// adapter: unit n is "Unit modem (Zivive)" with its own by-id link.
std::string UnitById(int unit) {
    return "/dev/serial/by-id/usb-Zivive_Unit_modem_U" + std::to_string(unit) + "-if00-port0";
}

PresentPort Unit(int unit) {
    return PresentPort{"/dev/ttyUSB" + std::to_string(unit),
                       UnitById(unit),
                       "Unit modem",
                       "Zivive",
                       "U" + std::to_string(unit),
                       {},
                       true,
                       "1d6b",
                       "0104"};
}

// The units 1..16 but those in `absent`, and those in `more`.
std::vector<PresentPort> Units(const std::vector<int>& absent, const std::vector<int>& more) {
    std::vector<PresentPort> ports;
    for (int unit = 1; unit <= 16; ++unit) {
        if (std::find(absent.begin(), absent.end(), unit) == absent.end()) {
            ports.push_back(Unit(unit));
        }
    }
    for (const int unit : more) {
        ports.push_back(Unit(unit));
    }
    return ports;
}

const std::int64_t Now = 1798725909; // 2026-12-31 14:05:09 UTC
const std::string NowText = "2026-12-31 14:05:09 UTC";

// The comment and line the program writes for entry `number` given to
// `device`, `when` as its comment gives it (empty: an old comment without).
std::string Given(int number, const std::string& about, const std::string& device,
                  const std::string& when, const std::string& lineBreak = "\n") {
    const std::string entry = std::to_string(number);
    return "# " + about + ", first seen" + (when.empty() ? "" : " " + when) + ": given Com" +
           entry + lineBreak + "Com" + entry + "=" + device + lineBreak;
}

// A time of the day before, at `minute` past ten.
std::string Earlier(int minute) {
    return "2026-12-30 10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) +
           ":00 UTC";
}

// Sixteen entries the program gave, Com n to unit n, in the order of
// `order`, at Earlier(minuteOf(n)) (negative: no time); `now` replaces an
// entry's lines by those given to another unit now.
std::string SixteenGiven(const std::function<int(int)>& minuteOf,
                         const std::map<int, int>& now = {}, const std::vector<int>& order = {}) {
    std::vector<int> numbers = order;
    for (int number = 1; number <= 16; ++number) {
        if (std::find(order.begin(), order.end(), number) == order.end()) {
            numbers.push_back(number);
        }
    }
    std::string text;
    for (const int number : numbers) {
        if (const auto again = now.find(number); again != now.end()) {
            text += Given(number, "Unit modem (Zivive)", UnitById(again->second), NowText);
        } else {
            const int minute = minuteOf(number);
            text += Given(number, "Unit modem (Zivive)", UnitById(number),
                          minute < 0 ? "" : Earlier(minute));
        }
    }
    return text;
}

std::string NoFreeEntry(int unit) {
    return "No free entry for Unit modem (Zivive) (" + UnitById(unit) +
           "): Com1 to Com16 are all taken by lines of your own or by ports present now; free "
           "one in " +
           Conf + ".";
}

struct ReuseCase {
    const char* Name;
    DeviceNaming Naming;
    std::string Text;
    std::vector<PresentPort> Present;
    std::vector<std::pair<int, std::string>> Given; // entry, device
    std::string NewText;                            // the whole file, byte for byte; "": unchanged
    std::vector<std::string> Messages;
};

void PrintTo(const ReuseCase& c, std::ostream* os) {
    *os << c.Name;
}

class EntriesGivenAgain : public testing::TestWithParam<ReuseCase> {};

TEST_P(EntriesGivenAgain, WhenNoneIsFree) {
    const ReuseCase& c = GetParam();
    const PortMap map = PortMap::Parse(c.Text, Conf, c.Naming);
    ASSERT_TRUE(map.Errors().empty()) << map.ErrorText();
    const zivive::NewPorts result = zivive::AssignNewPorts(map, c.Text, c.Present, Now);

    EXPECT_EQ(EntriesAndDevices(result.Given), c.Given);
    EXPECT_EQ(result.Text, c.NewText);
    EXPECT_EQ(result.Messages, c.Messages);

    // Read back, the entries open the new adapters, given now; seen again,
    // nothing changes.
    const std::string text = result.Text.empty() ? c.Text : result.Text;
    const PortMap again = PortMap::Parse(text, Conf, c.Naming);
    EXPECT_TRUE(again.Errors().empty()) << again.ErrorText();
    for (const auto& [number, device] : c.Given) {
        EXPECT_EQ(again.Device(number), device);
        EXPECT_TRUE(again.Automatic(number)) << number;
        EXPECT_EQ(again.GivenAt(number), NowText) << number;
    }
    const zivive::NewPorts second = zivive::AssignNewPorts(again, text, c.Present, Now + 60);
    EXPECT_TRUE(second.Given.empty() && second.Text.empty());
}

const auto InOrder = [](int number) { return number; };

// A Windows ports.conf, its byte order mark first and CRLF line breaks but
// none after its last line: Com n given to COM(16 + n), or to COM`now` now.
std::string WindowsSixteen(const std::map<int, int>& now) {
    std::string text = "\xEF\xBB\xBF";
    for (int n = 1; n <= 16; ++n) {
        const auto again = now.find(n);
        text += again != now.end() ? Given(n, "serial adapter COM" + std::to_string(again->second),
                                           "COM" + std::to_string(again->second), NowText, "\r\n")
                                   : Given(n, "USB Serial Port (FTDI)",
                                           "COM" + std::to_string(16 + n), Earlier(n), "\r\n");
    }
    return text.substr(0, text.size() - 2);
}

std::vector<PresentPort> ComPorts(const std::vector<int>& numbers) {
    std::vector<PresentPort> ports;
    for (const int n : numbers) {
        ports.push_back({"COM" + std::to_string(n), "", "", "", "", {}, true, {}, {}});
    }
    return ports;
}

INSTANTIATE_TEST_SUITE_P(
    Rule, EntriesGivenAgain,
    testing::Values(
        ReuseCase{"TheOldestOfTheAbsentIsGivenAgain",
                  DeviceNaming::Posix,
                  SixteenGiven(InOrder),
                  Units({9, 4}, {20}),
                  {{4, UnitById(20)}},
                  SixteenGiven(InOrder, {{4, 20}}),
                  {}},
        ReuseCase{"ByTheTimeItsCommentSaysNotByTheNumber",
                  DeviceNaming::Posix,
                  SixteenGiven([](int number) { return 30 - number; }),
                  Units({4, 9}, {20}),
                  {{9, UnitById(20)}},
                  SixteenGiven([](int number) { return 30 - number; }, {{9, 20}}),
                  {}},
        // Written before comments gave a time: older than any that gives one,
        // the first of them in the file first.
        ReuseCase{"CommentsWithoutATimeAreOldestInTheOrderOfTheFile",
                  DeviceNaming::Posix,
                  SixteenGiven([](int number) { return number == 6 || number == 12 ? -1 : number; },
                               {}, {12, 1, 6}),
                  Units({1, 6, 12}, {20}),
                  {{12, UnitById(20)}},
                  SixteenGiven([](int number) { return number == 6 || number == 12 ? -1 : number; },
                               {{12, 20}}, {12, 1, 6}),
                  {}},
        // Each new adapter takes its own, the oldest first, in by-id order;
        // one too many gets none.
        ReuseCase{"SeveralAtOnce",
                  DeviceNaming::Posix,
                  SixteenGiven(InOrder),
                  Units({5, 2}, {22, 21, 20}),
                  {{2, UnitById(20)}, {5, UnitById(21)}},
                  SixteenGiven(InOrder, {{2, 20}, {5, 21}}),
                  {NoFreeEntry(22)}},
        ReuseCase{"AllPresentGivesNone",
                  DeviceNaming::Posix,
                  SixteenGiven(InOrder),
                  Units({}, {20}),
                  {},
                  "",
                  {NoFreeEntry(20)}},
        // The user's lines stay byte for byte, absent devices or not, even
        // one after a comment like the program's that names another entry.
        ReuseCase{"TheUsersLinesAreNeverTaken",
                  DeviceNaming::Posix,
                  "# bench 3, first seen in 2019\n  Com1 = /dev/ttyACM1\t\n"
                  "Com2=/dev/ttyACM2\nCom3=/dev/ttyACM3\nCom4=/dev/ttyACM4\n\n"
                  "Com5=/dev/ttyACM5\nCom6=/dev/ttyACM6\nCom7=/dev/ttyACM7\nCom8=/dev/ttyACM8\n"
                  "Com9=/dev/ttyACM9\nCom10=/dev/ttyACM10\nCom11=/dev/ttyACM11\n"
                  "Com12=/dev/ttyACM12\nCom13=/dev/ttyACM13\n"
                  "# Unit modem (Zivive), first seen: given Com3\nCom14=/dev/ttyACM14\n" +
                      Given(15, "Unit modem (Zivive)", UnitById(15), Earlier(1)) +
                      "Com16=/dev/ttyACM16\n",
                  {Unit(20)},
                  {{15, UnitById(20)}},
                  "# bench 3, first seen in 2019\n  Com1 = /dev/ttyACM1\t\n"
                  "Com2=/dev/ttyACM2\nCom3=/dev/ttyACM3\nCom4=/dev/ttyACM4\n\n"
                  "Com5=/dev/ttyACM5\nCom6=/dev/ttyACM6\nCom7=/dev/ttyACM7\nCom8=/dev/ttyACM8\n"
                  "Com9=/dev/ttyACM9\nCom10=/dev/ttyACM10\nCom11=/dev/ttyACM11\n"
                  "Com12=/dev/ttyACM12\nCom13=/dev/ttyACM13\n"
                  "# Unit modem (Zivive), first seen: given Com3\nCom14=/dev/ttyACM14\n" +
                      Given(15, "Unit modem (Zivive)", UnitById(20), NowText) +
                      "Com16=/dev/ttyACM16\n",
                  {}},
        ReuseCase{"UserLinesOnlyGiveNone",
                  DeviceNaming::Posix,
                  "Com1=/dev/a\nCom2=/dev/b\nCom3=/dev/c\nCom4=/dev/d\nCom5=/dev/e\nCom6=/dev/f\n"
                  "Com7=/dev/g\nCom8=/dev/h\nCom9=/dev/i\nCom10=/dev/j\nCom11=/dev/k\n"
                  "Com12=/dev/l\nCom13=/dev/m\nCom14=/dev/n\nCom15=/dev/o\nCom16=/dev/p\n",
                  {Unit(20)},
                  {},
                  "",
                  {NoFreeEntry(20)}},
        // Windows: the line breaks and the byte order mark of the file stay,
        // the last line without a break stays so.
        ReuseCase{"WindowsCrlfFileWithAByteOrderMark",
                  DeviceNaming::Windows,
                  WindowsSixteen({}),
                  ComPorts({17, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 41, 40}),
                  {{2, "COM40"}, {16, "COM41"}},
                  WindowsSixteen({{2, 40}, {16, 41}}),
                  {}}),
    [](const testing::TestParamInfo<ReuseCase>& info) { return info.param.Name; });

// Fifteen new adapters at once: fifteen notes of one line each, not one
// sentence of fifteen clauses.
TEST(GivenEntryNotes, OneLinePerAdapter) {
    std::vector<PresentPort> present;
    for (int unit = 1; unit <= 15; ++unit) {
        present.push_back(Unit(unit));
    }
    PortMap map = PortMap::Parse("", Conf);
    std::vector<std::string> written;
    const zivive::GivenPorts given = zivive::GiveNewPorts(
        map, zivive::PortsConfText{true, true, "", {}, {}}, present,
        [&written](std::string_view text) {
            written.emplace_back(text);
            return std::string();
        },
        {}, Now);
    ASSERT_EQ(given.Given.size(), 15u);
    ASSERT_EQ(given.Notes.size(), 15u);
    EXPECT_TRUE(given.Changes.empty());
    for (std::size_t i = 0; i < given.Notes.size(); ++i) {
        const std::string& note = given.Notes[i];
        const std::string entry = "Com" + std::to_string(given.Given[i].Number);
        EXPECT_TRUE(note.starts_with(entry + " now opens Unit modem (Zivive), at ")) << note;
        EXPECT_EQ(note.find('\n'), std::string::npos) << note;
        EXPECT_TRUE(note.ends_with("; written to " + Conf + ".")) << note;
    }
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written[0].starts_with(Given(1, "Unit modem (Zivive)", UnitById(1), NowText) +
                                       Given(2, "Unit modem (Zivive)", UnitById(10), NowText)))
        << written[0];
}

TEST(GivenEntryNotes, SayEachThingOnce) {
    const std::string file = "C:\\cfg\\ports.conf";
    const struct {
        const char* Name;
        zivive::GivenEntry Entry;
        std::string Note;
    } rows[] = {
        {"WindowsAdapterKnownByItsPortAlone",
         {2, "COM17", "serial adapter COM17", {}, {}, {}},
         "Com2 now opens serial adapter COM17; written to " + file + "."},
        {"WindowsAdapterWithAModel",
         {3, "COM18", "USB Serial Port (FTDI)", {}, {}, {}},
         "Com3 now opens USB Serial Port (FTDI), at COM18; written to " + file + "."},
        {"GivenAgainSaysWhatItOpenedBefore",
         {2, "COM40", "serial adapter COM40", NowText, "COM18", "USB Serial Port (FTDI)"},
         "Com2 now opens serial adapter COM40; before, it opened USB Serial Port (FTDI), at "
         "COM18, which is not plugged in now; written to " +
             file + "."},
        {"GivenAgainAfterAnAdapterOfNoName",
         {5, "COM41", "USB Serial Port", NowText, "COM30", "serial adapter COM30"},
         "Com5 now opens USB Serial Port, at COM41; before, it opened serial adapter COM30, "
         "which is not plugged in now; written to " +
             file + "."},
        {"LinuxAdapterOfNoName",
         {1, FtdiById, "serial adapter /dev/ttyUSB0", {}, {}, {}},
         "Com1 now opens serial adapter /dev/ttyUSB0, at " + FtdiById + "; written to " + file +
             "."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(zivive::GivenEntriesNote({row.Entry}, file), std::vector<std::string>{row.Note})
            << row.Name;
    }
    // The entry that had no adapter's name: "No free entry for serial adapter COM17 (COM17)" no
    // more.
    const PortMap full = PortMap::Parse("Com1=COM1\nCom2=COM2\nCom3=COM3\nCom4=COM4\nCom5=COM5\n"
                                        "Com6=COM6\nCom7=COM7\nCom8=COM8\nCom9=COM9\nCom10=COM10\n"
                                        "Com11=COM11\nCom12=COM12\nCom13=COM13\nCom14=COM14\n"
                                        "Com15=COM15\nCom16=COM16\n",
                                        file, DeviceNaming::Windows);
    EXPECT_EQ(zivive::AssignNewPorts(full, "", ComPorts({17})).Messages,
              std::vector<std::string>{
                  "No free entry for serial adapter COM17: Com1 to Com16 are all taken by lines of "
                  "your own or by ports present now; free one in " +
                  file + "."});
}

// The windows tell of an entry given again in their box: it opened another
// adapter until now.
TEST(GivenEntryNotes, AnEntryGivenAgainIsAChange) {
    const std::string text = SixteenGiven(InOrder);
    PortMap map = PortMap::Parse(text, Conf);
    std::vector<std::string> written;
    const zivive::GivenPorts given = zivive::GiveNewPorts(
        map, zivive::PortsConfText{true, true, text, {}, {}}, Units({3}, {20}),
        [&written](std::string_view whole) {
            written.emplace_back(whole);
            return std::string();
        },
        {}, Now);
    EXPECT_TRUE(given.Saved);
    EXPECT_EQ(written, std::vector<std::string>{SixteenGiven(InOrder, {{3, 20}})});
    const std::string note = "Com3 now opens Unit modem (Zivive), at " + UnitById(20) +
                             "; before, it opened Unit modem (Zivive), at " + UnitById(3) +
                             ", which is not plugged in now; written to " + Conf + ".";
    EXPECT_EQ(given.Notes, std::vector<std::string>{note});
    EXPECT_EQ(given.Changes, std::vector<std::string>{note});
    EXPECT_EQ(map.Device(3), UnitById(20));
    EXPECT_TRUE(map.Automatic(3));
}

// An entry is given again on the file as it is when the run writes it:
// another run, or the user, may have changed it since the map was read.
TEST(GivenAgain, IsDecidedOnTheFileAsItIsNow) {
    const std::string sixteen = SixteenGiven(InOrder);
    std::string fifteen = sixteen;
    const std::string com16 = Given(16, "Unit modem (Zivive)", UnitById(16), Earlier(16));
    fifteen.erase(fifteen.find(com16));
    std::string mine = sixteen;
    const std::string com3 = Given(3, "Unit modem (Zivive)", UnitById(3), Earlier(3));
    mine.replace(mine.find(com3), com3.size(), "Com3=/dev/ttyS9\n");
    std::string mineAfter = mine;
    const std::string com5 = Given(5, "Unit modem (Zivive)", UnitById(5), Earlier(5));
    mineAfter.replace(mineAfter.find(com5), com5.size(),
                      Given(5, "Unit modem (Zivive)", UnitById(20), NowText));
    const auto note = [](int number, int before) {
        return "Com" + std::to_string(number) + " now opens Unit modem (Zivive), at " +
               UnitById(20) + "; before, it opened Unit modem (Zivive), at " + UnitById(before) +
               ", which is not plugged in now; written to " + Conf + ".";
    };
    const struct {
        const char* Name;
        std::string MapText; // the file when the map was read
        std::string NowText; // the file now
        std::vector<PresentPort> Present;
        std::string Written;
        std::string Note;
        int Number; // the entry unit 20 gets
    } rows[] = {
        // Another run gave Com16 meanwhile: none is free now, so Com3 (unit 3
        // is gone) is given again, not Com16 a second time.
        {"AnotherRunTookTheLastFreeEntry", fifteen, sixteen, Units({3}, {20}),
         SixteenGiven(InOrder, {{3, 20}}), note(3, 3), 3},
        // The user wrote a line of their own for Com3: it is theirs now, and
        // the next entry given longest ago to an adapter gone is given again.
        {"TheUserTookTheOldestEntry", sixteen, mine, Units({3, 5}, {20}), mineAfter, note(5, 5), 5},
    };
    for (const auto& row : rows) {
        PortMap map = PortMap::Parse(row.MapText, Conf);
        std::vector<std::string> written;
        const zivive::GivenPorts given = zivive::GiveNewPorts(
            map, zivive::PortsConfText{true, true, row.NowText, {}, {}}, row.Present,
            [&written](std::string_view whole) {
                written.emplace_back(whole);
                return std::string();
            },
            {}, Now);
        EXPECT_TRUE(given.Messages.empty()) << row.Name << ": " << given.Messages.front();
        EXPECT_EQ(written, std::vector<std::string>{row.Written}) << row.Name;
        EXPECT_EQ(given.Notes, std::vector<std::string>{row.Note}) << row.Name;
        EXPECT_EQ(map.Device(row.Number), UnitById(20)) << row.Name;
        ASSERT_EQ(written.size(), 1u) << row.Name;
        EXPECT_TRUE(PortMap::Parse(written.front(), Conf).Errors().empty()) << row.Name;
    }
}

TEST(GivenTimes, AreWrittenInUtc) {
    const struct {
        std::int64_t Seconds;
        const char* Text;
    } rows[] = {
        {0, "1970-01-01 00:00:00 UTC"},          {-1, "1969-12-31 23:59:59 UTC"},
        {951868800, "2000-03-01 00:00:00 UTC"},  {1709251199, "2024-02-29 23:59:59 UTC"},
        {1798725909, "2026-12-31 14:05:09 UTC"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(zivive::GivenTime(row.Seconds), row.Text) << row.Seconds;
    }
}

TEST(GivenTimes, AreReadBackFromTheComment) {
    const struct {
        const char* Name;
        std::string Comment;
        bool Automatic;
        const char* At;
        const char* To;
    } rows[] = {
        {"WithATime", "# FT232R (FTDI), first seen 2026-12-31 14:05:09 UTC: given Com2", true,
         "2026-12-31 14:05:09 UTC", "FT232R (FTDI)"},
        {"OldCommentWithout", "# FT232R (FTDI), first seen: given Com2", true, "", "FT232R (FTDI)"},
        {"NoTimeWhereOneShouldBe", "# FT232R (FTDI), first seen yesterday: given Com2", true, "",
         "FT232R (FTDI), first seen yesterday"},
        {"AModelNamedLikeAComment",
         "# A, first seen 2026-12-31 14:05:09 UTC, first seen: given Com2", true, "",
         "A, first seen 2026-12-31 14:05:09 UTC"},
        {"AnotherEntrysComment", "# FT232R (FTDI), first seen 2026-12-31 14:05:09 UTC: given Com3",
         false, "", ""},
    };
    for (const auto& row : rows) {
        const PortMap map = PortMap::Parse(row.Comment + "\nCom2=/dev/ttyUSB0\n", Conf);
        EXPECT_EQ(map.Automatic(2), row.Automatic) << row.Name;
        EXPECT_EQ(map.GivenAt(2), row.At) << row.Name;
        EXPECT_EQ(map.GivenTo(2), row.To) << row.Name;
        EXPECT_EQ(map.Line(2), 2) << row.Name;
    }
}

// Which entry `ports` names for a port present: by its device, its by-id
// link, or the socket its adapter is plugged into.
TEST(EntriesReaching, APortPresent) {
    const std::string socket = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
    PresentPort inSocket = Unit(7);
    inSocket.Socket = socket;
    const struct {
        const char* Name;
        std::string Text;
        PresentPort Port;
        int Entry;
    } rows[] = {
        {"ByTheSocketItIsIn", "Com5=" + socket + "\n", inSocket, 5},
        {"ByItsLink", "Com5=" + socket + "\nCom3=" + UnitById(7) + "\n", inSocket, 3},
        {"ByItsDevice", "Com4=/dev/ttyUSB7\n", Unit(7), 4},
        {"ThePcsOwnPortByItsDefaultEntry", "", Uart(1), 2},
        {"NoneForAnAdapterInAnotherSocket", "Com5=" + socket + "\n", Unit(7), 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(zivive::EntryReaching(row.Port, PortMap::Parse(row.Text, Conf)), row.Entry)
            << row.Name;
    }
}

} // namespace

// Under the lock, a file that another writer changes between the read and
// the write is read and decided on again, up to the tries given; each write
// is made over the file as it was last read.
TEST(UnderTheLock, AFileChangedMeanwhileIsReadAgainUpToTheTries) {
    const struct {
        const char* Name;
        int Changes; // how many writes find the file changed
        int Tries;
        int Reads;
        bool Saved;
    } cases[] = {
        {"unchanged: read once and written", 0, 5, 1, true},
        {"changed twice: read again until a write holds", 2, 5, 3, true},
        {"changed on the last try: written then", 4, 5, 5, true},
        {"changed on every try: given up after the tries", 99, 5, 5, false},
        {"one try: never read again", 99, 1, 1, false},
    };
    for (const auto& c : cases) {
        PortMap map = PortMap::Parse("", Conf);
        int reads = 0;
        int changes = 0;
        std::string lastRead;
        std::string wrongBefore;
        const auto read = [&] {
            ++reads;
            lastRead = "# read " + std::to_string(reads) + "\n";
            return zivive::PortsConfText{true, true, lastRead, {}, {}};
        };
        const auto replace = [&](std::string_view text, const zivive::PortsConfText& before) {
            if (before.Text != lastRead || text.substr(0, lastRead.size()) != lastRead) {
                wrongBefore = "written over " + before.Text + " as " + std::string(text);
            }
            if (changes < c.Changes) {
                ++changes;
                return zivive::PortsFileReplaced{{}, true};
            }
            return zivive::PortsFileReplaced{};
        };
        const zivive::GivenPorts given =
            zivive::GiveNewPortsUnderLock(map, {Ftdi}, read, replace, c.Tries, 0);
        EXPECT_EQ(reads, c.Reads) << c.Name;
        EXPECT_EQ(given.Saved, c.Saved) << c.Name;
        EXPECT_EQ(wrongBefore, "") << c.Name;
        EXPECT_EQ(map.Device(1), FtdiById) << c.Name; // the entry holds either way
        const bool toldWhy =
            std::any_of(given.Messages.begin(), given.Messages.end(), [](const std::string& m) {
                return m.find("it kept changing while it was written") != std::string::npos;
            });
        EXPECT_EQ(toldWhy, !c.Saved) << c.Name;
    }
}

TEST(UnderTheLock, ALockNotHadIsToldWithTheLockFileAndTheWait) {
    EXPECT_EQ(zivive::PortsLockedNote(Conf + ".lock", 3),
              "another run of the program kept " + Conf + ".lock locked for 3 s");
}
