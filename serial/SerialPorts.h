#pragma once

// The serial ports the PC has right now (built-in ones, USB adapters), and the
// words that point the user at theirs: which ports are present, and the
// ports.conf line that makes an entry open one of them. The words are made
// from a list given to them, so that they do not depend on what is plugged in.

#include "PortMap.h"
#include "ProgrammingRun.h"

#include <QList>
#include <QString>

namespace zivive {

// How the adapter's messages speak of the port and of trying again. The
// defaults are the window's.
struct PortWording {
    // The user gave the port by its device path: messages name the device
    // alone and do not suggest mapping an entry to it.
    bool ByPath = false;
    // What the user does to try again.
    QString TryAgain = QStringLiteral("press Update again");
};

// A serial port present on the PC, as the system describes it. The texts are
// the system's own and may hold anything: messages clean them before use.
struct PresentPort {
    QString Device;       // "/dev/ttyUSB0"
    QString ById;         // its link in /dev/serial/by-id; empty: none
    QString Description;  // "FT232R USB UART"; may be empty
    QString Manufacturer; // "FTDI"; may be empty
    QString SerialNumber; // may be empty
};

// The serial ports present, by device name.
QList<PresentPort> PresentPorts();

// Whether `port` is a plug-in adapter (USB serial or modem) rather than a
// port built into the PC: a ttyUSB or ttyACM device, or one that udev names
// by its make and serial number.
bool IsUsbAdapter(const PresentPort& port);

// The ports.conf that messages about `map` point to: the file it was read
// from, else the user's; empty when the user has no configuration folder.
QString PortsConfOf(const PortMap& map);

// What the user can do when entry `number`, opening `device`, did not reach
// their device. It names the adapters present (other than `device`), each
// with the entry of `map` that already opens it, and the PC's own ports that
// no entry opens yet (given by path: all of them); then gives the exact
// ports.conf line(s) that map the entry to one (its /dev/serial/by-id link,
// which survives plugging the adapter in again, else its device). With none
// present: that none is, and how to map one once it is plugged in. A port
// given by path gets no ports.conf line, only the devices to give instead.
// `portsConf` empty: no line either, there is no file to put it in. Begins
// with a line break.
QString AdapterAdvice(int number, const QString& device, const PortMap& map,
                      const QList<PresentPort>& present, const QString& portsConf,
                      const PortWording& wording = {});

// For a run on entry `number` that ended as `failure`: when the entry is not
// mapped in ports.conf (it opened its default device, a port of the PC), the
// device did not answer the first step, and a USB adapter is present that
// the entry does not open, the advice to use that adapter, without a leading
// line break. Empty when none of this holds.
QString AdapterHint(const FailureReason& failure, int number, const PortMap& map,
                    const QList<PresentPort>& present, const PortWording& wording = {});

// The port chooser's tooltip for entry `number`: the device it opens, with
// " (not present)" when there is no such device now (whether ports.conf maps
// the entry or it opens its default device).
QString PortToolTip(const PortMap& map, int number);

} // namespace zivive
