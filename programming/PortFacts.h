#pragma once

// What a shell finds out about the PC's serial ports with its own system
// calls, in standard types: the ports present, and why a port did not open.
// The shell gathers these facts; the core decides what they mean and words
// them.

#include <cstdint>
#include <string>

namespace zivive {

// A serial port present on the PC, as the system describes it. The texts are
// the system's own (UTF-8 as far as the system knows) and may hold anything:
// messages make them printable before use.
struct PresentPort {
    std::string Device;       // "/dev/ttyUSB0", "COM3"
    std::string ById;         // its link in /dev/serial/by-id; empty: none
    std::string Description;  // "FT232R USB UART"; may be empty
    std::string Manufacturer; // "FTDI"; may be empty
    std::string SerialNumber; // may be empty
    // The USB socket the adapter is plugged into, as the system names the
    // place: its /dev/serial/by-path link on Linux, its USB location path on
    // Windows ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"); empty where the
    // system gives none (a PC's own port, some drivers, Wine). A unit that
    // brings its own adapter, plugged into the same socket, has the same one.
    std::string Socket;
    bool Usb = false;      // a USB adapter or USB modem, not one of the PC's own ports
    std::string VendorId;  // the USB vendor and product, four hex digits each ("0403",
    std::string ProductId; // "6001"); empty when not known
};

// Why a device did not open as a serial line.
struct OpenFailure {
    enum class Kind {
        NoDevice,      // no such device
        NotSerial,     // it exists but is no serial line (a file, a folder, a FIFO, ...)
        OwnTerminal,   // it is the terminal this program runs in
        SystemConsole, // it is the system console (where the kernel writes its messages)
        Busy,          // another program holds it
        NoPermission,  // this user may not read and write it
        NoPortAnswers, // the device node exists but no port is behind it
        Other,         // anything else: SystemText says what
    };
    Kind What = Kind::Other;
    // The system's own words for the error, e.g. "Input/output error"; may be empty.
    std::string SystemText;
    // Who holds a busy port, where known: its process number (0: not known)
    // and its program's name (empty: not known).
    std::int64_t HolderPid = 0;
    std::string HolderProgram;
};

} // namespace zivive
