/*
 * Resolves the numbered port entries to device names, letting a configuration file override the
 * system's defaults. Load reads the file and hands its text to Parse, which gathers the mappings
 * and one error for each rejected line, so a bad line costs only itself. Device then looks an
 * entry up and falls back to DefaultDevice when nothing maps it.
 */
#include "PortMap.h"

#include "Config.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace zivive {

// Outside Windows the device numbers start at 0, so Com1 is /dev/ttyS0 and Com4 is /dev/ttyS3.
QString DefaultDevice(int number) {
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
#endif
}

QString PortsConfPath() {
    if (ConfigDir().empty()) {
        return {}; // no folder of the user's own: nothing is mapped
    }
    return QDir(QString::fromStdU16String(ConfigDir().u16string()))
        .filePath(QStringLiteral("ports.conf"));
}

PortMap PortMap::Parse(QStringView text, const QString& file) {
    static const QRegularExpression key(QStringLiteral("^com([0-9]{1,2})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    PortMap map;
    map.File_ = file;
    std::map<int, int> firstLine; // entry -> line that mapped it
    int lineNumber = 0;
    for (QStringView line : text.split(u'\n')) {
        ++lineNumber;
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        const auto fail = [&](const QString& reason) {
            map.Errors_ << QStringLiteral("%1 line %2: %3").arg(file).arg(lineNumber).arg(reason);
        };
        // Only the first equals sign splits the line; a device name may contain others.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            fail(QStringLiteral("expected ComN=DEVICE, found \"%1\"").arg(line));
            continue;
        }
        const QString name = line.first(equals).trimmed().toString();
        const QString device = line.sliced(equals + 1).trimmed().toString();
        const QRegularExpressionMatch match = key.match(name);
        // A name that does not match becomes 0 and so fails the same range check as Com0. "COM03"
        // gives 3.
        const int number = match.hasMatch() ? match.captured(1).toInt() : 0;
        if (number < 1 || number > PortCount) {
            fail(QStringLiteral("\"%1\" is not a port entry; use Com1 to Com%2")
                     .arg(name)
                     .arg(PortCount));
        } else if (device.isEmpty()) {
            fail(QStringLiteral("no device after \"%1=\"").arg(name));
        } else if (const auto seen = firstLine.find(number); seen != firstLine.end()) {
            fail(
                QStringLiteral("Com%1 is already mapped on line %2").arg(number).arg(seen->second));
        } else {
            // Reached by accepted lines only: the first valid mapping wins, and a rejected line
            // does not block a later one for the same entry.
            firstLine[number] = lineNumber;
            map.Devices_[number] = device;
        }
    }
    return map;
}

PortMap PortMap::Load(const QString& file) {
    QFile f(file);
    // A missing file is no error: every entry keeps its default device.
    if (!f.exists()) {
        PortMap map;
        map.File_ = file;
        return map;
    }
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        PortMap map;
        map.File_ = file;
        map.Errors_ << QStringLiteral("%1: cannot be read: %2").arg(file, f.errorString());
        return map;
    }
    return Parse(QString::fromUtf8(f.readAll()), file);
}

// Replaces an earlier mapping in memory only; the file is not written.
void PortMap::Map(int number, const QString& device) {
    Devices_[number] = device;
}

QString PortMap::Device(int number) const {
    const auto found = Devices_.find(number);
    return found != Devices_.end() ? found->second : DefaultDevice(number);
}

} // namespace zivive
