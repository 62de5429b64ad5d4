#pragma once

// The words of zivive-cli's messages and usage that name the system's own
// ways: how a device is given, what stops a run, where the user's files are.
// Each platform (posix/, win32/) gives them once, as plain text: the command
// line's usage reads them without any other part of the platform.

#include <string>

namespace zivive::cli::host {

// The words of messages and of the usage that name the system's own ways.
struct SystemWords {
    // How a device is given instead of an entry: "the device's path".
    std::string DeviceKind;
    // A device so given, for examples: "/dev/ttyUSB0".
    std::string DeviceExample;
    // What the user does to keep a file to themselves: "chmod 600 it".
    std::string KeepPrivate;
    // Where the provider database comes from, as a sentence.
    std::string DatabaseSource;
    // The ports a run takes, in the summary of program: "Com1 to Com16
    // (ports.conf maps them to devices) or a device path such as /dev/ttyUSB0".
    std::string PortSummary;
    // The help of --port, in full and short.
    std::string PortOption;
    std::string PortOptionShort;
    // What stops a run: "SIGINT (Ctrl-C), SIGTERM or SIGHUP".
    std::string Stops;
    // The exit statuses of a stopped run: "129, 130, 143 stopped by SIGHUP,
    // SIGINT, SIGTERM".
    std::string StopStatuses;
    // The user's files, as a sentence: "Files: ports.conf and operators.tsv in ...".
    std::string Files;
    // The folder of the user's files: "$XDG_CONFIG_HOME/zivive-programmer/".
    std::string UserFolder;
    // What the ports command lists, in full.
    std::string PortsDescription;
    // Where the provider database is had: "Debian package mobile-broadband-provider-info".
    std::string DatabaseOrigin;
};
const SystemWords& Words();

} // namespace zivive::cli::host
