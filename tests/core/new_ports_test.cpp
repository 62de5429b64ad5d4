// Entries given to serial adapters seen for the first time, and the lines
// appended to ports.conf for them.

#include "NewPorts.h"
#include "PortMap.h"

#include <gtest/gtest.h>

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

const std::string Conf = "/home/me/.config/zivive-programmer/ports.conf";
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
    lines += "# " + about + ", first seen: given Com" + entry + lineBreak;
    lines += "Com" + entry + "=" + device + lineBreak;
    return lines;
}

struct AssignCase {
    const char* Name;
    DeviceNaming Naming;
    std::string Text;
    std::vector<PresentPort> Present;
    std::vector<std::pair<int, std::string>> Given; // entry, device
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

    std::vector<std::pair<int, std::string>> given;
    for (const zivive::GivenEntry& entry : result.Given) {
        given.emplace_back(entry.Number, entry.Device);
    }
    EXPECT_EQ(given, c.Given);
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
        AssignCase{"AllSixteenTakenByUarts",
                   DeviceNaming::Posix,
                   "",
                   Uarts(16) + std::vector{Ftdi},
                   {},
                   "",
                   {"No free entry for FT232R USB UART (FTDI) (" + FtdiById +
                    "): Com1 to Com16 are all taken by lines of your own or by ports present now; "
                    "free one in " + Conf + "."}},
        AssignCase{"AllSixteenTakenByLinesAndUarts",
                   DeviceNaming::Posix,
                   "Com9=/dev/a\nCom10=/dev/b\nCom11=/dev/c\nCom12=/dev/d\n"
                   "Com13=/dev/e\nCom14=/dev/f\nCom15=/dev/g\nCom16=/dev/h\n",
                   Uarts(8) + std::vector{Ftdi},
                   {},
                   "",
                   {"No free entry for FT232R USB UART (FTDI) (" + FtdiById +
                    "): Com1 to Com16 are all taken by lines of your own or by ports present now; "
                    "free one in " + Conf + "."}},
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
                                       " could not be saved (it is UTF-16 text now). To keep it, "
                                       "add this line to the file:\n  Com2=COM17"});
    EXPECT_TRUE(written.empty());
}

// The file changed after the map was read: the lines it has now stay the
// only ones for their entries and devices.
TEST(NewAdapters, TheAppendixLeavesOutWhatTheFileMapsNow) {
    const std::vector<zivive::GivenEntry> given{
        {2, FtdiById, "FT232R USB UART (FTDI)", {}, {}, {}}, {3, ProlificById, "PL2303", {}, {}, {}}};
    EXPECT_EQ(zivive::PortsConfAppendix("Com2=/dev/ttyACM0\n", given, DeviceNaming::Posix),
              Lines(3, "PL2303", ProlificById));
    EXPECT_EQ(zivive::PortsConfAppendix("Com9=" + ProlificById, given, DeviceNaming::Posix),
              Lines(2, "FT232R USB UART (FTDI)", FtdiById, "\n", true));
}

TEST(NewAdapters, ALineTheUserEditedIsTheirs) {
    // The comment changed, or the entry it names is another one: no longer marked.
    for (const std::string& text : std::vector<std::string>{
             "# my FTDI\nCom2=" + FtdiById, "# X, first seen: given Com3\nCom2=/dev/a",
             "# X, first seen: given Com2\n\nCom2=/dev/a"}) {
        EXPECT_FALSE(PortMap::Parse(text, Conf).Automatic(2)) << text;
    }
    PortMap map = PortMap::Parse("# X, first seen: given Com2\nCom2=/dev/a\n", Conf);
    EXPECT_TRUE(map.Automatic(2));
    map.Map(2, "/dev/b");
    EXPECT_FALSE(map.Automatic(2));
}

TEST(NewAdapters, MessagesNameTheFileAndTheLinesToKeep) {
    const std::vector<zivive::GivenEntry> one{{2, FtdiById, "FT232R USB UART (FTDI)", {}, {}, {}}};
    EXPECT_EQ(zivive::UnsavedEntriesMessage(one, Conf, "Permission denied"),
              "Com2 opens FT232R USB UART (FTDI), at " + FtdiById + ", for now.\n" + Conf +
                  " could not be saved (Permission denied). To keep it, add this line to the "
                  "file:\n  Com2=" +
                  FtdiById);
    const std::vector<zivive::GivenEntry> two{{2, "COM17", "USB Serial Port", {}, {}, {}},
                                              {4, "COM23", "serial adapter COM23", {}, {}, {}}};
    EXPECT_EQ(zivive::UnsavedEntriesMessage(two, "C:\\cfg\\ports.conf", "Access is denied.\x1b"),
              "Com2 opens USB Serial Port, at COM17, for now.\n"
              "Com4 opens serial adapter COM23 for now.\n"
              "C:\\cfg\\ports.conf could not be saved (Access is denied.?). To keep them, add "
              "these lines to the file:\n  Com2=COM17\n  Com4=COM23");
    EXPECT_EQ(zivive::GivenEntriesNote(one, Conf),
              std::vector<std::string>{"Com2 now opens FT232R USB UART (FTDI), at " + FtdiById +
                                       "; written to " + Conf + "."});
}

} // namespace
