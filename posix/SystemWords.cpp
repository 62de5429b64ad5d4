// zivive-cli's words for the ways of POSIX systems: device paths, signals,
// ports.conf and the XDG configuration folder, the Debian provider database.

#include "SystemWords.h"

namespace zivive::cli::host {

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. Designated initializers must follow the order in which SystemWords declares its
// fields, and a field left out gets its default without an error. The texts repeat facts that code
// elsewhere has to match: the stop statuses are 128 plus the signal number (SIGHUP 1 gives 129,
// SIGINT 2 gives 130, SIGTERM 15 gives 143), and the fallback device number is one below the
// port's, so Com1 is /dev/ttyS0 and Com16 is /dev/ttyS15.
const SystemWords& Words() {
    static const SystemWords words{
        .DeviceKind = "the device's path",
        .DeviceExample = "/dev/ttyUSB0",
        .KeepPrivate = "chmod 600 it",
        .DatabaseSource = "The provider database comes with the Debian package "
                          "mobile-broadband-provider-info: sudo apt-get install "
                          "mobile-broadband-provider-info",
        .PortSummary = "Com1 to Com16 (ports.conf maps them to devices) or a device path such as "
                       "/dev/ttyUSB0",
        .PortOption = "The port: Com1 to Com16, each the device ports.conf maps it to (else "
                      "/dev/ttyS0 to /dev/ttyS15), or a device path such as /dev/ttyUSB0.",
        .PortOptionShort = "The port: Com1 to Com16, or a device path.",
        .Stops = "SIGINT (Ctrl-C), SIGTERM or SIGHUP",
        .StopStatuses = "129, 130, 143 stopped by SIGHUP, SIGINT, SIGTERM",
        .Files = "Files: ports.conf and operators.tsv in $XDG_CONFIG_HOME/zivive-programmer/ "
                 "(~/.config/zivive-programmer/ when XDG_CONFIG_HOME is not set).",
        .UserFolder = "$XDG_CONFIG_HOME/zivive-programmer/",
        .PortsDescription =
            "Lists the serial ports present (device, its /dev/serial/by-id link, "
            "description, manufacturer, serial number), then for each entry Com1 to Com16 "
            "the device it opens, from ports.conf or else /dev/ttyS0 to /dev/ttyS15, and "
            "whether that device exists. A broken line of ports.conf is a warning here; the "
            "other entries are still listed.",
        .DatabaseOrigin = "Debian package mobile-broadband-provider-info",
    };
    return words;
}

} // namespace zivive::cli::host
