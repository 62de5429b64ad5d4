// The serial adapter on pseudo-terminals, and the port map of ports.conf.

#include "ComPort.h"
#include "FifoRescue.h"
#include "MemoryScan.h"
#include "PortMap.h"
#include "PortsFile.h"
#include "Pty.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

using zivive::ComPort;
using zivive::PortMap;

namespace {

// A Qt string (a path) as the core's UTF-8.
std::string S(const QString& text) {
    return text.toStdString();
}

} // namespace

namespace {

QString MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// All of a string literal, NULs included.
template <std::size_t N> QByteArray Bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

// A comment line long enough for `last` to make the text `size` bytes.
QByteArray OfSize(qsizetype size, const QByteArray& last) {
    return QByteArray(size - last.size() - 1, '#') + '\n' + last;
}

// The settings of the terminal `device`, through a descriptor of its own.
bool SettingsOf(const QString& device, termios& settings) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY);
    const bool got = fd >= 0 && ::tcgetattr(fd, &settings) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return got;
}

// A port whose entry `number` is mapped to the pseudo-terminal, chosen and open.
std::unique_ptr<ComPort> OpenOn(const Pty& pty, int number) {
    PortMap map;
    map.Map(number, S(pty.Path()));
    auto port = std::make_unique<ComPort>(map);
    port->Open(static_cast<std::uint16_t>(number));
    return port;
}

// Tries to open `device` as entry Com1, or by its path; on success sends a
// line, as a run would. What the adapter said: empty when it opened.
QString TryOpen(const QString& device, bool byPath) {
    PortMap map;
    map.Map(1, S(device));
    ComPort port(map);
    port.SetWording({.ByPath = byPath, .TryAgain = "run the command again"});
    const QString message = MessageOf([&] { port.Open(1); });
    if (port.IsOpen()) {
        port.PutString("AT\r");
    }
    return message;
}

// Reads what `fd` has, waiting up to `ms` for more until its writer closes it.
QByteArray ReadToEnd(int fd, int ms) {
    QByteArray all;
    QElapsedTimer clock;
    clock.start();
    for (pollfd wait{fd, POLLIN, 0};
         ::poll(&wait, 1, int(std::max<qint64>(ms - clock.elapsed(), 0))) == 1;) {
        char chunk[512];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        all.append(chunk, n);
    }
    return all;
}

// Tries TryOpen in a child process that runs in `terminal`: a session of its
// own with the terminal as its controlling terminal, as for a user typing
// there. What the child was told.
QString TryOpenFromTerminal(const QString& terminal, const QString& device, bool byPath) {
    int said[2], release[2];
    if (::pipe2(said, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) {
        return QStringLiteral("no pipe");
    }
    const QByteArray terminalPath = QFile::encodeName(terminal);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(said[0]);
        ::close(release[1]);
        const int fd = ::setsid() < 0 ? -1 : ::open(terminalPath.constData(), O_RDWR);
        if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) {
            ::_exit(2);
        }
        const QByteArray message = TryOpen(device, byPath).toUtf8();
        [[maybe_unused]] const ssize_t n =
            ::write(said[1], message.constData(), std::size_t(message.size()));
        ::close(said[1]);
        char go = 0;
        [[maybe_unused]] const ssize_t m =
            ::read(release[0], &go, 1); // keeps the session until then
        ::_exit(0);
    }
    ::close(said[1]);
    ::close(release[0]);
    const QByteArray message = ReadToEnd(said[0], 10000);
    ::close(said[0]);
    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString::fromUtf8(message)
                                                         : QStringLiteral("the child failed");
}

// A pseudo-terminal whose far end the test reads and writes by hand, through
// buffers of its own that it wipes: a device that echoes a secret.
class SecretPty {
  public:
    SecretPty() {
        Master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (Master_ >= 0 && ::grantpt(Master_) == 0 && ::unlockpt(Master_) == 0) {
            Path_ = QString::fromLocal8Bit(::ptsname(Master_));
        }
    }
    ~SecretPty() {
        ::explicit_bzero(Heard_, sizeof Heard_);
        ::close(Master_);
    }
    SecretPty(const SecretPty&) = delete;
    SecretPty& operator=(const SecretPty&) = delete;

    const QString& Path() const { return Path_; }
    // Reads and drops what the port sent, up to `count` bytes in all; true once
    // they have all come.
    bool Skip(qsizetype count) {
        char chunk[1024];
        for (ssize_t n = 1; n > 0 && Skipped_ < count; Skipped_ += std::max<ssize_t>(n, 0)) {
            n = ::read(Master_, chunk,
                       std::size_t(std::min<qsizetype>(count - Skipped_, sizeof chunk)));
        }
        return Skipped_ == count;
    }
    // Reads what the port sent, up to `count` bytes; true once they have all come.
    bool Hear(qsizetype count) {
        const ssize_t n = ::read(Master_, Heard_ + Size_, std::size_t(count - Size_));
        Size_ += std::max<ssize_t>(n, 0);
        return Size_ == count;
    }
    // Whether what was heard is `masked`, unmasked.
    bool HeardIs(const QByteArray& masked) const {
        return Size_ == masked.size() &&
               std::equal(Heard_, Heard_ + Size_, masked.cbegin(),
                          [](char a, char b) { return char(a ^ memscan::Mask) == b; });
    }
    // Sends back what was heard, then `more`, and forgets it.
    bool EchoWith(const char* more) {
        const std::size_t extra = std::strlen(more);
        std::memcpy(Heard_ + Size_, more, extra);
        const auto size = std::size_t(Size_) + extra;
        const bool sent = ::write(Master_, Heard_, size) == ssize_t(size);
        ::explicit_bzero(Heard_, sizeof Heard_);
        Size_ = 0;
        return sent;
    }

  private:
    int Master_ = -1;
    QString Path_;
    char Heard_[256] = {};
    qsizetype Size_ = 0;
    qsizetype Skipped_ = 0;
};

} // namespace

class SerialTest : public QObject {
    Q_OBJECT

  private slots:
    void portsConfIsReadFromTheConfigFolder();
    void openFailuresOfRealDevices();
    void oneOpenerPerDevice_data();
    void oneOpenerPerDevice();
    void busyNamesTheProcessHoldingIt();
    void onlySerialLinesOpen_data();
    void onlySerialLinesOpen();
    void portsConfShapes_data();
    void portsConfShapes();
    void lineSettings();
    void sendAndReceive();
    void transmitBufferLimit();
    void noCopyOfTheSecretLeftInTheAdapter_data();
    void noCopyOfTheSecretLeftInTheAdapter();
    void comNumber();
    void lostDevice();
};

void SerialTest::portsConfIsReadFromTheConfigFolder() {
    QTemporaryDir config;
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QString path = config.filePath("zivive-programmer/ports.conf");
    QCOMPARE(QString::fromStdString(zivive::PortsConfPath()), path);

    // No file: nothing mapped and nothing to report.
    QVERIFY(zivive::LoadPortMap(S(path)).Errors().empty());

    QVERIFY(QDir(config.path()).mkpath("zivive-programmer"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Com2=/dev/ttyUSB0\nCom2 /dev/ttyUSB1\n");
    file.close();
    const PortMap map = zivive::LoadPortMap(S(path));
    QCOMPARE(map.Device(2), "/dev/ttyUSB0");
    QCOMPARE(map.File(), S(path));
    QCOMPARE(map.Errors().size(), 1U);
    QVERIFY2(map.Errors()[0].starts_with(S(path) + " line 2: "), map.Errors()[0].c_str());
}

void SerialTest::openFailuresOfRealDevices() {
    Pty pty;
    QVERIFY(pty.IsValid());
    PortMap map = PortMap::Parse("", "/cfg/ports.conf");
    map.Map(1, S("/dev/zivive-no-such-device"));
    map.Map(2, S(pty.Path()));
    map.Map(3, S("/dev/null"));
    // What is plugged in, as the adapters are told: one USB adapter.
    const std::string byIdLink = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
    const QString byId = QString::fromStdString(byIdLink);
    const auto ftdi = [byId = byIdLink] {
        return std::vector<zivive::PresentPort>{
            {"/dev/ttyUSB0", byId, "FT232R USB UART", "FTDI", "A1B2C3", {}, false, {}, {}}};
    };

    ComPort missing(map);
    missing.SetPresentPorts(ftdi);
    const QString gone = MessageOf([&] { missing.Open(1); });
    QCOMPARE(gone, "Cannot open Com1: the device /dev/zivive-no-such-device does not exist.\n"
                   "Serial ports present:\n"
                   "  /dev/ttyUSB0: FT232R USB UART (FTDI), by-id link " +
                       byId +
                       "\n"
                       "To use /dev/ttyUSB0 as Com1, change the Com1 line in /cfg/ports.conf "
                       "to:\n"
                       "  Com1=" +
                       byId +
                       "\n"
                       "A by-id link keeps its name when the adapter is plugged in again; a "
                       "ttyUSB or ttyACM number may change.");
    QVERIFY(!missing.IsOpen());

    // A device that is no serial line names the same adapter.
    ComPort notSerial(map);
    notSerial.SetPresentPorts(ftdi);
    const QString refused = MessageOf([&] { notSerial.Open(3); });
    QVERIFY2(refused.startsWith("Cannot open Com3: /dev/null is not a serial port.\n") &&
                 refused.contains("\n  /dev/ttyUSB0: FT232R USB UART (FTDI), by-id link ") &&
                 refused.contains("\n  Com3=" + byId + "\n"),
             qPrintable(refused));
    QVERIFY(!notSerial.IsOpen());

    ComPort first(map);
    first.Open(2);
    QVERIFY(first.IsOpen());
    ComPort second(map);
    const QString busy = MessageOf([&] { second.Open(2); });
    // The port as people read it: the device's name below /dev.
    QVERIFY2(busy.contains("busy") && busy.contains("Com2 (" + pty.Path().mid(5) + ")"),
             qPrintable(busy));
    QVERIFY(!second.IsOpen());
    QVERIFY(first.IsOpen());

    // Once the first lets go, the second gets the line.
    first.Close();
    second.Open(2);
    QVERIFY(second.IsOpen());
}

void SerialTest::oneOpenerPerDevice_data() {
    QTest::addColumn<bool>("firstByLink");
    QTest::addColumn<bool>("secondByLink");

    QTest::newRow("the same name twice") << false << false;
    // A lock file by the name would miss it, and root ignores exclusive mode.
    QTest::newRow("a link, then the device's own name") << true << false;
    QTest::newRow("the device's own name, then a link") << false << true;
}

// The device is locked, not the name: a second opener, by whatever name, is
// told the port is busy and by which process, and disturbs nothing.
void SerialTest::oneOpenerPerDevice() {
    QFETCH(bool, firstByLink);
    QFETCH(bool, secondByLink);
    Pty pty;
    QTemporaryDir dir;
    QVERIFY(pty.IsValid() && dir.isValid());
    const QString link = dir.filePath("zivive0");
    QVERIFY(QFile::link(pty.Path(), link));
    PortMap map;
    map.Map(1, S(firstByLink ? link : pty.Path()));
    map.Map(2, S(secondByLink ? link : pty.Path()));
    ComPort first(map), second(map);
    first.Open(1);

    const QString busy = MessageOf([&] { second.Open(2); });
    QVERIFY2(
        busy.startsWith(
            // The port as people read it: the device's name below /dev, or
            // the link's last part.
            QStringLiteral("Cannot open Com2 (%1): the port is busy. ")
                .arg(secondByLink ? QStringLiteral("zivive0") : pty.Path().mid(5))) &&
            busy.contains(
                QStringLiteral("process %1) holds it").arg(QCoreApplication::applicationPid())),
        qPrintable(busy));
    QVERIFY(!second.IsOpen());

    // The first keeps the line as it was: on its one descriptor, still
    // locked against any other program, still working.
    QCOMPARE(DescriptorsOn(pty.Path()), 1);
    const int other = ::open(QFile::encodeName(pty.Path()).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(other >= 0);
    const int locked = ::flock(other, LOCK_EX | LOCK_NB);
    ::close(other);
    QCOMPARE(locked, -1);
    first.PutString("AT\r");
    QByteArray sent;
    QTRY_COMPARE(sent += pty.Read(), "AT\r");
    QByteArray received;
    connect(&first, &ComPort::TriggerAvail, this, [&received](ComPort* CP, quint16 Count) {
        for (int i = 0; i < Count; ++i) {
            received += CP->GetChar();
        }
    });
    QVERIFY(pty.Write("OK\r\n"));
    QTRY_COMPARE(received, "OK\r\n");

    // Closed, it is free at once.
    first.Close();
    second.Open(2);
    QVERIFY(second.IsOpen());
}

// Another process holds the device through a link: the busy message names it.
void SerialTest::busyNamesTheProcessHoldingIt() {
    Pty pty;
    QTemporaryDir dir;
    QVERIFY(pty.IsValid() && dir.isValid());
    const QByteArray link = QFile::encodeName(dir.filePath("modem"));
    QVERIFY(::symlink(QFile::encodeName(pty.Path()).constData(), link.constData()) == 0);
    int ready[2], release[2];
    QVERIFY(::pipe2(ready, O_CLOEXEC) == 0 && ::pipe2(release, O_CLOEXEC) == 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const int fd = ::open(link.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const char locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        const bool told = ::write(ready[1], &locked, 1) == 1;
        ::close(ready[1]);
        char go = 0;
        if (told) {
            [[maybe_unused]] const ssize_t n = ::read(release[0], &go, 1); // holds it until then
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    const QByteArray locked = ReadToEnd(ready[0], 5000);

    const QString busy = TryOpen(pty.Path(), true);
    ::close(release[1]);
    ::close(ready[0]);
    ::waitpid(holder, nullptr, 0);
    QCOMPARE(locked, "y");
    QVERIFY2(
        busy.startsWith(QStringLiteral("Cannot open %1: the port is busy. ").arg(pty.Path())) &&
            busy.contains(QStringLiteral("process %1) holds it; close that program and run "
                                         "the command again.")
                              .arg(holder)),
        qPrintable(busy));
    QCOMPARE(TryOpen(pty.Path(), true), QString()); // the holder is gone: free
}

void SerialTest::onlySerialLinesOpen_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("byPath");

    QTest::newRow("/dev/null, a device of another kind") << "/dev/null" << false;
    QTest::newRow("/dev/null, given by its path") << "/dev/null" << true;
    QTest::newRow("a regular file") << "file" << false;
    QTest::newRow("a FIFO, refused without waiting for a writer") << "fifo" << false;
    QTest::newRow("a folder") << "folder" << true;
    // In a child with a terminal of its own: the test itself may have none.
    QTest::newRow("the terminal it runs in, by its own name") << "terminal" << false;
    QTest::newRow("the terminal it runs in, as /dev/tty") << "/dev/tty" << true;
}

// Before anything is sent, the device must be a terminal, and not the one the
// program runs in: the commands, the password among them, would land on the
// user's screen. Nothing is written to what is refused.
void SerialTest::onlySerialLinesOpen() {
    QFETCH(QString, target);
    QFETCH(bool, byPath);
    QTemporaryDir dir;
    Pty terminal;
    QVERIFY(dir.isValid() && terminal.IsValid());
    const QString file = dir.filePath("file");
    QString device = target;
    if (target == "file") {
        device = file;
        QFile empty(file);
        QVERIFY(empty.open(QIODevice::WriteOnly));
    } else if (target == "fifo") {
        device = dir.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(device).constData(), 0600), 0);
    } else if (target == "folder") {
        device = dir.path();
    } else if (target == "terminal") {
        device = terminal.Path();
    }
    const bool ownTerminal = target == "terminal" || target == "/dev/tty";

    QElapsedTimer clock;
    clock.start();
    const FifoRescue rescue(dir.filePath("fifo"));
    const QString message = ownTerminal ? TryOpenFromTerminal(terminal.Path(), device, byPath)
                                        : TryOpen(device, byPath);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

    const QString what = ownTerminal ? "the terminal this program runs in, not a serial port."
                                     : "not a serial port.";
    const QString expected = byPath
                                 ? QStringLiteral("Cannot open %1: it is %2").arg(device, what)
                                 : QStringLiteral("Cannot open Com1: %1 is %2").arg(device, what);
    QVERIFY2(message.startsWith(expected), qPrintable(message + "\nexpected: " + expected));
    QCOMPARE(message.contains(QString::fromStdString(zivive::PortsConfPath())), !byPath);
    QCOMPARE(terminal.Read(), QByteArray());
    QCOMPARE(QFileInfo(file).size(), 0);
}

void SerialTest::portsConfShapes_data() {
    QTest::addColumn<QString>("shape");
    // The file's bytes, or the target of a link.
    QTest::addColumn<QByteArray>("content");
    // What is reported, each after the file's path.
    QTest::addColumn<QStringList>("errors");
    // The devices of Com1 and Com2.
    QTest::addColumn<QStringList>("devices");

    const QStringList usual{"/dev/ttyS0", "/dev/ttyS1"};
    const QByteArray mapsCom1 = "Com1=/dev/ttyUSB0\n";
    QTest::newRow("a FIFO: refused at once")
        << "fifo" << QByteArray() << QStringList{": is not a regular file"} << usual;
    QTest::newRow("a link to /dev/zero: refused, nothing read")
        << "link" << QByteArray("/dev/zero") << QStringList{": is not a regular file"} << usual;
    QTest::newRow("a folder") << "folder" << QByteArray()
                              << QStringList{": is a folder, not a file"} << usual;
    QTest::newRow("a link that points nowhere") << "link" << QByteArray("/nonexistent/ports.conf")
                                                << QStringList{": cannot be read"} << usual;
    QTest::newRow("one byte over the limit: not read")
        << "file" << OfSize(PortMap::MaxFileSize + 1, mapsCom1)
        << QStringList{": is larger than 64 KiB, too large for a port map"} << usual;
    QTest::newRow("exactly the limit: read")
        << "file" << OfSize(PortMap::MaxFileSize, mapsCom1) << QStringList{}
        << QStringList{"/dev/ttyUSB0", "/dev/ttyS1"};
    QTest::newRow("a NUL in a line: that line is an error, the others count")
        << "file" << Bytes("Com2=/dev/ttyACM0\nCom1=/dev/ttyUSB0\0/dev/sda\n")
        << QStringList{" line 2: control character U+0000"}
        << QStringList{"/dev/ttyS0", "/dev/ttyACM0"};
}

// ports.conf is read only as a regular file of a bounded size, never waiting
// for it; anything else is reported, naming the file, and the usual devices
// stay in use.
void SerialTest::portsConfShapes() {
    QFETCH(QString, shape);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, errors);
    QFETCH(QStringList, devices);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("ports.conf");
    const QByteArray name = QFile::encodeName(path);
    if (shape == "fifo") {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (shape == "link") {
        QCOMPARE(::symlink(content.constData(), name.constData()), 0);
    } else if (shape == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("ports.conf"));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    }

    QElapsedTimer clock;
    clock.start();
    const FifoRescue rescue(path);
    const PortMap map = zivive::LoadPortMap(S(path));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

    QCOMPARE(map.File(), S(path));
    QCOMPARE(
        (QStringList{QString::fromStdString(map.Device(1)), QString::fromStdString(map.Device(2))}),
        devices);
    QCOMPARE(qsizetype(map.Errors().size()), errors.size());
    for (qsizetype i = 0; i < errors.size(); ++i) {
        const std::string& error = map.Errors()[std::size_t(i)];
        QVERIFY2(error.starts_with(S(path + errors[i])), error.c_str());
    }
}

void SerialTest::lineSettings() {
    Pty pty;
    QVERIFY(pty.IsValid());
    termios before{};
    QVERIFY(SettingsOf(pty.Path(), before));
    QVERIFY((before.c_lflag & ICANON) != 0); // a fresh terminal is not raw
    PortMap map;
    map.Map(4, S(pty.Path()));
    ComPort port(map);
    QVERIFY(!port.IsOpen()); // not opened at start
    port.Open(4);            // DTR and RTS cannot be set on a pseudo-terminal: no error
    QVERIFY(port.IsOpen());

    // What the line took, as the terminal itself tells it: the adapter holds
    // one descriptor of it, and settings belong to the terminal, not to the
    // descriptor.
    QCOMPARE(DescriptorsOn(pty.Path()), 1);
    termios line{};
    QVERIFY(SettingsOf(pty.Path(), line));
    QCOMPARE(::cfgetospeed(&line), speed_t(B9600));
    QCOMPARE(::cfgetispeed(&line), speed_t(B9600));
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(line.c_iflag & (IXON | IXOFF | IXANY), tcflag_t(0));
    // Raw: nothing is changed on the way, and a read never waits for a whole line.
    QCOMPARE(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(line.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), tcflag_t(0));
    QCOMPARE(line.c_oflag & OPOST, tcflag_t(0));
    QVERIFY((line.c_cflag & CREAD) != 0);

    // Closed, the line gets its own settings back and nothing of it stays open.
    port.Close();
    QCOMPARE(DescriptorsOn(pty.Path()), 0);
    termios after{};
    QVERIFY(SettingsOf(pty.Path(), after));
    QCOMPARE((QList<tcflag_t>{after.c_iflag, after.c_oflag, after.c_cflag, after.c_lflag}),
             (QList<tcflag_t>{before.c_iflag, before.c_oflag, before.c_cflag, before.c_lflag}));
}

void SerialTest::sendAndReceive() {
    Pty pty;
    QVERIFY(pty.IsValid());
    const std::unique_ptr<ComPort> opened = OpenOn(pty, 1);
    ComPort& port = *opened;

    const std::string command = "AT%UDL00=\"caf\xE9\x80\"\r"; // bytes of the code page as they are
    port.PutString(command);
    QByteArray sent;
    QTRY_VERIFY((sent += pty.Read()).size() >= qsizetype(command.size()));
    QCOMPARE(sent, QByteArray::fromStdString(command));

    QSignalSpy avail(&port, &ComPort::TriggerAvail);
    QByteArray received;
    connect(&port, &ComPort::TriggerAvail, this, [&](ComPort* CP, quint16 Count) {
        QCOMPARE(CP, &port);
        for (int i = 0; i < Count; ++i) {
            received += CP->GetChar();
        }
    });
    const QByteArray reply("\r\nOK\r\n\x00\xFF", 8);
    QVERIFY(pty.Write(reply));
    QTRY_COMPARE(received, reply);
    QVERIFY(avail.count() >= 1);
}

void SerialTest::transmitBufferLimit() {
    Pty pty;
    QVERIFY(pty.IsValid());
    const std::unique_ptr<ComPort> opened = OpenOn(pty, 1);
    ComPort& port = *opened;

    // A command longer than the buffer is refused whole, though nothing waits.
    const QString tooLong =
        MessageOf([&] { port.PutString(std::string(ComPort::OutSize + 1, 'x')); });
    QVERIFY2(tooLong.contains("too long for the line's buffer"), qPrintable(tooLong));
    QCOMPARE(port.BytesToWrite(), 0);

    // The far end reads nothing and no event loop runs: the line fills up,
    // and what it does not take waits.
    QByteArray expected;
    for (char fill = 'a'; port.BytesToWrite() == 0 && expected.size() < (1 << 20);
         fill = fill == 'z' ? 'a' : char(fill + 1)) {
        const std::string chunk(1000, fill);
        port.PutString(chunk);
        expected += QByteArray::fromStdString(chunk);
    }
    const qint64 waiting = port.BytesToWrite();
    QVERIFY2(waiting > 0 && waiting <= 1000, qPrintable(QString::number(waiting)));
    // A send that would leave more than the buffer waiting is refused whole...
    const QString refused = MessageOf(
        [&] { port.PutString(std::string(std::size_t(ComPort::OutSize - waiting + 1), '!')); });
    QVERIFY2(refused.contains("too long for the line's buffer"), qPrintable(refused));
    QCOMPARE(port.BytesToWrite(), waiting);
    // ...one that fills it exactly waits.
    const std::string exact(std::size_t(ComPort::OutSize - waiting), '=');
    port.PutString(exact);
    expected += QByteArray::fromStdString(exact);
    QCOMPARE(port.BytesToWrite(), ComPort::OutSize);

    // As the far end reads, all of it goes out, in order.
    QByteArray sent;
    QTRY_COMPARE((sent += pty.Read()).size(), expected.size());
    QCOMPARE(sent, expected);
    QCOMPARE(port.BytesToWrite(), 0);
}

void SerialTest::noCopyOfTheSecretLeftInTheAdapter_data() {
    QTest::addColumn<bool>("lineFull");
    QTest::addColumn<bool>("closedWhileWaiting");

    QTest::newRow("the line takes the command at once") << false << false;
    QTest::newRow("the command waits in the adapter, then goes") << true << false;
    QTest::newRow("the port closes while the command waits") << true << true;
}

// After an exchange through the adapter alone (the command with the password
// out, the device's echo of it and OK back) and the port closed, no copy of
// the command or of the password is left in the process. The test holds them
// only masked, and wipes its own buffers.
void SerialTest::noCopyOfTheSecretLeftInTheAdapter() {
    QFETCH(bool, lineFull);
    QFETCH(bool, closedWhileWaiting);
    const QString password = QStringLiteral("Kx9-adapter-held-secret-Vw2");
    const QByteArray command = memscan::MaskedCodePage("AT%UDL02=\"" + password + "\"\r");
    SecretPty device;
    QVERIFY(!device.Path().isEmpty());
    PortMap map;
    map.Map(1, S(device.Path()));
    // On the heap, as in the programs: the scan leaves out the test's stack.
    const auto opened = std::make_unique<ComPort>(map);
    ComPort& port = *opened;
    port.Open(1);
    char plain[256] = {};
    qsizetype received = 0;
    connect(&port, &ComPort::TriggerAvail, this, [&](ComPort* CP, quint16 Count) {
        for (int i = 0; i < Count && received < qsizetype(sizeof plain); ++i) {
            plain[received++] = CP->GetChar();
        }
    });
    // The far end reads nothing yet: the line fills up, and what follows waits.
    qsizetype filler = 0;
    for (; lineFull && port.BytesToWrite() == 0; filler += 1000) {
        port.PutString(std::string(1000, '.'));
    }

    for (qsizetype i = 0; i < command.size(); ++i) {
        plain[i] = char(command[i] ^ memscan::Mask);
    }
    port.PutString(std::string_view(plain, std::size_t(command.size())));
    ::explicit_bzero(plain, sizeof plain);
    QCOMPARE(port.BytesToWrite() > command.size(), lineFull);
    if (closedWhileWaiting) {
        port.Close();
    } else {
        QTRY_VERIFY(device.Skip(filler));
        QTRY_VERIFY(device.Hear(command.size()));
        QVERIFY(device.HeardIs(command));
        QVERIFY(device.EchoWith("\r\nOK\r\n"));
        QTRY_COMPARE(received, command.size() + 6);
        const bool echoed = std::equal(plain, plain + command.size(), command.cbegin(),
                                       [](char a, char b) { return char(a ^ memscan::Mask) == b; });
        ::explicit_bzero(plain, sizeof plain);
        QVERIFY(echoed);
        // Handed on, the bytes are gone from the adapter while the port is still open.
        QCOMPARE((QList<int>{memscan::CountMasked(command), CountInOwnMemory(password)}),
                 (QList<int>{0, 0}));
        port.Close();
    }

    QCOMPARE((QList<int>{memscan::CountMasked(command), CountInOwnMemory(password)}),
             (QList<int>{0, 0}));
}

void SerialTest::comNumber() {
    Pty first, second;
    QVERIFY(first.IsValid() && second.IsValid());
    PortMap map;
    map.Map(1, S(first.Path()));
    map.Map(2, S(second.Path()));
    ComPort port(map);

    QVERIFY(!port.IsOpen());
    port.Open(1);
    QVERIFY(port.IsOpen());
    port.PutString("one");
    QByteArray atFirst;
    QTRY_COMPARE(atFirst += first.Read(), "one");

    port.Open(2); // open: the first line closes, the new one opens
    QVERIFY(port.IsOpen());
    QCOMPARE(port.DeviceName(), second.Path());
    port.PutString("two");
    QByteArray atSecond;
    QTRY_COMPARE(atSecond += second.Read(), "two");
    QCOMPARE(first.Read(), "");

    port.Close();
    port.Close(); // already closed: nothing happens
    QVERIFY(!port.IsOpen());
}

void SerialTest::lostDevice() {
    Pty pty;
    QVERIFY(pty.IsValid());
    const std::unique_ptr<ComPort> opened = OpenOn(pty, 5);
    ComPort& port = *opened;
    QSignalSpy lost(&port, &ComPort::DeviceLost);
    QSocketNotifier* watch = nullptr;
    for (QSocketNotifier* notifier :
         port.findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly)) {
        watch = notifier->type() == QSocketNotifier::Read ? notifier : watch;
    }
    QVERIFY(watch != nullptr);
    QSignalSpy watched(watch, &QSocketNotifier::activated);

    // The far end goes: a send fails, and says so once the run's tick is over.
    pty.CloseMaster();
    port.PutString("x");
    QCOMPARE(lost.count(), 0);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(lost.count(), 1);
    const QString message = lost.at(0).at(0).toString();
    QVERIFY2(message.contains("Com5 (" + pty.Path().mid(5) + ")"), qPrintable(message));
    // The hang-up watch and a second failed send see the loss too; it is
    // still reported once.
    QTRY_VERIFY(watched.count() >= 1);
    port.PutString("y");
    QCoreApplication::sendPostedEvents();
    QCOMPARE(lost.count(), 1);
    QCOMPARE(port.BytesToWrite(), 0);
    port.Close();

    // The far end goes while nothing is sent: the watch alone sees the hang-up.
    Pty idle;
    QVERIFY(idle.IsValid());
    const std::unique_ptr<ComPort> waiting = OpenOn(idle, 6);
    QSignalSpy hungUp(waiting.get(), &ComPort::DeviceLost);
    idle.CloseMaster();
    QTRY_COMPARE(hungUp.count(), 1);
    QVERIFY2(hungUp.at(0).at(0).toString().startsWith(
                 QStringLiteral("Lost the connection to Com6 (%1): the line was hung up. ")
                     .arg(idle.Path().mid(5))),
             qPrintable(hungUp.at(0).at(0).toString()));
    QCoreApplication::processEvents(); // the watch, still awake, tells nothing more
    QCOMPARE(hungUp.count(), 1);
    QVERIFY(waiting->IsOpen()); // until the run closes it
}

QTEST_GUILESS_MAIN(SerialTest)
#include "serial_test.moc"
