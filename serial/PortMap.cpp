/*
 * Turns "ComN=DEVICE" lines into a map from entry number to device. Load reads the file under a
 * size limit and gives its text to Parse, which keeps the good lines and records a message for
 * each bad one. A file or line that cannot be used thus ends as text in Errors_, not as an
 * exception, and the entries it would have set keep their defaults. Device does the lookup and
 * falls back on DefaultDevice.
 */
#include "PortMap.h"

#include "Config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zivive {

namespace {

// The first control character of `line` (a tab is none), or -1.
int ControlCharacter(QStringView line) {
    // A NUL gives 0, which is a hit, so callers must test for >= 0 and not for non-zero.
    for (const QChar c : line) {
        if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7F) {
            return c.unicode();
        }
    }
    return -1;
}

#ifndef Q_OS_WIN

// Reads a regular file of at most PortMap::MaxFileSize bytes into `bytes`, never
// waiting for a writer or a device; why not, or an empty string.
QString ReadSmallFile(const QString& file, QByteArray& bytes) {
    const QByteArray path = QFile::encodeName(file);
    struct stat st {};
    // Asked before opening, since merely opening a device can act on it. stat follows links, so a
    // link to a regular file passes.
    if (::stat(path.constData(), &st) != 0) {
        return QStringLiteral("cannot be read (%1)").arg(qt_error_string(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        return QStringLiteral("is a folder, not a file");
    }
    const QString tooLarge = QStringLiteral("is larger than %1 KiB, too large for a port map")
                                 .arg(PortMap::MaxFileSize / 1024);
    if (!S_ISREG(st.st_mode)) {
        return QStringLiteral("is not a regular file");
    }
    if (st.st_size > PortMap::MaxFileSize) {
        return tooLarge;
    }
    // Checked again on what was opened: the name may have been given to something else.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // O_NONBLOCK keeps the open from waiting if the name has become a FIFO since the check, and
    // O_NOCTTY keeps a terminal from becoming the program's controlling one.
    if (fd < 0) {
        return QStringLiteral("cannot be opened for reading (%1)").arg(qt_error_string(errno));
    }
    QString why;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = QStringLiteral("is not a regular file");
    } else {
        // One byte more than allowed: a file of 65536 bytes leaves the last byte unused, while a
        // 65537th byte proves it too large, even if it grew after its size was taken.
        bytes.resize(PortMap::MaxFileSize + 1);
        qsizetype size = 0;
        ssize_t got = 0;
        // A read may give fewer bytes than asked for, so it goes on until the end of the file (0),
        // a full buffer or an error. An interrupted read gives -1, adds nothing and is tried
        // again.
        while (size < bytes.size() &&
               ((got = ::read(fd, bytes.data() + size, std::size_t(bytes.size() - size))) > 0 ||
                (got < 0 && errno == EINTR))) {
            size += std::max<ssize_t>(got, 0);
        }
        bytes.truncate(size);
        why = got < 0 ? QStringLiteral("cannot be read (%1)").arg(qt_error_string(errno))
              : size > PortMap::MaxFileSize ? tooLarge
                                            : QString();
    }
    ::close(fd);
    return why;
}

#else

QString ReadSmallFile(const QString& file, QByteArray& bytes) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return QStringLiteral("cannot be read (%1)").arg(f.errorString());
    }
    // The extra byte tells a file of exactly the limit from a larger one.
    bytes = f.read(PortMap::MaxFileSize + 1);
    return bytes.size() > PortMap::MaxFileSize
               ? QStringLiteral("is larger than %1 KiB, too large for a port map")
                     .arg(PortMap::MaxFileSize / 1024)
               : QString();
}

#endif

} // namespace

QString DefaultDevice(int number) {
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
#endif
}

QString PortsConfPath() {
    // Load finds no file under an empty path and returns an empty map, so the defaults hold.
    if (ConfigDir().empty()) {
        return {}; // no folder of the user's own: nothing is mapped
    }
    return QDir(QString::fromStdU16String(ConfigDir().u16string()))
        .filePath(QStringLiteral("ports.conf"));
}

PortMap PortMap::Parse(QStringView text, const QString& file) {
    // The pattern checks the form only: Com0 and Com17 to Com99 match and are refused by the range
    // check below. "Com01" is the same entry as "Com1".
    static const QRegularExpression key(QStringLiteral("^com([0-9]{1,2})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    PortMap map;
    map.File_ = file;
    std::map<int, int> firstLine; // entry -> line that mapped it
    int lineNumber = 0;
    for (QStringView line : text.split(u'\n')) {
        ++lineNumber;
        const auto fail = [&](const QString& reason) {
            map.Errors_ << QStringLiteral("%1 line %2: %3").arg(file).arg(lineNumber).arg(reason);
        };
        // A NUL would cut a device's name short, an escape sequence garble the
        // error box: such a line is no entry, wherever the character is.
        if (const int c = ControlCharacter(line.endsWith(u'\r') ? line.chopped(1) : line); c >= 0) {
            // Padded to four hex digits: an escape character, 27, is shown as U+001B.
            fail(QStringLiteral("control character U+%1; a line holds printable text only")
                     .arg(QString::number(c, 16).toUpper().rightJustified(4, u'0')));
            continue;
        }
        // Trimmed only after the check above, because trimming also takes off control characters
        // such as a form feed at either end and would hide them.
        line = line.trimmed();
        // A '#' counts only at the start; after a device it is part of the device's name.
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        // The first '=' divides the line, so a device's name may itself contain one.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            fail(QStringLiteral("expected ComN=DEVICE, found \"%1\"").arg(line));
            continue;
        }
        const QString name = line.first(equals).trimmed().toString();
        const QString device = line.sliced(equals + 1).trimmed().toString();
        const QRegularExpressionMatch match = key.match(name);
        // A name that does not match becomes 0 and fails the same range check as a number out of
        // range.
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
            firstLine[number] = lineNumber;
            map.Devices_[number] = device;
        }
    }
    return map;
}

PortMap PortMap::Load(const QString& file) {
    PortMap map;
    map.File_ = file;
    // A link that points nowhere is reported, not taken for a missing file.
    if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink()) {
        // File_ is already set, so File() names the path even though nothing was read from it.
        return map;
    }
    QByteArray bytes;
    if (const QString why = ReadSmallFile(file, bytes); !why.isEmpty()) {
        map.Errors_ << QStringLiteral("%1: %2").arg(file, why);
        return map;
    }
    return Parse(QString::fromUtf8(bytes), file);
}

void PortMap::Map(int number, const QString& device) {
    // Replaces an existing entry, unlike a repeated line in Parse, and does not check the number;
    // the caller keeps it within 1 to 16.
    Devices_[number] = device;
}

QString PortMap::Device(int number) const {
    // Uses find because operator[] would insert an empty device, and Maps would then report the
    // entry as mapped.
    const auto found = Devices_.find(number);
    return found != Devices_.end() ? found->second : DefaultDevice(number);
}

} // namespace zivive
