// The port map (ports.conf lines to devices) and the words about ports that
// do not open.

#include "PortMap.h"
#include "PortWords.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;
using zivive::OpenFailure;
using zivive::PortMap;

// One ports.conf text and what must come of it. BadLines counts lines from 1, blank and comment
// lines included, in the order of the file.
struct ParseCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> Devices; // of Com1, Com3 and Com16
    std::vector<int> BadLines;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.Name;
}

// The fixture of the TEST_P cases only. The plain TEST cases further down share the name PortsConf
// but not this class, so they have no GetParam; the prefix Lines/ keeps the two suites apart.
class PortsConf : public testing::TestWithParam<ParseCase> {};

TEST_P(PortsConf, MapsItsLinesAndReportsTheBadOnes) {
    const ParseCase& c = GetParam();
    // The path is not opened here: the text is handed over as it is, and the path serves to name
    // the file in the messages.
    const PortMap map = PortMap::Parse(c.Text, "/home/me/ports.conf");
    // The first entry, one in the middle and the last one. An entry without a valid line answers
    // with its default device, so a rejected line shows here as /dev/ttyS0, /dev/ttyS2 or
    // /dev/ttyS15.
    EXPECT_EQ((std::vector<std::string>{map.Device(1), map.Device(3), map.Device(16)}), c.Devices);
    std::vector<int> reported;
    for (const std::string& error : map.Errors()) {
        const std::string head = "/home/me/ports.conf line ";
        // Has to hold before the number is read: substr throws when the text is shorter than the
        // head, and stoi throws when no digit follows.
        ASSERT_TRUE(error.starts_with(head)) << error;
        // stoi stops at the first character that is no digit, so "2: ..." gives 2.
        reported.push_back(std::stoi(error.substr(head.size())));
    }
    // Equal lists mean one message for each bad line, in file order; a line reported twice would
    // fail as well.
    EXPECT_EQ(reported, c.BadLines);
}

// A line in error changes nothing: a second Com1 line is reported and /dev/a from the first one
// stays. The s after the literal with \0 applies to the whole joined text; without it the string
// would end at the NUL. The byte order mark stands in a literal of its own before "Com1", because
// a hexadecimal escape takes in every hexadecimal digit after it and the C would become part of
// \xBF.
INSTANTIATE_TEST_SUITE_P(
    Lines, PortsConf,
    testing::Values(ParseCase{"EmptyFile", "", {"/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS15"}, {}},
                    ParseCase{"CommentsAndBlankLines",
                              "# my adapters\n\n   # indented comment\n\t\n",
                              {"/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS15"},
                              {}},
                    ParseCase{
                        "BlanksCrlfAnyCase",
                        " Com3 = /dev/ttyUSB0 \r\n"
                        "COM16=/dev/ttyACM1\r\n"
                        "com1=/dev/serial/by-id/usb-FT232R-port0\r\n",
                        {"/dev/serial/by-id/usb-FT232R-port0", "/dev/ttyUSB0", "/dev/ttyACM1"},
                        {}},
                    ParseCase{"MalformedLinesReportedTheRestCount",
                              "Com1=/dev/a\n"    // 1
                              "nonsense\n"       // 2: no '='
                              "Com17=/dev/b\n"   // 3: no such entry
                              "Com3=\n"          // 4: no device
                              "Com1=/dev/c\n"    // 5: mapped twice
                              "Com0=/dev/d\n"    // 6: no such entry
                              "Port3=/dev/e\n"   // 7: not a port entry
                              "# Com16=/dev/f\n" // 8: a comment
                              "Com16=/dev/g\n"   // 9
                              "=/dev/h\n",       // 10: no entry
                              {"/dev/a", "/dev/ttyS2", "/dev/g"},
                              {2, 3, 4, 5, 6, 7, 10}},
                    // A NUL would cut the name short; escapes would garble the error box,
                    // a change of direction turn the message around. A tab is a blank,
                    // and a CR may end a line.
                    ParseCase{"HiddenCharactersMakeTheirLinesErrors",
                              "Com1=/dev/ttyUSB0\0/etc/passwd\n"s // 1
                              "Com3=/dev/ttyUSB1\x1b[2J\r\n"      // 2
                              "# note\x7f\n"                      // 3: even a comment
                              "\v\n"                              // 4: even a blank
                              "Com16=\t/dev/ttyACM0\t\r\n"        // 5
                              "Com3=/dev/tty\rUSB2\n"             // 6: CR inside
                              "Com3=/dev/\xe2\x80\xaeUSB2\n"      // 7: right-to-left override
                              "Com3=/dev/\xc2\x9bUSB2\n"          // 8: C1 control
                              "Com3=/dev/\xff\n",                 // 9: not UTF-8
                              {"/dev/ttyS0", "/dev/ttyS2", "/dev/ttyACM0"},
                              {1, 2, 3, 4, 6, 7, 8, 9}},
                    // Notepad's "UTF-8 with BOM", PowerShell 5's Set-Content -Encoding UTF8.
                    ParseCase{"ByteOrderMarkBeforeTheFirstEntry",
                              "\xEF\xBB\xBF"
                              "Com1=/dev/ttyUSB0\r\nCom3=/dev/ttyUSB1\r\n",
                              {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyS15"},
                              {}},
                    ParseCase{"ByteOrderMarkBeforeAComment",
                              "\xEF\xBB\xBF# mine\nCom16=/dev/ttyACM0\n",
                              {"/dev/ttyS0", "/dev/ttyS2", "/dev/ttyACM0"},
                              {}},
                    // Only the file's first bytes are its mark; further on, U+FEFF is
                    // a hidden character (two files joined into one).
                    ParseCase{"ByteOrderMarkFurtherOnIsHidden",
                              "\xEF\xBB\xBF"
                              "Com1=/dev/a\n\xEF\xBB\xBF"
                              "Com3=/dev/b\nCom16=\xEF\xBB\xBF/dev/c\n",
                              {"/dev/a", "/dev/ttyS2", "/dev/ttyS15"},
                              {2, 3}},
                    ParseCase{"TwoByteOrderMarks",
                              "\xEF\xBB\xBF\xEF\xBB\xBF"
                              "Com1=/dev/a\n",
                              {"/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS15"},
                              {1}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.Name; });

// The message gives the code point, not the bytes: E2 80 8F is UTF-8 for U+200F. Characters such
// as U+0007 are called control characters, the others invisible. Neither is put into the message
// itself, which must stay printable.
TEST(PortsConf, NamesTheHiddenCharacter) {
    const PortMap map = PortMap::Parse("Com1=/dev/a\x07\nCom2=/dev/\xe2\x80\x8f\n", "f");
    EXPECT_EQ(map.Errors(),
              (std::vector<std::string>{
                  "f line 1: control character U+0007; a line holds printable text only",
                  "f line 2: invisible character U+200F; a line holds printable text only"}));
}

// The byte order mark is not taken for a character of the first line: no
// "invisible character U+FEFF", and the program's own comment there still
// marks its entry.
TEST(PortsConf, AByteOrderMarkIsNoCharacterOfTheFirstLine) {
    // The text is read under both namings, since neither the mark nor the program's comment may
    // depend on the platform. COM17 is taken as a device under Posix too: Parse does not check
    // what kind of device a line names.
    for (const zivive::DeviceNaming naming :
         {zivive::DeviceNaming::Posix, zivive::DeviceNaming::Windows}) {
        const PortMap map = PortMap::Parse(
            "\xEF\xBB\xBF# USB Serial Port, first seen: given Com2\r\nCom2=COM17\r\n", "f", naming);
        EXPECT_TRUE(map.Errors().empty()) << map.ErrorText();
        EXPECT_EQ(map.Device(2), "COM17");
        // Comes from the comment above the entry, "first seen: given Com2", so the comment has to
        // be recognised although the mark stands before it.
        EXPECT_TRUE(map.Automatic(2));
        EXPECT_TRUE(map.Known());
    }
    // A file of the mark alone counts as an empty one: no error, and no entry mapped.
    const PortMap mark = PortMap::Parse("\xEF\xBB\xBF", "f");
    EXPECT_TRUE(mark.Errors().empty()) << mark.ErrorText();
    EXPECT_FALSE(mark.Maps(1));
}

// PowerShell 5's > and Out-File write UTF-16: one message that says what to
// do, not one for each line, and no line is taken for what it is not.
TEST(PortsConf, AUtf16FileIsRefusedWithOneMessage) {
    // Plain ASCII, so each character becomes UTF-16 by adding one zero byte, after it in
    // little-endian order and before it in big-endian order.
    const std::string lines = "# mine\r\nCom2=COM17\r\nCom3=COM23\r\n";
    std::string littleEndian = "\xFF\xFE";
    std::string bigEndian = "\xFE\xFF";
    for (const char c : lines) {
        // Appending a braced list keeps the zero byte; appended as a C string, the text would stop
        // at it.
        littleEndian += {c, '\0'};
        bigEndian += {'\0', c};
    }
    // The last text is the two-byte mark with nothing after it: the mark alone decides, not the
    // zero bytes that follow in the other two.
    for (const auto& [name, text] :
         {std::pair("little-endian", littleEndian), std::pair("big-endian", bigEndian),
          std::pair("mark alone", "\xFF\xFE"s)}) {
        SCOPED_TRACE(name);
        const zivive::PortsConfText found{true, true, text, {}, {}};
        const PortMap map =
            PortMap::Found("C:\\cfg\\ports.conf", found, zivive::DeviceNaming::Windows);
        EXPECT_EQ(map.Errors(),
                  std::vector<std::string>{
                      "C:\\cfg\\ports.conf: is UTF-16 text; save it as UTF-8 (Notepad: Save as, "
                      "Encoding UTF-8; PowerShell: Set-Content -Encoding UTF8 instead of > or "
                      "Out-File)"});
        // Known is false here, while it is true for a file that was read. A caller can thus tell a
        // map that holds no lines from one whose lines could not be made out.
        EXPECT_FALSE(map.Known());
        // Goes through every entry from 1 to PortCount, so that not even one is taken from the
        // refused text.
        for (int number = 1; number <= zivive::PortCount; ++number) {
            EXPECT_FALSE(map.Named(number)) << number;
        }
        // The default of the entry, not the COM17 that the file's own Com2 line holds.
        EXPECT_EQ(map.Device(2), "COM2");
    }
}

// Unread stands for a file that is there but was not taken in, and gives a reason. Missing, at the
// end, gives no error, since having no ports.conf is an ordinary state.
TEST(PortsConf, AFileNotReadMapsNothingAndSaysWhy) {
    const PortMap map = PortMap::Unread("/cfg/ports.conf", zivive::UnreadFile::TooLarge);
    EXPECT_FALSE(map.Maps(1));
    EXPECT_EQ(map.ErrorText(), "/cfg/ports.conf: is larger than 64 KiB, too large for a port map");
    EXPECT_TRUE(PortMap::Missing("/cfg/ports.conf").Errors().empty());
}

// Posix devices count from 0 and entries from 1, so Com1 is ttyS0 and Com16 is ttyS15. Windows
// ports carry the number of their entry.
TEST(PortsConf, DefaultDevicesPerPlatform) {
    EXPECT_EQ(zivive::DefaultDevice(1, zivive::DeviceNaming::Posix), "/dev/ttyS0");
    EXPECT_EQ(zivive::DefaultDevice(16, zivive::DeviceNaming::Windows), "COM16");
    EXPECT_EQ(PortMap(zivive::DeviceNaming::Windows).Device(3), "COM3");
}

// The label is the entry with the short device name in parentheses, or the device as it was given
// when ByPath is set. The parentheses are dropped only when the device is the COM port of the same
// number: COM3 for entry 3, but not COM3x. Unprintable characters become a question mark, so the
// escape in the last case cannot reach a terminal.
TEST(PortsConf, APortIsNamedByItsEntryAndItsDevice) {
    const struct {
        int Number;
        const char* Device;
        bool ByPath;
        const char* Label;
    } cases[] = {
        {3, "/dev/ttyUSB0", false, "Com3 (ttyUSB0)"},
        {3, "/dev/ttyUSB0", true, "/dev/ttyUSB0"},
        // The Windows port of the entry's own number: the entry says it all.
        {3, "COM3", false, "Com3"},
        {12, "COM12", false, "Com12"},
        {3, "COM23", false, "Com3 (COM23)"},
        {3, "COM3x", false, "Com3 (COM3x)"},
        {1, "COM23", true, "COM23"},
        {1, "COM1", true, "COM1"},
        // Short where people read it; given by path, the user's own words.
        {3, "\\\\.\\COM23", false, "Com3 (COM23)"},
        {2, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0", false,
         "Com2 (FTDI_FT232R_USB_UART_A1)"},
        {2, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0", true,
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0"},
        {4, "/dev/ttyS3", false, "Com4 (ttyS3)"},
        {4, "/dev/tty\x1b[2J", false, "Com4 (tty?[2J)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zivive::PortLabel(c.Number, c.Device, c.ByPath), c.Label) << c.Device;
    }
}

// A Node that is not empty wins over the link's own name. Otherwise /dev/ goes, as do the "usb-"
// at the front of a by-id name and an ending like "-if00-port0"; "-port" without a digit stays. A
// long name keeps its end, where the serial number is: three dots and the last 29 characters, 32
// in all. Outside /dev only the last part of the path is left.
TEST(PortsConf, ADeviceIsNamedShortly) {
    const struct {
        const char* Name;
        const char* Device;
        const char* Node; // where the shell found the link points
        const char* Short;
    } rows[] = {
        {"DeviceNode", "/dev/ttyUSB0", "", "ttyUSB0"},
        {"ByIdLinkFollowed", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0",
         "/dev/ttyUSB3", "ttyUSB3"},
        {"ByIdLinkGone", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0", "",
         "FTDI_FT232R_USB_UART_A1"},
        {"ByIdOfAnAcmModem", "/dev/serial/by-id/usb-Quectel_EG25-G-if02", "", "Quectel_EG25-G"},
        {"LongByIdKeepsItsSerialNumber",
         "/dev/serial/by-id/usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_"
         "8a3e0c6b1f2de81190d3-if00-port0",
         "", "...ntroller_8a3e0c6b1f2de81190d3"},
        {"ByPathLinkGone", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "",
         "pci-0000:00:14.0-usb-0:2:1.0"},
        {"ByPathLinkFollowed", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
         "/dev/ttyACM1", "ttyACM1"},
        {"WindowsSystemName", "\\\\.\\COM17", "", "COM17"},
        {"WindowsName", "COM17", "", "COM17"},
        {"NoPathAtAll", "ttyUSB0", "", "ttyUSB0"},
        {"PseudoTerminal", "/dev/pts/3", "", "pts/3"},
        {"LinkToAPseudoTerminal", "/tmp/bench/unit", "/dev/pts/3", "pts/3"},
        {"OutsideDev", "/tmp/bench/unit", "", "unit"},
        {"LinkWithAPortPartOnly", "/dev/serial/by-id/usb-Unit-port", "", "Unit-port"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(zivive::ShortDeviceName(row.Device, row.Node), row.Short) << row.Name;
    }
    // PortLabel takes the link's target as its last argument and passes the choice on to the same
    // rule, so the label shows ttyUSB3 instead of the adapter's name.
    EXPECT_EQ(zivive::PortLabel(2, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0",
                                false, "/dev/ttyUSB3"),
              "Com2 (ttyUSB3)");
}

// What a typed port's name comes to against a map: the entry and the device
// it opens, "no entry N", "refused: WHY", or "not an entry" (a device
// named in the system's own way, or nothing).
std::string Outcome(const std::string& given, const PortMap& map) {
    // Reading the name needs only the naming, not the map: which kind of name it is depends on its
    // spelling. Where the entry leads comes in with the clash check below.
    const zivive::PortName name = zivive::ReadPortName(given, map.Naming());
    switch (name.What) {
    case zivive::PortName::Kind::Entry: {
        // Asked only when the spelling can also mean the system's port. PortNameClash looks at the
        // number and the map, not at the spelling, so without this condition the plain "Com5"
        // would be refused too whenever its line leads elsewhere.
        const std::string clash = name.AlsoPort ? zivive::PortNameClash(name.Number, map) : "";
        // An empty text means no clash; the entry and the port are then the same, or only the
        // entry was meant.
        return clash.empty()
                   ? "Com" + std::to_string(name.Number) + " opens " + map.Device(name.Number)
                   : "refused: " + clash;
    }
    case zivive::PortName::Kind::NoEntry:
        return "no entry " + std::to_string(name.Number);
    case zivive::PortName::Kind::Refused:
        return "refused: " + name.Why;
    case zivive::PortName::Kind::Other:
        break;
    }
    return "not an entry";
}

// Outcome is compared with the text that the function of the same name returns, its "refused: " at
// the front included.
struct NameCase {
    const char* Name;
    zivive::DeviceNaming Naming;
    const char* Conf; // the ports.conf
    const char* Given;
    std::string Outcome;
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.Name;
}

class TypedPortNames : public testing::TestWithParam<NameCase> {};

TEST_P(TypedPortNames, NeverReachAnotherPortThanTheOneTheyName) {
    const NameCase& c = GetParam();
    const PortMap map = PortMap::Parse(c.Conf, "C:\\Users\\me\\ports.conf", c.Naming);
    // Ends the test when the case's own ports.conf text has an error; otherwise a mistyped line
    // would fall back to the default device and the outcome would be judged against the wrong map.
    ASSERT_TRUE(map.Errors().empty()) << map.ErrorText();
    EXPECT_EQ(Outcome(c.Given, map), c.Outcome) << c.Given;
}

constexpr auto Windows = zivive::DeviceNaming::Windows;
constexpr auto Posix = zivive::DeviceNaming::Posix;
// One entry of each sort: Com5 leads to another port, Com7 and Com8 to the port of their own
// number in two spellings, and Com9 to something that is no COM port. Com6 has no line and stands
// for the default.
const char* const Com5Elsewhere = "Com5=COM21\nCom7=com7\nCom8=\\\\.\\COM8\nCom9=ttyUSB0\n";
const std::string Com5Clash =
    "refused: this names two ports: the entry Com5, which opens COM21 (C:\\Users\\me\\ports.conf "
    "maps it there), and the port COM5; give Com5 for the entry, or \\\\.\\COM5 for the port";
// The words for a number above 255. They name neither the port nor the map, so every case beyond
// the range can share them.
const std::string Range = "refused: the program opens the COM ports COM1 to COM255 only; give the "
                          "adapter a number in that range in Device Manager (the port's "
                          "Properties, Port Settings, Advanced) and use that";

// On Windows only the exact spelling "Com5" means the entry alone. "Com05" has the same number but
// counts as the port's name too, so it is refused while Com5 leads to COM21; under Posix it is
// simply entry 5. "not an entry" is no refusal: COM17 and \\.\COM5 are left to be opened as the
// system's own names. A number with too many digits is held at a limit, hence "no entry 1000000"
// for Com99999999999.
INSTANTIATE_TEST_SUITE_P(
    Names, TypedPortNames,
    testing::Values(
        // The chooser's own spelling is the entry, wherever it leads.
        NameCase{"WindowsEntryAsTheChooserSpellsIt", Windows, Com5Elsewhere, "Com5",
                 "Com5 opens COM21"},
        // Any other spelling is the port of that number too: two ports, refused.
        NameCase{"WindowsPortNameOfAnEntryMappedElsewhere", Windows, Com5Elsewhere, "COM5",
                 Com5Clash},
        NameCase{"WindowsLowerCaseOfAnEntryMappedElsewhere", Windows, Com5Elsewhere, "com5",
                 Com5Clash},
        NameCase{"WindowsMixedCase", Windows, Com5Elsewhere, "cOM5", Com5Clash},
        NameCase{"WindowsLeadingZero", Windows, Com5Elsewhere, "Com05", Com5Clash},
        NameCase{"WindowsSystemNameIsThePortAlone", Windows, Com5Elsewhere, "\\\\.\\COM5",
                 "not an entry"},
        NameCase{"WindowsSystemNameAnyCase", Windows, Com5Elsewhere, "\\\\.\\com5", "not an entry"},
        NameCase{"WindowsEntryMappedToANameOfNoPort", Windows, Com5Elsewhere, "COM9",
                 "refused: this names two ports: the entry Com9, which opens ttyUSB0 "
                 "(C:\\Users\\me\\ports.conf maps it there), and the port COM9; give Com9 for "
                 "the entry, or \\\\.\\COM9 for the port"},
        // An entry that opens the port of its own number: one port, any spelling.
        NameCase{"WindowsDefaultEntryUpperCase", Windows, Com5Elsewhere, "COM6", "Com6 opens COM6"},
        NameCase{"WindowsDefaultEntryLowerCase", Windows, "", "com5", "Com5 opens COM5"},
        NameCase{"WindowsEntryMappedToItsOwnPortInLowerCase", Windows, Com5Elsewhere, "COM7",
                 "Com7 opens com7"},
        NameCase{"WindowsEntryMappedToItsOwnPortBySystemName", Windows, Com5Elsewhere, "com8",
                 "Com8 opens \\\\.\\COM8"},
        // Beyond the entries: the COM port, as far as the program opens them.
        NameCase{"WindowsPortAboveTheEntries", Windows, Com5Elsewhere, "COM17", "not an entry"},
        NameCase{"WindowsPortAboveTheEntriesAsAnEntryIsSpelt", Windows, "", "Com17",
                 "not an entry"},
        NameCase{"WindowsHighestPortOpened", Windows, "", "COM255", "not an entry"},
        NameCase{"WindowsPortBeyondTheRange", Windows, "", "COM256", Range},
        NameCase{"WindowsPortFarBeyondTheRange", Windows, "", "COM300", Range},
        NameCase{"WindowsSystemNameBeyondTheRange", Windows, "", "\\\\.\\COM300", Range},
        NameCase{"WindowsPortWithManyDigits", Windows, "", "com99999999999999", Range},
        NameCase{"WindowsPortZero", Windows, "", "COM0", "no entry 0"},
        NameCase{"WindowsSystemNamePortZero", Windows, "", "\\\\.\\COM0", "no entry 0"},
        NameCase{"WindowsNoDigits", Windows, "", "COM", "not an entry"},
        NameCase{"WindowsNotANumber", Windows, "", "COM5a", "not an entry"},
        // POSIX systems have no COM ports: any spelling of an entry is the entry.
        NameCase{"PosixEntry", Posix, "Com5=/dev/ttyUSB0\n", "Com5", "Com5 opens /dev/ttyUSB0"},
        NameCase{"PosixEntryUpperCase", Posix, "Com5=/dev/ttyUSB0\n", "COM5",
                 "Com5 opens /dev/ttyUSB0"},
        NameCase{"PosixEntryLowerCase", Posix, "Com5=/dev/ttyUSB0\n", "com5",
                 "Com5 opens /dev/ttyUSB0"},
        NameCase{"PosixEntryLeadingZero", Posix, "", "Com05", "Com5 opens /dev/ttyS4"},
        NameCase{"PosixNoEntryAbove", Posix, "", "COM17", "no entry 17"},
        NameCase{"PosixNoEntryFarAbove", Posix, "", "Com300", "no entry 300"},
        NameCase{"PosixNoEntryManyDigits", Posix, "", "Com99999999999", "no entry 1000000"},
        NameCase{"PosixEntryAfterManyZeros", Posix, "", "com00000000000000012",
                 "Com12 opens /dev/ttyS11"},
        NameCase{"PosixWindowsSystemNameIsNothing", Posix, "", "\\\\.\\COM5", "not an entry"},
        NameCase{"PosixPath", Posix, "", "/dev/ttyUSB0", "not an entry"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.Name); });

// This map was never read from a file, so the message falls back to the bare name ports.conf where
// it would give the path.
TEST(TypedPortNames, AClashNamesTheFileOrElsePortsConf) {
    PortMap map(zivive::DeviceNaming::Windows);
    map.Give(3, "COM17");
    EXPECT_EQ(zivive::PortNameClash(3, map),
              "this names two ports: the entry Com3, which opens COM17 (ports.conf maps it "
              "there), and the port COM3; give Com3 for the entry, or \\\\.\\COM3 for the port");
    // Entry 4 was not given a device and opens COM4, the port of its own number: one port, no
    // clash, empty text.
    EXPECT_EQ(zivive::PortNameClash(4, map), "");
}

// A COM port's name, as every part of the program reads it: the window's and
// zivive-cli's links, the names typed with --port, the adapters seen for the
// first time.
TEST(ComPortNames, ReadAsTheNumberTheyEndIn) {
    const struct {
        const char* Name;
        std::optional<int> Number;
    } rows[] = {
        {"COM5", 5},
        {"com5", 5},
        {"cOm5", 5},
        {"Com5", 5},
        {"\\\\.\\COM5", 5},
        {"\\\\.\\com17", 17},
        {"COM05", 5},
        {"COM255", 255},
        {"COM256", 256},
        {"COM300", 300},
        {"COM1234", 1234},
        {"COM65536", 65536},
        {"COM999999", 999999},
        {"COM1000000", zivive::ComNumberLimit},
        {"COM99999999999999999999", zivive::ComNumberLimit},
        {"\\\\.\\COM4294967301", zivive::ComNumberLimit}, // 2^32 + 5 overflows no reading
        {"COM000000000000000000012", 12},
        {"COM0", 0},
        {"COM", std::nullopt},
        {"\\\\.\\COM", std::nullopt},
        {"COM5a", std::nullopt},
        {"COM-5", std::nullopt},
        {"COM+5", std::nullopt},
        {"COM 5", std::nullopt},
        {" COM5", std::nullopt},
        {"COM5 ", std::nullopt},
        {"COMx", std::nullopt},
        {"LPT1", std::nullopt},
        {"/dev/ttyS0", std::nullopt},
        {"\\\\.\\\\\\.\\COM5", std::nullopt},
        {"\\\\?\\COM5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(zivive::ComNumber(row.Name), row.Number) << row.Name;
    }
}

// An entry whose ports.conf line names something the Windows programs cannot
// open by its name is refused before anything is opened, in the same words in
// the window and in zivive-cli.
TEST(ComPortNames, AnEntryOpensTheComPortItsLineNamesOrSaysWhyNot) {
    const std::string conf = "C:\\Users\\me\\AppData\\Roaming\\zivive-programmer\\ports.conf";
    // Without a full stop at the end, because the message goes on with the line and the file to
    // change.
    const std::string range =
        "the program opens the COM ports COM1 to COM255 only; give the adapter a number in that "
        "range in Device Manager (the port's Properties, Port Settings, Advanced) and use that";
    // Two sorts of failure: a device that is no COM port's name, COM0 among them, and a COM port
    // above 255. Only the second says how to renumber the adapter and names the file. The label
    // drops the system prefix but keeps the letters as written, hence com99999999999999.
    const struct {
        const char* Name;
        const char* Line;
        int Number;          // the COM port opened; 0: none
        std::string Failure; // with the file named
    } rows[] = {
        {"NoLineItsOwnPort", "", 5, ""},
        {"AComPort", "Com5=COM23", 23, ""},
        {"LowerCase", "Com5=com23", 23, ""},
        {"SystemName", "Com5=\\\\.\\COM23", 23, ""},
        {"LeadingZero", "Com5=COM023", 23, ""},
        {"HighestOpened", "Com5=COM255", 255, ""},
        {"APath", "Com5=/dev/ttyS0", 0,
         "Cannot open Com5: /dev/ttyS0 is not the name of a COM port."},
        {"PortZero", "Com5=COM0", 0, "Cannot open Com5: COM0 is not the name of a COM port."},
        {"NoDigits", "Com5=COM", 0, "Cannot open Com5: COM is not the name of a COM port."},
        {"JustBeyond", "Com5=COM256", 0,
         "Cannot open Com5 (COM256): " + range + " in the Com5 line of " + conf + "."},
        {"FarBeyond", "Com5=COM300", 0,
         "Cannot open Com5 (COM300): " + range + " in the Com5 line of " + conf + "."},
        {"ManyDigits", "Com5=\\\\.\\com99999999999999", 0,
         "Cannot open Com5 (com99999999999999): " + range + " in the Com5 line of " + conf + "."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const PortMap map = PortMap::Parse(row.Line, conf, zivive::DeviceNaming::Windows);
        // Parse accepts every one of these lines, COM300 and /dev/ttyS0 too. What the Windows
        // programs can open is judged only by ComPortOfEntry, so a caller has to ask it before
        // opening and cannot rely on an empty error list.
        ASSERT_TRUE(map.Errors().empty()) << map.ErrorText();
        // Every row is about entry 5. Number and Failure go together: a number above 0 comes with
        // an empty Failure, and 0 comes with a reason.
        const zivive::EntryComPort port = zivive::ComPortOfEntry(5, map);
        EXPECT_EQ(port.Number, row.Number);
        EXPECT_EQ(port.Failure, row.Failure);
    }
}

TEST(ComPortNames, WithoutAFileOrGivenByNameTheFailureNamesNoLine) {
    PortMap map(zivive::DeviceNaming::Windows);
    map.Give(2, "COM300");
    // The message ends after "use that": the map has no file, so there is no line to point to.
    EXPECT_EQ(zivive::ComPortOfEntry(2, map).Failure,
              "Cannot open Com2 (COM300): the program opens the COM ports COM1 to COM255 only; "
              "give the adapter a number in that range in Device Manager (the port's Properties, "
              "Port Settings, Advanced) and use that.");
    // Given by name, the device is the user's, not the file's, however the map was read.
    PortMap read = PortMap::Parse("", "ports.conf", zivive::DeviceNaming::Windows);
    // Entry 2 now holds a device that came through Give, and entry 3 one set with Map. With true
    // as the third argument, both are reported by the device alone, without entry or file,
    // although this map does know a path.
    read.Give(2, "COM300");
    read.Map(3, "/dev/ttyS0");
    EXPECT_EQ(zivive::ComPortOfEntry(2, read, true).Failure,
              "Cannot open COM300: the program opens the COM ports COM1 to COM255 only; give the "
              "adapter a number in that range in Device Manager (the port's Properties, Port "
              "Settings, Advanced) and use that.");
    // Since the device already stands in front as the thing that cannot be opened, the reason says
    // "it" instead of repeating the name.
    EXPECT_EQ(zivive::ComPortOfEntry(3, read, true).Failure,
              "Cannot open /dev/ttyS0: it is not the name of a COM port.");
    // The device's name as printable text, whatever the map was given.
    read.Map(4, "COM\x1b[2J");
    // Here the entry is named again, as the third argument is left out. The escape character is
    // replaced by a question mark, and the rest of the sequence stays as plain text.
    EXPECT_EQ(zivive::ComPortOfEntry(4, read).Failure,
              "Cannot open Com4: COM?[2J is not the name of a COM port.");
}

// Makes a failure with only its kind and the system's text set; the other members keep their
// defaults, so the holder of a busy port stays unknown until a test fills it in.
OpenFailure Facts(OpenFailure::Kind what, std::string systemText = {}) {
    OpenFailure failure;
    failure.What = what;
    failure.SystemText = std::move(systemText);
    return failure;
}

// MustSay lists pieces that must all occur in the message, in any order. "{conf}" stands for the
// path of the ports.conf, which is known only inside the test.
struct FailureCase {
    const char* Name;
    OpenFailure::Kind What;
    std::vector<std::string> MustSay;
};

class OpenFailureWords : public testing::TestWithParam<FailureCase> {};

TEST_P(OpenFailureWords, SayWhatToDo) {
    const FailureCase& c = GetParam();
    const std::string conf = "/home/me/.config/zivive-programmer/ports.conf";
    // Every kind gets the same system text, but only the cases that list "System says no" require
    // it to show up in the message.
    const OpenFailure failure = Facts(c.What, "System says no");
    const std::string message = zivive::OpenFailureMessage(3, "/dev/ttyUSB7", failure, conf);
    // Taken by value, because the placeholder is replaced in the loop while the parameter itself
    // is const.
    for (std::string words : c.MustSay) {
        if (words == "{conf}") {
            words = conf;
        }
        EXPECT_NE(message.find(words), std::string::npos) << message << "\nlacks: " << words;
    }
    // Works both ways: the advice about the dialout group must be there when permission was denied
    // and must be absent for every other kind, where it would send the user the wrong way.
    EXPECT_EQ(message.find("dialout") != std::string::npos,
              c.What == OpenFailure::Kind::NoPermission);

    // Without a configuration folder there is no file to name.
    const std::string noFolder = zivive::OpenFailureMessage(3, "/dev/ttyUSB7", failure, "");
    EXPECT_EQ(noFolder.find("map Com3"), std::string::npos) << noFolder;
    // Two blanks after "in" would be the trace of an empty file name put into the sentence.
    EXPECT_EQ(noFolder.find(" in  "), std::string::npos) << noFolder;
    EXPECT_NE(noFolder.find("ttyUSB7"), std::string::npos) << noFolder;

    // A console user who named the device: the device alone, no entry to
    // map, and the console's way of trying again.
    const zivive::PortWording byPath{.ByPath = true, .TryAgain = "run the command again"};
    const std::string given = zivive::OpenFailureMessage(3, "/dev/ttyUSB7", failure, conf, byPath);
    // The full path, not the short ttyUSB7 that the label of an entry shows: the user typed it,
    // and gets it back unchanged.
    EXPECT_TRUE(given.starts_with("Cannot open /dev/ttyUSB7: ")) << given;
    EXPECT_EQ(given.find("Com3"), std::string::npos) << given;
    // Absent even though conf is passed in: for a device named directly no line of the file is
    // involved, so changing one would not help.
    EXPECT_EQ(given.find("ports.conf"), std::string::npos) << given;
    EXPECT_EQ(given.find("Update"), std::string::npos) << given;
}

// Most kinds name the port by its label, Com3 (ttyUSB7). The two terminal kinds say "Cannot open
// Com3:" and give the full path after it, since there the device itself is the reason.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OpenFailureWords,
    testing::Values(
        FailureCase{"NoDevice",
                    OpenFailure::Kind::NoDevice,
                    {"Com3", "/dev/ttyUSB7", "does not exist", "{conf}", "Com3="}},
        FailureCase{"NoPermission",
                    OpenFailure::Kind::NoPermission,
                    {"Com3 (ttyUSB7)", "permission denied", "dialout"}},
        FailureCase{"Busy", OpenFailure::Kind::Busy, {"Com3 (ttyUSB7)", "busy", "modem manager"}},
        FailureCase{"NoPortAnswers",
                    OpenFailure::Kind::NoPortAnswers,
                    {"Com3 (ttyUSB7)", "System says no", "{conf}"}},
        FailureCase{
            "OwnTerminal",
            OpenFailure::Kind::OwnTerminal,
            {"Cannot open Com3: /dev/ttyUSB7 is the terminal this program runs in", "{conf}"}},
        FailureCase{"SystemConsole",
                    OpenFailure::Kind::SystemConsole,
                    {"Cannot open Com3: /dev/ttyUSB7 is the system console", "{conf}"}},
        FailureCase{"Other", OpenFailure::Kind::Other, {"Com3 (ttyUSB7)", "System says no"}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.Name; });

// The same failure is used twice, first with no holder known and then with one filled in. Both
// messages ask to close that program; only the second can say which one it is.
TEST(OpenFailureWords, ABusyPortNamesItsHolderWhenKnown) {
    OpenFailure busy = Facts(OpenFailure::Kind::Busy);
    const zivive::PortWording console{.ByPath = true, .TryAgain = "run the command again"};
    EXPECT_TRUE(zivive::OpenFailureMessage(3, "/dev/ttyUSB7", busy, "", console)
                    .ends_with("close that program and run the command again."));
    busy.HolderPid = 4242;
    // The name comes from another process, so it is cleaned like a device name: the escape
    // character shows as a question mark and cannot act on a terminal.
    busy.HolderProgram = "minicom\x1b[2J";
    // No wording is passed here, so the default applies: the entry's label in front and "press
    // Update again" at the end.
    EXPECT_EQ(zivive::OpenFailureMessage(3, "/dev/ttyUSB7", busy, ""),
              "Cannot open Com3 (ttyUSB7): the port is busy. Another program (minicom?[2J, "
              "process 4242) holds it; close that program and press Update again.");
}

} // namespace
