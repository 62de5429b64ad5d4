// The serial adapters present, as open errors and a run's failure name them.
// The ports present are made up here.

#include "PortMap.h"
#include "PortWords.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using zivive::DeviceNaming;
using zivive::FailureReason;
using zivive::OpenFailure;
using zivive::PortMap;
using zivive::PresentPort;
using Strings = std::vector<std::string>;

// The path the messages quote. The ports.conf text itself comes from each row, handed to
// PortMap::Parse beside this path, so no row needs a file on disk.
const std::string Conf = "/home/me/.config/zivive-programmer/ports.conf";
// Must stay above FtdiForCom2, which is built from this and Conf: namespace-scope strings in one
// file are initialised in the order they are defined.
const std::string FtdiById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
// What a message says of the FTDI adapter below, and how Com2 is mapped to it.
const std::string FtdiForCom2 = "  /dev/ttyUSB0: FT232R USB UART (FTDI), by-id link " + FtdiById +
                                "\nTo use /dev/ttyUSB0 as Com2, add this line to " + Conf +
                                ":\n  Com2=" + FtdiById +
                                "\nA by-id link keeps its name when the adapter is plugged in "
                                "again; a ttyUSB or ttyACM number may change.";

// The ports a row may have present, by a short name.
PresentPort Port(const std::string& name) {
    // The values are positional: device, by-id link, description, maker, serial number, socket,
    // then a flag and two ids, which stay false and empty for each port here. The "acm" port has
    // nothing but its device name, yet the hint rows expect it to count as a USB adapter and ttyS0
    // not to, so the name alone has to tell them apart.
    static const std::map<std::string, PresentPort> ports{
        {"ttyS0", {"/dev/ttyS0", "", "", "", "", {}, false, {}, {}}},
        {"ttyS1", {"/dev/ttyS1", "", "", "", "", {}, false, {}, {}}},
        {"ftdi",
         {"/dev/ttyUSB0", FtdiById, "FT232R USB UART", "FTDI", "A1B2C3", {}, false, {}, {}}},
        {"modem",
         {"/dev/ttyACM0",
          "/dev/serial/by-id/usb-Nordvik_LM7_Modem_0042-if02",
          "LM7 Modem",
          "Nordvik",
          "0042",
          {},
          false,
          {},
          {}}},
        // A cheap adapter with no serial number: udev makes no by-id link.
        {"plain", {"/dev/ttyUSB1", "", "USB Serial", "", "", {}, false, {}, {}}},
        {"acm", {"/dev/ttyACM1", "", "", "", "", {}, false, {}, {}}},
        // What a device may claim to be; its by-id link then holds an escape too.
        // The description ends in a right-to-left override and a line separator.
        {"hostile",
         {"/dev/ttyUSB2",
          "/dev/serial/by-id/usb-Evil\x1b[2J-if00",
          "FT232R\n  Com2=/dev/evil\x1b[31m\xe2\x80\xae\xe2\x80\xa8",
          "Mk\a",
          "",
          {},
          false,
          {},
          {}}},
    };
    // at() throws on a name missing from the table, so a misspelt port in a row fails its test
    // instead of quietly standing for an empty port.
    return ports.at(name);
}

// Keeps the row's order. It matters because the expected devices and lines are compared as ordered
// lists: "modem", "ftdi" must come out as ttyACM0, then ttyUSB0.
std::vector<PresentPort> Ports(const Strings& names) {
    std::vector<PresentPort> ports;
    for (const std::string& name : names) {
        ports.push_back(Port(name));
    }
    return ports;
}

// The message's lines that start with `prefix` after two blanks, without them.
Strings Indented(const std::string& message, const std::string& prefix) {
    // Only lines with exactly two blanks before the prefix count, which is how the messages set
    // off a device or a ports.conf line. A device in running text, as in "To use /dev/ttyUSB0 as
    // Com2", is passed over.
    Strings found;
    std::size_t start = 0;
    // The test is <= so that a message ending in a line break, or an empty one, still yields a
    // last empty line; substr accepts a start equal to the size but throws beyond it.
    while (start <= message.size()) {
        // The last line has no line break, so find gives npos and min cuts it to the size. For
        // "a\n  Com2=x", 10 characters long, the second pass has start 2 and end 10, finds
        // "Com2=x", and start becomes 11, which ends the loop.
        const std::size_t end = std::min(message.find('\n', start), message.size());
        const std::string line = message.substr(start, end - start);
        if (line.starts_with("  " + prefix)) {
            found.push_back(line.substr(2));
        }
        start = end + 1;
    }
    return found;
}

// The ports.conf lines a message offers.
Strings Offered(const std::string& message) {
    // The "hostile" port's description holds a line break, two blanks and "Com2=/dev/evil". Shown
    // raw, it would be picked up here as one more offered line, and the exact comparison in the
    // tests would fail.
    return Indented(message, "Com");
}

// The devices a message names, each at the start of its own line.
Strings Named(const std::string& message) {
    Strings devices;
    for (const std::string& line : Indented(message, "/dev/")) {
        // "/dev/ttyUSB0: FT232R USB UART (FTDI)" is cut to "/dev/ttyUSB0". A port the system says
        // nothing of, such as "/dev/ttyS0" alone on its line, has neither mark; find_first_of then
        // gives npos and the whole line is kept.
        devices.push_back(line.substr(0, line.find_first_of(":,")));
    }
    return devices;
}

// What the system wrote that must not reach a message box or a terminal raw:
// a control character other than the message's own line breaks (C0, DEL, C1
// in UTF-8), or the fixture's change of direction and line separator.
bool HasRawControls(const std::string& message) {
    for (std::size_t i = 0; i < message.size(); ++i) {
        // The cast matters where char is signed: a UTF-8 byte of 0x80 or more would be negative,
        // so less than 0x20, and ordinary text would count as a control character.
        const auto byte = static_cast<unsigned char>(message[i]);
        // After the last byte there is no next one; 0 lies outside 0x80 to 0x9F, so a final 0xC2
        // is not taken for a C1 character.
        const auto next = i + 1 < message.size() ? static_cast<unsigned char>(message[i + 1]) : 0;
        // C1 characters are the pairs C2 80 to C2 9F. A byte in that range without 0xC2 before it
        // is not flagged, as it may be the middle of another character; C2 A0, a no-break space,
        // passes too.
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F ||
            (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) {
            return true;
        }
    }
    // Only these two sequences are searched for. A fixture with another direction mark needs its
    // bytes added here, or the check will not notice it.
    return message.find("\xe2\x80\xae") != std::string::npos ||
           message.find("\xe2\x80\xa8") != std::string::npos;
}

// A plain substring search, line breaks included. Rows put "\n" before or after the words to pin
// them to the start or end of a line. Empty words are always found, so an empty string in
// MustNotSay would always fail.
bool Says(const std::string& message, const std::string& words) {
    return message.find(words) != std::string::npos;
}

// Rows vary only the kind and the step; the third value is the same 2 for each of them.
FailureReason Failure(FailureReason::Kind what, int step) {
    return FailureReason{what, step, 2, {}};
}

// Sets the kind and the system's text alone and leaves the rest of OpenFailure at its defaults.
OpenFailure Facts(OpenFailure::Kind what, std::string systemText = {}) {
    OpenFailure failure;
    failure.What = what;
    failure.SystemText = std::move(systemText);
    return failure;
}

// NamedDevices and OfferedLines are complete: the message must hold exactly these, in this order.
// MustSay and MustNotSay are loose, each a list of substrings.
struct MissingCase {
    // Becomes part of the gtest name, so it must be unique within its suite and hold only letters,
    // digits and underscores.
    const char* Name;
    int Number;
    std::string PortsConf; // the file's text; "-": no configuration folder
    // The device was given by its path and not chosen as an entry. The row still carries it on a
    // Com1 line of PortsConf, from where the test looks it up, and MustNotSay then checks that
    // neither Com1 nor ports.conf is mentioned.
    bool ByPath;
    Strings Present;
    Strings NamedDevices;
    Strings OfferedLines;
    Strings MustSay;
    Strings MustNotSay;
};

class MissingDevice : public testing::TestWithParam<MissingCase> {};

TEST_P(MissingDevice, NamesTheAdapters) {
    const MissingCase& c = GetParam();
    // Without a folder both the text and the path are empty: the entries keep their default
    // devices, and the message has no file to send the user to, so it may offer no line.
    const bool folder = c.PortsConf != "-";
    const PortMap map = PortMap::Parse(folder ? c.PortsConf : "", folder ? Conf : "");
    // Stops here if the row's text does not parse, since the message would then be judged against
    // another mapping than the row describes.
    ASSERT_TRUE(map.Errors().empty());
    zivive::PortWording wording;
    if (c.ByPath) {
        // Replaces the default wording, which tells the user to press Update again; the rows given
        // by path check that "Update" does not appear.
        wording = {.ByPath = true, .TryAgain = "run the command again"};
    }
    const std::string message = zivive::OpenFailureMessage(
        c.Number, map.Device(c.Number), Facts(OpenFailure::Kind::NoDevice), folder ? Conf : "",
        wording, Ports(c.Present), map);

    EXPECT_EQ(Named(message), c.NamedDevices) << message;
    EXPECT_EQ(Offered(message), c.OfferedLines) << message;
    for (const std::string& words : c.MustSay) {
        EXPECT_TRUE(Says(message, words)) << message << "\nlacks: " << words;
    }
    for (const std::string& words : c.MustNotSay) {
        EXPECT_FALSE(Says(message, words)) << message << "\nshould not say: " << words;
    }
    EXPECT_FALSE(HasRawControls(message)) << message;
}

// As an expected list of devices or lines it is strict: the message must name or offer nothing. As
// MustSay or MustNotSay it checks nothing.
const Strings None;

// Whether a port gets a line depends on what the other entries open. Unmapped, Com1 opens
// /dev/ttyS0, so that port alone is no help to Com2 and is not named. With Com1=/dev/ttyUSB0 the
// roles swap: ttyS0 is reached by no entry and is offered as Com2=/dev/ttyS0, while the adapter is
// named as the one Com1 opens and gets no line.
INSTANTIATE_TEST_SUITE_P(
    Adapters, MissingDevice,
    testing::Values(
        MissingCase{"NoAdapterPresentPlugOneIn", 2, "", false, None, None, None,
                    Strings{"Cannot open Com2: the device /dev/ttyS1 does not exist.\n"
                            "No serial adapter is present: plug yours in and press Update again "
                            "to be told the line that maps Com2 to it in " +
                            Conf + ", such as \"Com2=/dev/ttyUSB0\"."},
                    None},
        MissingCase{
            "OnlyThePcsOwnPortWhichCom1Opens", 2, "", false, Strings{"ttyS0"}, None, None,
            Strings{"\nNo serial adapter is present: plug yours in", "\"Com2=/dev/ttyUSB0\""},
            Strings{"ttyS0"}},
        MissingCase{"APcPortWhoseEntryIsMappedElsewhere", 2, "Com1=/dev/ttyUSB0\n", false,
                    Strings{"ttyS0", "ftdi"}, Strings{"/dev/ttyS0", "/dev/ttyUSB0"},
                    Strings{"Com2=/dev/ttyS0"}, Strings{"\n  /dev/ttyS0\n", ", which Com1 opens\n"},
                    None},
        MissingCase{"OneFtdiAdapterItsByIdLine", 2, "", false, Strings{"ttyS0", "ftdi"},
                    Strings{"/dev/ttyUSB0"}, Strings{"Com2=" + FtdiById},
                    Strings{"Cannot open Com2: the device /dev/ttyS1 does not exist.\n"
                            "Serial ports present:\n" +
                            FtdiForCom2},
                    None},
        MissingCase{
            "TwoAdaptersALineForEach", 5, "", false, Strings{"modem", "ftdi"},
            Strings{"/dev/ttyACM0", "/dev/ttyUSB0"},
            Strings{"Com5=/dev/serial/by-id/usb-Nordvik_LM7_Modem_0042-if02", "Com5=" + FtdiById},
            Strings{"LM7 Modem (Nordvik)", "add one of these lines to " + Conf + ":"}, None},
        MissingCase{"AdapterWithoutByIdLinkItsDevice", 2, "", false, Strings{"plain"},
                    Strings{"/dev/ttyUSB1"}, Strings{"Com2=/dev/ttyUSB1"},
                    Strings{"/dev/ttyUSB1: USB Serial\n"}, Strings{"by-id"}},
        MissingCase{
            "EntryAlreadyMappedItsLineChanged", 2, "Com2=/dev/serial/by-id/usb-Nordvik_gone-if00\n",
            false, Strings{"ftdi"}, Strings{"/dev/ttyUSB0"}, Strings{"Com2=" + FtdiById},
            Strings{"the device /dev/serial/by-id/usb-Nordvik_gone-if00 does not exist",
                    "To use /dev/ttyUSB0 as Com2, change the Com2 line in " + Conf + " to:"},
            Strings{"add this line"}},
        MissingCase{"AdaptersOtherEntriesOpenNamedNoLine", 2,
                    "Com3=" + FtdiById + "\ncom4 = /dev/ttyACM0\n", false,
                    Strings{"ttyS0", "modem", "ftdi"}, Strings{"/dev/ttyACM0", "/dev/ttyUSB0"},
                    None,
                    Strings{"-if02, which Com4 opens", "-port0, which Com3 opens",
                            "\nChoose the entry that opens yours."},
                    None},
        MissingCase{"DeviceGivenByPathNoPortsConfLine", 1, "Com1=/dev/ttyUSB9", true,
                    Strings{"ttyS0", "ftdi"}, Strings{"/dev/ttyS0", "/dev/ttyUSB0"}, None,
                    Strings{"Cannot open /dev/ttyUSB9: the device does not exist.\n"
                            "Serial ports present:\n",
                            "\nGive one of them instead, such as " + FtdiById + "."},
                    Strings{"ports.conf", "Com1", "which", "Update"}},
        MissingCase{"DeviceGivenByPathOnlyThePcsPort", 1, "Com1=/dev/ttyUSB9", true,
                    Strings{"ttyS0"}, Strings{"/dev/ttyS0"}, None,
                    Strings{"\nNo USB serial adapter is present: plug yours in."},
                    Strings{"ports.conf", "Com1", "Give one", "Update"}},
        MissingCase{"NoConfigurationFolderNoFileForALine", 2, "-", false, Strings{"ftdi"},
                    Strings{"/dev/ttyUSB0"}, None, Strings{"by-id link " + FtdiById},
                    Strings{"ports.conf", " in  ", " in ."}},
        // A device's description is its maker's to choose: it must not draw a
        // line of its own, garble the box or turn the text around.
        MissingCase{"ControlCharactersFromTheSystemAreNotShownRaw", 2, "", false,
                    Strings{"hostile"}, Strings{"/dev/ttyUSB2"}, Strings{"Com2=/dev/ttyUSB2"},
                    Strings{"FT232R? Com2=/dev/evil?[31m??"}, Strings{"Com2=/dev/serial/by-id/"}}),
    [](const testing::TestParamInfo<MissingCase>& info) { return info.param.Name; });

// The device that did not open is never offered as present, even when the
// system lists it: a port with nothing behind it (a ttyS number the PC has
// no port for, an adapter that does not answer), or a by-id link the list
// still holds. Left with nothing else, the advice is that no adapter is
// present.
struct OwnCase {
    const char* Name;
    OpenFailure::Kind What;
    // Needed by the call even when ByPath is set; the message then speaks of the path and not of
    // this entry.
    int Number;
    std::string PortsConf; // "-": no configuration folder
    std::string ByPath;    // the device given by its path; empty: the entry's own
    Strings Present;
    Strings NamedDevices;
    Strings OfferedLines;
    std::string MustSay;
};

class DeviceThatDidNotOpen : public testing::TestWithParam<OwnCase> {};

// Unlike in MissingDevice, a device given by path is passed beside the map and not through it, so
// the map can keep its defaults while /dev/ttyS1 is the one that failed.
TEST_P(DeviceThatDidNotOpen, IsNotOfferedAsPresent) {
    const OwnCase& c = GetParam();
    const bool folder = c.PortsConf != "-";
    const PortMap map = PortMap::Parse(folder ? c.PortsConf : "", folder ? Conf : "");
    ASSERT_TRUE(map.Errors().empty());
    zivive::PortWording wording;
    if (!c.ByPath.empty()) {
        wording = {.ByPath = true, .TryAgain = "run the command again"};
    }
    const std::string device = c.ByPath.empty() ? map.Device(c.Number) : c.ByPath;
    // The same system text goes in for both kinds. The NoPortAnswers row quotes it, while the
    // NoDevice rows expect "does not exist." followed directly by the advice, without it.
    const std::string message =
        zivive::OpenFailureMessage(c.Number, device, Facts(c.What, "Input/output error"),
                                   folder ? Conf : "", wording, Ports(c.Present), map);
    // The failed device has to be matched by its link as well as by its node: with Com2 mapped to
    // FtdiById, the listed port is /dev/ttyUSB0, and it must still not be named.
    EXPECT_EQ(Named(message), c.NamedDevices) << message;
    EXPECT_EQ(Offered(message), c.OfferedLines) << message;
    EXPECT_TRUE(Says(message, c.MustSay)) << message << "\nlacks: " << c.MustSay;
}

// Starts with a line break because rows append it to the sentence on the failure. The sample
// "Com2=/dev/ttyUSB0" stands in running text, so Offered does not count it and these rows expect
// no lines.
const std::string PlugInCom2 = "\nNo serial adapter is present: plug yours in and press Update "
                               "again to be told the line that maps Com2 to it in " +
                               Conf + ", such as \"Com2=/dev/ttyUSB0\".";

// For a device given by path, what remains after leaving it out picks the wording: with ttyS0
// left, "No USB serial adapter is present" and ttyS0 is named; with nothing left, "No serial
// adapter is present".
INSTANTIATE_TEST_SUITE_P(
    Adapters, DeviceThatDidNotOpen,
    testing::Values(
        OwnCase{"NothingAnswersAtTheAdapterTheEntryMapsTo", OpenFailure::Kind::NoPortAnswers, 2,
                "Com2=/dev/ttyUSB0\n", "", Strings{"ftdi"}, None, None,
                "Cannot open Com2 (ttyUSB0): Input/output error. No serial port answers at "
                "this device." +
                    PlugInCom2},
        OwnCase{"NothingAnswersThereTheOtherAdapterOffered", OpenFailure::Kind::NoPortAnswers, 2,
                "Com2=/dev/ttyUSB0\n", "", Strings{"ftdi", "modem"}, Strings{"/dev/ttyACM0"},
                Strings{"Com2=/dev/serial/by-id/usb-Nordvik_LM7_Modem_0042-if02"},
                "To use /dev/ttyACM0 as Com2, change the Com2 line in " + Conf + " to:"},
        OwnCase{"NothingAnswersAtAPcPortGivenByPath", OpenFailure::Kind::NoPortAnswers, 1, "",
                "/dev/ttyS1", Strings{"ttyS0", "ttyS1"}, Strings{"/dev/ttyS0"}, None,
                "\nNo USB serial adapter is present: plug yours in."},
        OwnCase{"NothingAnswersAtAnAdapterGivenByPath", OpenFailure::Kind::NoPortAnswers, 1, "",
                "/dev/ttyUSB0", Strings{"ftdi"}, None, None,
                "\nNo serial adapter is present: plug yours in."},
        OwnCase{"MissingByIdLinkTheListStillHolds", OpenFailure::Kind::NoDevice, 2,
                "Com2=" + FtdiById + "\n", "", Strings{"ftdi"}, None, None,
                "Cannot open Com2: the device " + FtdiById + " does not exist." + PlugInCom2},
        OwnCase{"MissingByIdLinkGivenByPath", OpenFailure::Kind::NoDevice, 1, "", FtdiById,
                Strings{"ftdi"}, None, None,
                "Cannot open " + FtdiById +
                    ": the device does not exist.\nNo serial adapter is present: plug yours in."},
        OwnCase{"MissingDeviceNoConfigurationFolder", OpenFailure::Kind::NoDevice, 2, "-", "", None,
                None, None,
                "Cannot open Com2: the device /dev/ttyS1 does not exist.\nNo serial adapter is "
                "present: plug yours in."}),
    [](const testing::TestParamInfo<OwnCase>& info) { return info.param.Name; });

// Whatever kept the entry from its device, the same ports are named and the
// same line offered; a busy or forbidden port is the right one, and names none.
TEST(AdapterAdvice, EveryFailureToReachTheDeviceAdvises) {
    // An empty file leaves Com2 at /dev/ttyS1 and the adapter at /dev/ttyUSB0 opened by no entry,
    // so a line for it can be offered.
    const PortMap map = PortMap::Parse("", Conf);
    const std::vector<PresentPort> present = Ports({"ftdi"});
    const std::string line = "\n  Com2=" + FtdiById;
    for (const auto what :
         {OpenFailure::Kind::NoDevice, OpenFailure::Kind::NoPortAnswers, OpenFailure::Kind::Busy,
          OpenFailure::Kind::NoPermission, OpenFailure::Kind::Other}) {
        const std::string message = zivive::OpenFailureMessage(
            2, map.Device(2), Facts(what, "Input/output error"), Conf, {}, present, map);
        const bool advises =
            what == OpenFailure::Kind::NoDevice || what == OpenFailure::Kind::NoPortAnswers;
        // Comparing with advises checks both ways: the line must be there for NoDevice and
        // NoPortAnswers, and must be absent for Busy, NoPermission and Other.
        EXPECT_EQ(Says(message, line), advises) << message;
        // The colon picks out the list of ports present; "To use /dev/ttyUSB0 as Com2" has none.
        EXPECT_EQ(Says(message, "/dev/ttyUSB0:"), advises) << message;
    }
    // These kinds concern a device that is there but is the wrong one, so /dev/null is passed in
    // place of the entry's own. Only the opening the three share is checked, along with the line
    // offered.
    for (const auto what : {OpenFailure::Kind::NotSerial, OpenFailure::Kind::OwnTerminal,
                            OpenFailure::Kind::SystemConsole}) {
        const std::string message =
            zivive::OpenFailureMessage(2, "/dev/null", Facts(what), Conf, {}, present, map);
        EXPECT_TRUE(message.starts_with("Cannot open Com2: /dev/null is ") && Says(message, line))
            << message;
    }
}

struct HintCase {
    const char* Name;
    FailureReason::Kind What;
    int Step;
    std::string PortsConf;
    bool ByPath;
    Strings Present;
    // False means no text at all, not merely a text without a line.
    bool Hint;
    Strings NamedDevices;
    Strings OfferedLines;
};

class UnansweredDefaultPort : public testing::TestWithParam<HintCase> {};

TEST_P(UnansweredDefaultPort, HintsAtTheAdapter) {
    const HintCase& c = GetParam();
    const PortMap map = PortMap::Parse(c.PortsConf, Conf);
    // The entry is always Com1. The ports are passed as a function, not a list; it captures c by
    // reference, which is enough as it is used within this call.
    const std::string text = zivive::AdapterHint(
        Failure(c.What, c.Step), 1, map, [&] { return Ports(c.Present); }, {.ByPath = c.ByPath});
    EXPECT_EQ(!text.empty(), c.Hint) << text;
    EXPECT_EQ(Named(text), c.NamedDevices) << text;
    EXPECT_EQ(Offered(text), c.OfferedLines) << text;
    if (c.Hint) {
        // Pins the whole opening, since the user must learn why nothing answered: an unmapped Com1
        // opens a port of the PC, not the adapter.
        EXPECT_TRUE(text.starts_with("Com1 is not mapped in ports.conf, so it opens /dev/ttyS0, a "
                                     "serial port of the PC itself; a device on a USB adapter is "
                                     "not reached that way.\nUSB serial adapters present:\n"))
            << text;
        // A hint without a line must say which entry already opens the adapter. Com3 is fixed
        // here, so a new row of that sort has to map the adapter to Com3.
        EXPECT_TRUE(c.OfferedLines.empty() ? Says(text, "which Com3 opens")
                                           : Says(text, "add this line to " + Conf + ":"))
            << text;
    }
}

// The PC's own ports are there to be left out: the hint must name /dev/ttyUSB0 alone.
const Strings PcAndFtdi{"ttyS0", "ttyS1", "ftdi"};
constexpr auto NoAnswer = FailureReason::Kind::NoAnswer;

// A hint needs step 1, no answer or other text, an unmapped Com1, no device given by path, and a
// USB adapter present. Each row without a hint breaks one of these. Com1=/dev/ttyS0 names the same
// device as the default yet gives no hint, so a written line has to be told from a default one.
INSTANTIATE_TEST_SUITE_P(
    Hints, UnansweredDefaultPort,
    testing::Values(
        HintCase{"UnmappedCom1UnansweredFtdiPresent", NoAnswer, 1, "", false, PcAndFtdi, true,
                 Strings{"/dev/ttyUSB0"}, Strings{"Com1=" + FtdiById}},
        HintCase{"OnlyTextThatIsNoAnswerAtStep1", FailureReason::Kind::OtherText, 1, "", false,
                 PcAndFtdi, true, Strings{"/dev/ttyUSB0"}, Strings{"Com1=" + FtdiById}},
        HintCase{"ATtyAcmModemWithoutByIdLink", NoAnswer, 1, "", false, Strings{"ttyS0", "acm"},
                 true, Strings{"/dev/ttyACM1"}, Strings{"Com1=/dev/ttyACM1"}},
        HintCase{"AdapterAnotherEntryOpensNoLine", NoAnswer, 1, "Com3=/dev/ttyUSB0\n", false,
                 PcAndFtdi, true, Strings{"/dev/ttyUSB0"}, None},
        HintCase{"EntryMappedEvenToItsDefault", NoAnswer, 1, "Com1=/dev/ttyS0\n", false, PcAndFtdi,
                 false, None, None},
        HintCase{"DeviceGivenByPath", NoAnswer, 1, "", true, PcAndFtdi, false, None, None},
        HintCase{"OnlyThePcsOwnPorts", NoAnswer, 1, "", false, Strings{"ttyS0", "ttyS1"}, false,
                 None, None},
        HintCase{"RefusedAtStep1", FailureReason::Kind::Refused, 1, "", false, PcAndFtdi, false,
                 None, None},
        HintCase{"NoAnswerAtStep2", NoAnswer, 2, "", false, PcAndFtdi, false, None, None},
        HintCase{"DeviceLostAtStep1", FailureReason::Kind::DeviceGone, 1, "", false, PcAndFtdi,
                 false, None, None}),
    [](const testing::TestParamInfo<HintCase>& info) { return info.param.Name; });

// Whether the system said nothing of a port but its name: only a COM port
// SetupAPI knows nothing of; udev's ports and a port SetupAPI describes are told.
TEST(ToldNothing, OnlyAComPortTheSystemKnowsNothingOf) {
    // The first row is the only true one. The next three each fill in something: a description,
    // the flag with its ids, or a socket. The last is as empty as the first, but has Posix naming,
    // which alone makes it false.
    const struct {
        const char* Name;
        PresentPort Port;
        DeviceNaming Naming;
        bool Nothing;
    } rows[] = {
        {"WineComPort", {"COM17", "", "", "", "", {}, false, {}, {}}, DeviceNaming::Windows, true},
        {"PcsOwnComPortSetupApiDescribes",
         {"COM1", "", "Communications Port", "", "", {}, false, {}, {}},
         DeviceNaming::Windows,
         false},
        {"UsbAdapterWithoutWords",
         {"COM18", "", "", "", "", {}, true, "0403", "6001"},
         DeviceNaming::Windows,
         false},
        {"AdapterWithOnlyASocket",
         {"COM19", "", "", "", "", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)", false, {}, {}},
         DeviceNaming::Windows,
         false},
        {"PcsOwnUartOnLinux",
         {"/dev/ttyS0", "", "", "", "", {}, false, {}, {}},
         DeviceNaming::Posix,
         false},
    };
    for (const auto& row : rows) {
        // The rows share one test, so the name is printed to show which of them failed; EXPECT
        // lets the others still run.
        EXPECT_EQ(zivive::ToldNothing(row.Port, row.Naming), row.Nothing) << row.Name;
    }
}

} // namespace
