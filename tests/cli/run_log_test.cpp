// A run's line goes to the run log in one write, so that runs side by side
// never interleave their lines. This program has a write() of its own that
// counts the calls for each descriptor and hands them to the system; being
// the executable's, it comes before the C library's and before the one
// AddressSanitizer puts in front of that.

#include "RunLog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <variant>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using zivive::cli::LogLine;
using zivive::cli::RunLog;
using zivive::cli::RunRecord;

namespace {

std::array<std::atomic<int>, 1024> Writes{};

// The descriptor this process holds open on `path`; -1 when none.
int DescriptorOf(const QString& path) {
    struct stat file {};
    if (::stat(QFile::encodeName(path).constData(), &file) != 0) {
        return -1;
    }
    for (int fd = 0; std::size_t(fd) < Writes.size(); ++fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
            return fd;
        }
    }
    return -1;
}

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (fd >= 0 && std::size_t(fd) < Writes.size()) {
        Writes[std::size_t(fd)].fetch_add(1, std::memory_order_relaxed);
    }
    return ::syscall(SYS_write, fd, data, size);
}

class RunLogTest : public QObject {
    Q_OBJECT

  private slots:
    void oneWritePerLine_data();
    void oneWritePerLine();
};

void RunLogTest::oneWritePerLine_data() {
    QTest::addColumn<QString>("reason");
    QTest::newRow("a run that updated") << QString();
    // Some 200 KB, with tabs, line breaks and backslashes for the line to escape.
    QTest::newRow("a long reason")
        << QString(QStringLiteral("no answer\tat all\n\\ ")).repeated(8000);
}

void RunLogTest::oneWritePerLine() {
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("runs.log"));
    auto opened = RunLog::Open(path);
    QVERIFY(std::holds_alternative<std::unique_ptr<RunLog>>(opened));
    RunLog& log = *std::get<std::unique_ptr<RunLog>>(opened);
    const int fd = DescriptorOf(path);
    QVERIFY(fd >= 0 && std::size_t(fd) < Writes.size());

    RunRecord run;
    run.Started = QDateTime(QDate(2026, 12, 15), QTime(19, 4, 5));
    run.Port = QStringLiteral("Com3");
    run.Device = QStringLiteral("/dev/ttyUSB0");
    run.Server = QStringLiteral("internet");
    run.User = QStringLiteral("web");
    run.PasswordSet = true;
    run.Outcome = reason.isEmpty() ? zivive::cli::OutcomeUpdated : zivive::cli::OutcomeFailed;
    run.Reason = reason;
    run.Seconds = 1.5;

    Writes[std::size_t(fd)] = 0;
    const std::optional<QString> error = log.Append(run);
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    QCOMPARE(Writes[std::size_t(fd)].load(), 1);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray line = LogLine(run);
    QVERIFY(line.size() > reason.size());
    QCOMPARE(file.readAll(), line);
}

QTEST_GUILESS_MAIN(RunLogTest)
#include "run_log_test.moc"
