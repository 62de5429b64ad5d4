#pragma once

// A PC's devices behind its COM ports as SetupAPI lists them, recorded in
// the words Windows gives (instance and hardware IDs, location paths,
// descriptions, makers, friendly names), for the tests of what the program
// makes of them: the facts of each port, the chooser's tooltip and the list
// of zivive-cli ports. Wine's SetupAPI knows no device behind its ports, so
// this is where the reading of real adapters is tested.

#include "DeviceTree.h"

#include <string>
#include <utility>
#include <vector>

namespace zivive::test {

// The devices above every adapter: the USB host controller and its root hub.
inline DeviceNode RecordedRootHub() {
    return {"USB\\ROOT_HUB30\\4&1B2C3D4E&0&0",
            {"USB\\ROOT_HUB30"},
            {"PCIROOT(0)#PCI(1400)#USBROOT(0)"},
            {},
            "USB Root Hub (USB 3.0)",
            {},
            "(Standard USB HUBs)",
            "USB Root Hub (USB 3.0)"};
}

inline DeviceNode RecordedController() {
    return {"PCI\\VEN_8086&DEV_A36D&SUBSYS_85F91043&REV_10\\3&11583659&0&A0",
            {"PCI\\VEN_8086&DEV_A36D"},
            {"PCIROOT(0)#PCI(1400)"},
            "PCI bus 0, device 20, function 0",
            "USB 3.1 eXtensible Host Controller",
            {},
            "Generic USB xHCI Host Controller",
            "Intel(R) USB 3.1 eXtensible Host Controller - 1.10 (Microsoft)"};
}

// `chain` with the root hub and the controller above it.
inline std::vector<DeviceNode> UpToTheRoot(std::vector<DeviceNode> chain) {
    chain.push_back(RecordedRootHub());
    chain.push_back(RecordedController());
    return chain;
}

// The composite device of a GSM module with two ports on Windows' CDC-ACM
// driver, one interface each.
inline DeviceNode RecordedModule() {
    return {"USB\\VID_1E0E&PID_9001\\0123456789ABCDEF",
            {"USB\\VID_1E0E&PID_9001&REV_0318", "USB\\VID_1E0E&PID_9001"},
            {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)"},
            "Port_#0004.Hub_#0001",
            "USB Composite Device",
            "GSM Module",
            "(Standard USB Host Controller)",
            {}};
}

// In the order SetupAPI lists them: the devices offering the COM port
// interface, then the rest of the Ports class, then the modems.
inline std::vector<PortDevice> RecordedDevices() {
    return {
        // FTDI's own driver puts a bus of its own between the port and the USB device.
        {"COM17", UpToTheRoot({{"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
                                {"FTDIBUS\\COMPORT&VID_0403&PID_6001"},
                                {},
                                {},
                                "USB Serial Port",
                                {},
                                "FTDI",
                                "USB Serial Port (COM17)"},
                               {"USB\\VID_0403&PID_6001\\A50285BI",
                                {"USB\\VID_0403&PID_6001&REV_0600", "USB\\VID_0403&PID_6001"},
                                {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"},
                                "Port_#0002.Hub_#0001",
                                "USB Serial Converter",
                                "FT232R USB UART",
                                "FTDI",
                                "USB Serial Converter"}})},
        // Prolific's driver is the USB device's own; the chip has no serial
        // number, so Windows made the instance ID's last part up.
        {"COM18", UpToTheRoot({{"USB\\VID_067B&PID_2303\\5&1F2A3B4C&0&1",
                                {"USB\\VID_067B&PID_2303&REV_0300", "USB\\VID_067B&PID_2303"},
                                {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)"},
                                "Port_#0001.Hub_#0001",
                                "Prolific USB-to-Serial Comm Port",
                                "USB-Serial Controller D",
                                "Prolific",
                                "Prolific USB-to-Serial Comm Port (COM18)"}})},
        // A CH340 that says nothing of itself on the bus.
        {"COM19", UpToTheRoot({{"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&3",
                                {"USB\\VID_1A86&PID_7523&REV_0264", "USB\\VID_1A86&PID_7523"},
                                {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)"},
                                "Port_#0003.Hub_#0001",
                                "USB-SERIAL CH340",
                                {},
                                "wch.cn",
                                "USB-SERIAL CH340 (COM19)"}})},
        // The module's two ports: the first interface names no port of its
        // own, so the module's name is the port's; the second names its own.
        {"COM20",
         UpToTheRoot({{"USB\\VID_1E0E&PID_9001&MI_00\\6&1A2B3C4D&0&0000",
                       {"USB\\VID_1E0E&PID_9001&REV_0318&MI_00", "USB\\VID_1E0E&PID_9001&MI_00"},
                       {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)#USBMI(0)"},
                       "0000.0014.0000.004.000.000.000.000.000",
                       "USB Serial Device",
                       {},
                       "Microsoft",
                       "USB Serial Device (COM20)"},
                      RecordedModule()})},
        {"COM21",
         UpToTheRoot({{"USB\\VID_1E0E&PID_9001&MI_02\\6&1A2B3C4D&0&0002",
                       {"USB\\VID_1E0E&PID_9001&REV_0318&MI_02", "USB\\VID_1E0E&PID_9001&MI_02"},
                       {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)#USBMI(2)"},
                       "0000.0014.0000.004.000.000.000.000.000",
                       "USB Serial Device",
                       "Modem AT Port",
                       "Microsoft",
                       "USB Serial Device (COM21)"},
                      RecordedModule()})},
        // The PC's own port.
        {"COM1",
         {{"ACPI\\PNP0501\\1",
           {"ACPI\\PNP0501", "*PNP0501"},
           {"ACPI(_SB_)#ACPI(PCI0)#ACPI(LPCB)#ACPI(UAR1)"},
           {},
           "Communications Port",
           {},
           "(Standard port types)",
           "Communications Port (COM1)"},
          {"ACPI\\PNP0A08\\0", {}, {"ACPI(_SB_)#ACPI(PCI0)"}, {}, {}, {}, {}, {}}}},
        // A printer port of the same class names no COM port.
        {"LPT1",
         {{"ACPI\\PNP0401\\1",
           {"ACPI\\PNP0401", "*PNP0401"},
           {},
           {},
           "ECP Printer Port",
           {},
           "(Standard port types)",
           "ECP Printer Port (LPT1)"}}},
        // A driver that sets no friendly name.
        {"COM22", UpToTheRoot({{"USB\\VID_10C4&PID_EA60\\0001",
                                {"USB\\VID_10C4&PID_EA60&REV_0100"},
                                {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(4)"},
                                {},
                                "Silicon Labs CP210x USB to UART Bridge",
                                {},
                                "Silicon Labs",
                                {}}})},
        // A driver that sets a friendly name and no description.
        {"COM23", UpToTheRoot({{"USB\\VID_2341&PID_0043\\75735353038351F03121",
                                {"USB\\VID_2341&PID_0043&REV_0001"},
                                {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(5)"},
                                {},
                                {},
                                {},
                                {},
                                "Arduino Uno (COM23)"}})},
        // A port whose device Windows lists a moment before the port itself.
        {"COM30", UpToTheRoot({{"USB\\VID_0403&PID_6015\\DN01ABCD",
                                {"USB\\VID_0403&PID_6015&REV_1000"},
                                {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(6)"},
                                {},
                                "USB Serial Port",
                                {},
                                "FTDI",
                                "USB Serial Port (COM30)"}})},
        // The modem installed on the module's second port, which names the
        // port it is attached to: the port's own device counts for it.
        {"COM21",
         {{"ROOT\\MODEM\\0000",
           {"MDMGENERIC"},
           {},
           {},
           "Standard Modem",
           {},
           "(Standard Modem Types)",
           "Standard Modem"}}},
    };
}

// The COM ports Windows lists (HARDWARE\DEVICEMAP\SERIALCOMM) on that PC,
// in its order: COM5 is one SetupAPI knows nothing of (as Wine's are), and
// COM30 is not listed yet.
inline std::vector<int> RecordedListedPorts() {
    return {1, 17, 18, 19, 20, 21, 22, 23, 5};
}

} // namespace zivive::test
