#pragma once

// Which device each port entry "Com1".."Com16" opens. The user's ports.conf
// maps entries to devices, one "ComN=DEVICE" line each; an entry it leaves out
// opens the platform's usual device for that number. Only a regular file of
// up to MaxFileSize bytes is read, without ever waiting for it.

#include "PortNumber.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <map>

namespace zivive {

// The device of an entry that ports.conf leaves out: /dev/ttyS<n-1> on Linux,
// COMn on Windows.
QString DefaultDevice(int number);

// Full path of the user's ports.conf.
QString PortsConfPath();

class PortMap {
  public:
    // The largest ports.conf that is read.
    static constexpr qint64 MaxFileSize = 64 * 1024;

    // No file: every entry opens its default device.
    PortMap() = default;

    // Reads `text` as the contents of `file`: "ComN=DEVICE" lines, lines whose
    // first character other than a blank is '#', and blank lines. A malformed
    // line, or one holding a control character (other than a tab, or a CR
    // ending it), is recorded in Errors() and skipped; the other lines still count.
    static PortMap Parse(QStringView text, const QString& file);
    // Reads `file`; a file that does not exist maps nothing and is no error.
    // Anything but a regular file (a FIFO, a device, a folder, or a link to
    // one), or a file larger than MaxFileSize, maps nothing and is recorded
    // in Errors() as "FILE: REASON".
    static PortMap Load(const QString& file);

    // Maps entry `number` (1..16) to `device`.
    void Map(int number, const QString& device);

    QString Device(int number) const;
    // Whether a line of the file (or Map) names entry `number`; when not, it
    // opens DefaultDevice(number).
    bool Maps(int number) const { return Devices_.contains(number); }
    // The file the map was read from; empty when it came from no file.
    const QString& File() const { return File_; }
    // One message per malformed line, "FILE line N: REASON", or one for a
    // file that was not read, "FILE: REASON".
    const QStringList& Errors() const { return Errors_; }

  private:
    QString File_;
    std::map<int, QString> Devices_;
    QStringList Errors_;
};

} // namespace zivive
