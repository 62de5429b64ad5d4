// The serial adapter on pseudo-terminals, and the port map of ports.conf.

#include "ComPort.h"
#include "PortMap.h"
#include "Pty.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <termios.h>

#include <algorithm>
#include <memory>

using zivive::ComPort;
using zivive::PortMap;

namespace {

QString MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

QSerialPort* LineOf(ComPort& port) {
    return port.findChild<QSerialPort*>();
}

// A port whose entry `number` is mapped to the pseudo-terminal, chosen and open.
std::unique_ptr<ComPort> OpenOn(const Pty& pty, int number) {
    PortMap map;
    map.Map(number, pty.Path());
    auto port = std::make_unique<ComPort>(map);
    port->SetComNumber(static_cast<std::uint16_t>(number));
    port->SetOpen(true);
    return port;
}

} // namespace

class SerialTest : public QObject {
    Q_OBJECT

  private slots:
    void portsConf_data();
    void portsConf();
    void portsConfIsReadFromTheConfigFolder();
    void openFailureMessages_data();
    void openFailureMessages();
    void openFailureMessagesForAPortGivenByPath();
    void openFailuresOfRealDevices();
    void lineSettings();
    void sendAndReceive();
    void transmitBufferLimit();
    void comNumber();
    void lostDevice();
};

void SerialTest::portsConf_data() {
    QTest::addColumn<QString>("text");
    // Expected device of Com1, Com3 and Com16, after the file.
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QList<int>>("badLines");

    QTest::newRow("empty file: the usual devices")
        << QString() << QStringList{"/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS15"} << QList<int>{};
    QTest::newRow("comments and blank lines only")
        << "# my adapters\n\n   # indented comment\n\t\n"
        << QStringList{"/dev/ttyS0", "/dev/ttyS2", "/dev/ttyS15"} << QList<int>{};
    QTest::newRow("blanks around, CRLF line ends, any case of Com")
        << " Com3 = /dev/ttyUSB0 \r\n"
           "COM16=/dev/ttyACM1\r\n"
           "com1=/dev/serial/by-id/usb-FT232R-port0\r\n"
        << QStringList{"/dev/serial/by-id/usb-FT232R-port0", "/dev/ttyUSB0", "/dev/ttyACM1"}
        << QList<int>{};
    QTest::newRow("malformed lines are reported, the rest still count")
        << "Com1=/dev/a\n"    // 1
           "nonsense\n"       // 2: no '='
           "Com17=/dev/b\n"   // 3: no such entry
           "Com3=\n"          // 4: no device
           "Com1=/dev/c\n"    // 5: mapped twice
           "Com0=/dev/d\n"    // 6: no such entry
           "Port3=/dev/e\n"   // 7: not a port entry
           "# Com16=/dev/f\n" // 8: a comment
           "Com16=/dev/g\n"   // 9
           "=/dev/h\n"        // 10: no entry
        << QStringList{"/dev/a", "/dev/ttyS2", "/dev/g"} << QList<int>{2, 3, 4, 5, 6, 7, 10};
}

void SerialTest::portsConf() {
    QFETCH(QString, text);
    QFETCH(QStringList, devices);
    QFETCH(QList<int>, badLines);

    const PortMap map = PortMap::Parse(text, QStringLiteral("/home/me/ports.conf"));
    QCOMPARE((QStringList{map.Device(1), map.Device(3), map.Device(16)}), devices);
    QList<int> reported;
    for (const QString& error : map.Errors()) {
        QVERIFY2(error.startsWith("/home/me/ports.conf line "), qPrintable(error));
        reported << error.section(' ', 2, 2).chopped(1).toInt();
    }
    QCOMPARE(reported, badLines);
}

void SerialTest::portsConfIsReadFromTheConfigFolder() {
    QTemporaryDir config;
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QString path = config.filePath("zivive-programmer/ports.conf");
    QCOMPARE(zivive::PortsConfPath(), path);

    // No file: nothing mapped and nothing to report.
    QVERIFY(PortMap::Load(path).Errors().isEmpty());

    QVERIFY(QDir(config.path()).mkpath("zivive-programmer"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Com2=/dev/ttyUSB0\nCom2 /dev/ttyUSB1\n");
    file.close();
    const PortMap map = PortMap::Load(path);
    QCOMPARE(map.Device(2), "/dev/ttyUSB0");
    QCOMPARE(map.File(), path);
    QCOMPARE(map.Errors().size(), 1);
    QVERIFY2(map.Errors()[0].startsWith(path + " line 2: "), qPrintable(map.Errors()[0]));
}

void SerialTest::openFailureMessages_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("accessible");
    QTest::addColumn<QStringList>("mustSay");

    const QString conf = "/home/me/.config/zivive-programmer/ports.conf";
    QTest::newRow("device does not exist: points to ports.conf")
        << int(QSerialPort::DeviceNotFoundError) << true
        << QStringList{"Com3", "/dev/ttyUSB7", "does not exist", conf, "Com3="};
    QTest::newRow("no permission: the dialout group")
        << int(QSerialPort::PermissionError) << false
        << QStringList{"Com3", "/dev/ttyUSB7", "permission denied", "dialout"};
    QTest::newRow("held by another program: busy")
        << int(QSerialPort::PermissionError) << true
        << QStringList{"Com3", "/dev/ttyUSB7", "busy", "modem manager"};
    QTest::newRow("no port behind the device: the system's text and ports.conf")
        << int(QSerialPort::ResourceError) << true
        << QStringList{"Com3", "/dev/ttyUSB7", "System says no", conf};
    QTest::newRow("anything else: the system's own text")
        << int(QSerialPort::UnknownError) << true
        << QStringList{"Com3", "/dev/ttyUSB7", "System says no"};
}

void SerialTest::openFailureMessages() {
    QFETCH(int, error);
    QFETCH(bool, accessible);
    QFETCH(QStringList, mustSay);

    const QString message = zivive::OpenFailureMessage(
        3, "/dev/ttyUSB7", QSerialPort::SerialPortError(error), "System says no", accessible,
        "/home/me/.config/zivive-programmer/ports.conf");
    for (const QString& words : mustSay) {
        QVERIFY2(message.contains(words), qPrintable(message + "\nlacks: " + words));
    }
    QCOMPARE(message.contains("dialout"), !accessible);

    // Without a configuration folder there is no file to name.
    const QString noFolder = zivive::OpenFailureMessage(
        3, "/dev/ttyUSB7", QSerialPort::SerialPortError(error), "System says no", accessible, "");
    QVERIFY2(!noFolder.contains("map Com3") && !noFolder.contains(" in  "), qPrintable(noFolder));
    QVERIFY2(noFolder.contains("/dev/ttyUSB7"), qPrintable(noFolder));
}

// A console user who named the device: the device alone, no entry to map,
// and the console's way of trying again.
void SerialTest::openFailureMessagesForAPortGivenByPath() {
    const zivive::PortWording wording{.ByPath = true, .TryAgain = "run the command again"};
    for (const auto error : {QSerialPort::DeviceNotFoundError, QSerialPort::PermissionError,
                             QSerialPort::ResourceError, QSerialPort::UnknownError}) {
        for (const bool accessible : {true, false}) {
            const QString message = zivive::OpenFailureMessage(
                3, "/dev/ttyUSB7", error, "System says no", accessible,
                "/home/me/.config/zivive-programmer/ports.conf", wording);
            QVERIFY2(message.startsWith("Cannot open /dev/ttyUSB7: "), qPrintable(message));
            QVERIFY2(!message.contains("Com3") && !message.contains("ports.conf") &&
                         !message.contains("Update"),
                     qPrintable(message));
        }
    }
    QVERIFY(zivive::OpenFailureMessage(3, "/dev/ttyUSB7", QSerialPort::PermissionError, "", true,
                                       "", wording)
                .endsWith("close that program and run the command again."));
}

void SerialTest::openFailuresOfRealDevices() {
    Pty pty;
    QVERIFY(pty.IsValid());
    PortMap map = PortMap::Parse(u"", "/cfg/ports.conf");
    map.Map(1, "/dev/zivive-no-such-device");
    map.Map(2, pty.Path());

    ComPort missing(map);
    missing.SetComNumber(1);
    const QString gone = MessageOf([&] { missing.SetOpen(true); });
    QVERIFY2(gone.contains("does not exist") && gone.contains("/cfg/ports.conf"), qPrintable(gone));
    QVERIFY(!missing.IsOpen());

    ComPort first(map);
    first.SetComNumber(2);
    first.SetOpen(true);
    QVERIFY(first.IsOpen());
    ComPort second(map);
    second.SetComNumber(2);
    const QString busy = MessageOf([&] { second.SetOpen(true); });
    QVERIFY2(busy.contains("busy") && busy.contains(pty.Path()), qPrintable(busy));
    QVERIFY(!second.IsOpen());
    QVERIFY(first.IsOpen());

    // Once the first lets go, the second gets the line.
    first.SetOpen(false);
    second.SetOpen(true);
    QVERIFY(second.IsOpen());
}

void SerialTest::lineSettings() {
    Pty pty;
    QVERIFY(pty.IsValid());
    PortMap map;
    map.Map(4, pty.Path());
    ComPort port(map);
    QVERIFY(!port.IsOpen()); // not opened at start
    port.SetComNumber(4);
    QVERIFY(!port.IsOpen());
    port.SetOpen(true); // DTR and RTS cannot be set on a pseudo-terminal: no error
    QVERIFY(port.IsOpen());

    // What the adapter asked of the line. A pseudo-terminal keeps 8N1 whatever
    // it is told, so only the port object shows a wrong word size or parity.
    const QSerialPort* serial = LineOf(port);
    QCOMPARE(serial->baudRate(), 9600);
    QCOMPARE(serial->dataBits(), QSerialPort::Data8);
    QCOMPARE(serial->parity(), QSerialPort::NoParity);
    QCOMPARE(serial->stopBits(), QSerialPort::OneStop);
    QCOMPARE(serial->flowControl(), QSerialPort::NoFlowControl);

    // What the line took of it.
    termios line{};
    QCOMPARE(::tcgetattr(int(serial->handle()), &line), 0);
    QCOMPARE(::cfgetospeed(&line), speed_t(B9600));
    QCOMPARE(::cfgetispeed(&line), speed_t(B9600));
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(line.c_iflag & (IXON | IXOFF | IXANY), tcflag_t(0));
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
    QSerialPort* line = LineOf(port);

    // No event loop runs between the sends, so nothing leaves the buffer.
    port.PutString(std::string(4000, 'a'));
    QCOMPARE(line->bytesToWrite(), 4000);
    const QString refused = MessageOf([&] { port.PutString(std::string(97, 'b')); });
    QVERIFY2(refused.contains("too long for the line's buffer"), qPrintable(refused));
    QCOMPARE(line->bytesToWrite(), 4000); // nothing of it queued
    port.PutString(std::string(96, 'c'));
    QCOMPARE(line->bytesToWrite(), ComPort::OutSize);

    QByteArray sent;
    QTRY_COMPARE((sent += pty.Read()).size(), 4096);
    QCOMPARE(sent, QByteArray(4000, 'a') + QByteArray(96, 'c'));
}

void SerialTest::comNumber() {
    Pty first, second;
    QVERIFY(first.IsValid() && second.IsValid());
    PortMap map;
    map.Map(1, first.Path());
    map.Map(2, second.Path());
    ComPort port(map);

    port.SetComNumber(1);
    QVERIFY(!port.IsOpen()); // choosing a port does not open it
    port.SetOpen(true);
    port.SetOpen(true); // already open: nothing happens
    port.SetComNumber(1);
    QVERIFY(port.IsOpen());
    port.PutString("one");
    QByteArray atFirst;
    QTRY_COMPARE(atFirst += first.Read(), "one");

    port.SetComNumber(2); // open: moves to the new port
    QVERIFY(port.IsOpen());
    QCOMPARE(port.DeviceName(), second.Path());
    port.PutString("two");
    QByteArray atSecond;
    QTRY_COMPARE(atSecond += second.Read(), "two");
    QCOMPARE(first.Read(), "");

    port.SetOpen(false);
    port.SetOpen(false); // already closed: nothing happens
    QVERIFY(!port.IsOpen());
    port.SetComNumber(1); // closed: stays closed
    QVERIFY(!port.IsOpen());
}

void SerialTest::lostDevice() {
    Pty pty;
    QVERIFY(pty.IsValid());
    const std::unique_ptr<ComPort> opened = OpenOn(pty, 5);
    ComPort& port = *opened;
    QSignalSpy lost(&port, &ComPort::DeviceLost);

    pty.CloseMaster();
    QTRY_COMPARE(lost.count(), 1);
    const QString message = lost.at(0).at(0).toString();
    QVERIFY2(message.contains("Com5") && message.contains(pty.Path()), qPrintable(message));
    // A send on the dead line fails, and QSerialPort tells so again and again
    // as a resource error: the adapter's second sign of the loss. Two of them
    // had their chance to report it; it is still reported once.
    QSignalSpy failed(LineOf(port), &QSerialPort::errorOccurred);
    const auto resourceErrors = [&failed] {
        return std::count_if(failed.cbegin(), failed.cend(), [](const QList<QVariant>& args) {
            return args.at(0).value<QSerialPort::SerialPortError>() == QSerialPort::ResourceError;
        });
    };
    port.PutString("x");
    QTRY_VERIFY(resourceErrors() >= 2);
    QCOMPARE(lost.count(), 1);
    port.SetOpen(false);
}

QTEST_GUILESS_MAIN(SerialTest)
#include "serial_test.moc"
