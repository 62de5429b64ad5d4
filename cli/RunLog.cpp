#include "RunLog.h"

#include <QFile>
#include <QStringList>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zivive::cli {

namespace {

// A field with its tabs, line breaks and backslashes escaped.
QString Field(const QString& text) {
    QString field;
    field.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            field += QStringLiteral("\\\\");
            break;
        case u'\t':
            field += QStringLiteral("\\t");
            break;
        case u'\n':
            field += QStringLiteral("\\n");
            break;
        case u'\r':
            field += QStringLiteral("\\r");
            break;
        default:
            field += c;
        }
    }
    return field;
}

} // namespace

QString IsoWithOffset(const QDateTime& time) {
    const int offset = time.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QChar(u'0'))
               .arg(minutes % 60, 2, 10, QChar(u'0'));
}

QByteArray LogLine(const RunRecord& run) {
    const QStringList fields{IsoWithOffset(run.Started),
                             Field(run.Port),
                             Field(run.Device),
                             Field(run.Operator),
                             Field(run.Server),
                             Field(run.User),
                             run.PasswordSet ? QStringLiteral("yes") : QStringLiteral("no"),
                             run.Outcome,
                             Field(run.Reason),
                             QString::number(run.Seconds, 'f', 3)};
    return (fields.join(u'\t') + u'\n').toUtf8();
}

std::variant<std::unique_ptr<RunLog>, QString> RunLog::Open(const QString& path) {
    // Not blocking: a FIFO without a reader is refused instead of waited for.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        return QStringLiteral("cannot open the log file %1: %2").arg(path, qt_error_string(errno));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return std::unique_ptr<RunLog>(new RunLog(fd, path));
}

RunLog::~RunLog() {
    ::close(Fd_);
}

std::optional<QString> RunLog::Append(const RunRecord& run) {
    const QByteArray line = LogLine(run);
    int locked = -1;
    do {
        locked = ::flock(Fd_, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        return QStringLiteral("cannot lock the log file %1: %2").arg(Path_, qt_error_string(errno));
    }
    ssize_t written = -1;
    do {
        written = ::write(Fd_, line.constData(), static_cast<std::size_t>(line.size()));
    } while (written < 0 && errno == EINTR);
    const int error = errno;
    ::flock(Fd_, LOCK_UN);
    if (written < 0) {
        return QStringLiteral("cannot write to the log file %1: %2")
            .arg(Path_, qt_error_string(error));
    }
    if (written != line.size()) {
        return QStringLiteral("the log file %1 took only part of the run's line").arg(Path_);
    }
    return std::nullopt;
}

} // namespace zivive::cli
