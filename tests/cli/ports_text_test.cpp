// zivive-cli ports on Windows names each adapter as it does on Linux: the
// recorded PC's devices (tests/RecordedDevices.h) through the calls the
// Windows shell makes of its SetupAPI reading, then the list `ports` prints.

#include "DeviceTree.h"
#include "PortMap.h"
#include "PortsText.h"
#include "RecordedDevices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The recorded ports go through PresentComPorts together with a lookup built from the recorded
// devices, and the result is compared as one whole text. A changed order, a changed indent or a
// missing field therefore fails here.
TEST(PortsText, NamesEachAdapterTheRecordedDevicesDescribe) {
    struct Source final : zivive::DeviceSource {
        std::vector<zivive::PortDevice> Devices() override {
            return zivive::test::RecordedDevices();
        }
    } source;
    // Ports and device details come from two separate recordings. DevicesByPort turns the device
    // list into the lookup that PresentComPorts uses to match a port with its description.
    const std::vector<zivive::PresentPort> present = zivive::PresentComPorts(
        zivive::test::RecordedListedPorts(), zivive::DevicesByPort(source.Devices()));
    // The text maps two entries. COM1 and COM5 still show as Com1 and Com5 below, while COM18,
    // which no line maps, shows no entry.
    const zivive::PortMap map =
        zivive::PortMap::Parse("Com2=COM17\r\nCom3=COM21\r\n",
                               "C:\\Users\\u\\AppData\\Roaming\\zivive-programmer\\ports.conf",
                               zivive::DeviceNaming::Windows);
    // The ports stand in text order, so COM5 comes after COM23. A field without a value gets no
    // line: COM23 has no manufacturer.
    EXPECT_EQ(zivive::cli::PresentPortsText(present, map),
              "Serial ports present:\n"
              "  COM1\n"
              "    entry:         Com1\n"
              "    description:   Communications Port\n"
              "  COM17\n"
              "    entry:         Com2\n"
              "    description:   FT232R USB UART\n"
              "    manufacturer:  FTDI\n"
              "    serial number: A50285BI\n"
              "  COM18\n"
              "    description:   USB-Serial Controller D\n"
              "    manufacturer:  Prolific\n"
              "  COM19\n"
              "    description:   USB-SERIAL CH340\n"
              "    manufacturer:  wch.cn\n"
              "  COM20\n"
              "    description:   GSM Module\n"
              "    manufacturer:  Microsoft\n"
              "    serial number: 0123456789ABCDEF\n"
              "  COM21\n"
              "    entry:         Com3\n"
              "    description:   Modem AT Port\n"
              "    manufacturer:  Microsoft\n"
              "    serial number: 0123456789ABCDEF\n"
              "  COM22\n"
              "    description:   Silicon Labs CP210x USB to UART Bridge\n"
              "    manufacturer:  Silicon Labs\n"
              "    serial number: 0001\n"
              "  COM23\n"
              "    description:   Arduino Uno\n"
              "    serial number: 75735353038351F03121\n"
              "  COM5\n"
              "    entry:         Com5\n");
}

TEST(PortsText, SaysWhenNoPortIsPresent) {
    // An empty list gives one complete line in place of the heading.
    EXPECT_EQ(zivive::cli::PresentPortsText({}, zivive::PortMap(zivive::DeviceNaming::Windows)),
              "Serial ports present: none found\n");
}

} // namespace
