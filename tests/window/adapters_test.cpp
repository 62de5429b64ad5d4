// The serial adapter's hint with its own entry, map and list of ports, and
// the port chooser's tooltips. The ports present are made up here; the
// system's own list is only checked for its shape. The words themselves are
// the core's, tested in tests/core/port_words_test.cpp.

#include "ComPort.h"
#include "PortMap.h"
#include "PortWords.h"
#include "SerialPorts.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using zivive::FailureReason;
using zivive::PortMap;
using zivive::PresentPort;

namespace {

const QString Conf = QStringLiteral("/home/me/.config/zivive-programmer/ports.conf");
const QString FtdiById =
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
// What a message says of the FTDI adapter below, and how Com2 is mapped to it.
const QString FtdiForCom2 = "  /dev/ttyUSB0: FT232R USB UART (FTDI), by-id link " + FtdiById +
                            "\nTo use /dev/ttyUSB0 as Com2, add this line to " + Conf +
                            ":\n  Com2=" + FtdiById +
                            "\nA by-id link keeps its name when the adapter is plugged in "
                            "again; a ttyUSB or ttyACM number may change.";

std::string S(const QString& text) {
    return text.toStdString();
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The ports a row may have present, by a short name.
PresentPort Port(const QString& name) {
    static const QMap<QString, PresentPort> ports{
        {"ttyS0", {"/dev/ttyS0", "", "", "", "", {}, false, {}, {}}},
        {"ttyS1", {"/dev/ttyS1", "", "", "", "", {}, false, {}, {}}},
        {"ftdi",
         {"/dev/ttyUSB0", S(FtdiById), "FT232R USB UART", "FTDI", "A1B2C3", {}, false, {}, {}}},
    };
    return ports.value(name);
}

std::vector<PresentPort> Ports(const QStringList& names) {
    std::vector<PresentPort> ports;
    for (const QString& name : names) {
        ports.push_back(Port(name));
    }
    return ports;
}

FailureReason Failure(FailureReason::Kind what, int step) {
    return FailureReason{what, step, 2, {}};
}

} // namespace

class AdaptersTest : public QObject {
    Q_OBJECT

  private slots:
    void portHintFollowsItsEntry_data();
    void portHintFollowsItsEntry();
    void portHintLooksAtThePortsOnlyWhereItMayApply_data();
    void portHintLooksAtThePortsOnlyWhereItMayApply();
    void portToolTips_data();
    void portToolTips();
    void presentPortsOfTheSystem();
};

void AdaptersTest::portHintFollowsItsEntry_data() {
    QTest::addColumn<QString>("portsConf");
    QTest::addColumn<bool>("byPath");
    QTest::addColumn<QStringList>("present"); // the list the adapter is given
    QTest::addColumn<QString>("hint");

    const QStringList pcAndFtdi{"ttyS0", "ttyS1", "ftdi"};
    QTest::newRow("Com2 not mapped, a USB adapter present: the adapter, and the line for Com2")
        << "Com1=/dev/ttyS1\n"
        << false << pcAndFtdi
        << "Com2 is not mapped in ports.conf, so it opens /dev/ttyS1, a serial port of the PC "
           "itself; a device on a USB adapter is not reached that way.\n"
           "USB serial adapters present:\n" +
               FtdiForCom2;
    QTest::newRow("Com2 mapped in ports.conf: the user's choice") << "Com2=/dev/ttyS1\n"
                                                                  << false << pcAndFtdi << "";
    QTest::newRow("device given by path: the user's choice") << "" << true << pcAndFtdi << "";
    QTest::newRow("only the PC's own ports in the adapter's list: none")
        << "Com1=/dev/ttyS1\n"
        << false << QStringList{"ttyS0", "ttyS1"} << "";
}

// Com2's adapter asks with its own entry, map, wording and list of ports.
void AdaptersTest::portHintFollowsItsEntry() {
    QFETCH(QString, portsConf);
    QFETCH(bool, byPath);
    QFETCH(QStringList, present);
    QFETCH(QString, hint);

    zivive::ComPort port(PortMap::Parse(S(portsConf), S(Conf)));
    port.SetPresentPorts([present] { return Ports(present); });
    if (byPath) {
        port.SetWording({.ByPath = true, .TryAgain = "run the command again"});
    }
    QCOMPARE(port.AdapterHint(2, Failure(FailureReason::Kind::NoAnswer, 1)), hint);
}

void AdaptersTest::portHintLooksAtThePortsOnlyWhereItMayApply_data() {
    QTest::addColumn<QString>("portsConf");
    QTest::addColumn<bool>("byPath");
    QTest::addColumn<int>("what"); // FailureReason::Kind
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("looks"); // how often the ports present are looked at

    using Kind = FailureReason::Kind;
    QTest::newRow("silent at the first step, Com2 not mapped")
        << "" << false << int(Kind::NoAnswer) << 1 << 1;
    QTest::newRow("no answer but text at the first step")
        << "" << false << int(Kind::OtherText) << 1 << 1;
    QTest::newRow("refused at the first step") << "" << false << int(Kind::Refused) << 1 << 0;
    QTest::newRow("silent at the second step") << "" << false << int(Kind::NoAnswer) << 2 << 0;
    QTest::newRow("Com2 mapped in ports.conf") << "Com2=/dev/ttyS1\n"
                                               << false << int(Kind::NoAnswer) << 1 << 0;
    QTest::newRow("device given by path") << "" << true << int(Kind::NoAnswer) << 1 << 0;
}

// The window asks for the hint at every tick while a failure shows: the
// ports present (a walk of every tty through udev) are looked at only where
// the hint may apply.
void AdaptersTest::portHintLooksAtThePortsOnlyWhereItMayApply() {
    QFETCH(QString, portsConf);
    QFETCH(bool, byPath);
    QFETCH(int, what);
    QFETCH(int, step);
    QFETCH(int, looks);

    zivive::ComPort port(PortMap::Parse(S(portsConf), S(Conf)));
    int looked = 0;
    port.SetPresentPorts([&looked] {
        ++looked;
        return Ports({"ttyS0", "ftdi"});
    });
    if (byPath) {
        port.SetWording({.ByPath = true, .TryAgain = "run the command again"});
    }
    const QString hint = port.AdapterHint(2, Failure(FailureReason::Kind(what), step));
    QCOMPARE(looked, looks);
    QCOMPARE(hint.isEmpty(), looks == 0);
}

void AdaptersTest::portToolTips_data() {
    QTest::addColumn<QString>("device"); // "{dir}/...": in a folder of the test's; empty: default
    QTest::addColumn<QStringList>("listed"); // the ports the system lists
    QTest::addColumn<QString>("tip");

    QTest::newRow("mapped, present") << "{dir}/ttyUSB0" << QStringList{} << "Opens {dir}/ttyUSB0";
    QTest::newRow("mapped, missing") << "/dev/zivive-no-such-device" << QStringList{"ftdi"}
                                     << "Opens /dev/zivive-no-such-device (no device there now)";
    QTest::newRow("mapped to a by-id link whose adapter was pulled out")
        << "{dir}/usb-FTDI-if00-port0" << QStringList{}
        << "Opens {dir}/usb-FTDI-if00-port0 (no device there now)";
    QTest::newRow("mapped to the by-id link of an adapter the system lists")
        << FtdiById << QStringList{"ttyS0", "ftdi"}
        << "Opens " + FtdiById + ": FT232R USB UART (FTDI)";
    QTest::newRow("mapped to the device of an adapter the system lists")
        << "/dev/ttyUSB0" << QStringList{"ftdi"} << "Opens /dev/ttyUSB0: FT232R USB UART (FTDI)";
    QTest::newRow("default device, missing")
        << "" << QStringList{} << "Opens {default} (no device there now)";
}

void AdaptersTest::portToolTips() {
    constexpr auto Posix = zivive::DeviceNaming::Posix;
    QFETCH(QString, device);
    QFETCH(QStringList, listed);
    QFETCH(QString, tip);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile present(dir.filePath("ttyUSB0"));
    QVERIFY(present.open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(dir.filePath("ttyUSB7"), dir.filePath("usb-FTDI-if00-port0")));

    int number = 16;
    PortMap map;
    if (device.isEmpty()) {
        // An entry whose usual device this PC lacks.
        while (number > 0 && QFileInfo::exists(Q(zivive::DefaultDevice(number, Posix)))) {
            --number;
        }
        if (number == 0) {
            QSKIP("every entry's default device exists here");
        }
    } else {
        map.Map(number, S(QString(device).replace("{dir}", dir.path())));
    }
    QCOMPARE(zivive::PortToolTip(map, number, Ports(listed)),
             tip.replace("{dir}", dir.path())
                 .replace("{default}", Q(zivive::DefaultDevice(number, Posix))));
}

// The system's list has the shape the messages and `zivive-cli ports` expect.
void AdaptersTest::presentPortsOfTheSystem() {
    const std::vector<PresentPort> ports = zivive::PresentPorts();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        QVERIFY2(ports[i].Device.starts_with("/dev/"), ports[i].Device.c_str());
        QVERIFY2(ports[i].ById.empty() || ports[i].ById.starts_with("/dev/serial/by-id/"),
                 ports[i].ById.c_str());
        QVERIFY(i == 0 || ports[i - 1].Device < ports[i].Device);
    }
}

QTEST_GUILESS_MAIN(AdaptersTest)
#include "adapters_test.moc"
