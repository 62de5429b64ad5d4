// The serial adapters present, as open errors and a run's failure name them,
// and the port chooser's tooltips. The ports present are made up here; the
// system's own list is only checked for its shape.

#include "ComPort.h"
#include "PortMap.h"
#include "SerialPorts.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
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

// The ports a row may have present, by a short name.
PresentPort Port(const QString& name) {
    static const QMap<QString, PresentPort> ports{
        {"ttyS0", {"/dev/ttyS0", "", "", "", ""}},
        {"ttyS1", {"/dev/ttyS1", "", "", "", ""}},
        {"ftdi", {"/dev/ttyUSB0", FtdiById, "FT232R USB UART", "FTDI", "A1B2C3"}},
        {"modem",
         {"/dev/ttyACM0", "/dev/serial/by-id/usb-Nordvik_LM7_Modem_0042-if02", "LM7 Modem",
          "Nordvik", "0042"}},
        // A cheap adapter with no serial number: udev makes no by-id link.
        {"plain", {"/dev/ttyUSB1", "", "USB Serial", "", ""}},
        {"acm", {"/dev/ttyACM1", "", "", "", ""}},
        // What a device may claim to be; its by-id link then holds an escape too.
        {"hostile",
         {"/dev/ttyUSB2", "/dev/serial/by-id/usb-Evil\x1b[2J-if00",
          QString::fromUtf8("FT232R\n  Com2=/dev/evil\x1b[31m\u202e\u2028"), "Mk\a", ""}},
    };
    return ports.value(name);
}

QList<PresentPort> Ports(const QStringList& names) {
    QList<PresentPort> ports;
    for (const QString& name : names) {
        ports.append(Port(name));
    }
    return ports;
}

// The message's lines that start with `prefix` after two blanks, without them.
QStringList Indented(const QString& message, const QString& prefix) {
    QStringList found;
    for (const QString& line : message.split(u'\n')) {
        if (line.startsWith(QStringLiteral("  ") + prefix)) {
            found << line.mid(2);
        }
    }
    return found;
}

// The ports.conf lines a message offers.
QStringList Offered(const QString& message) {
    return Indented(message, QStringLiteral("Com"));
}

// The devices a message names, each at the start of its own line.
QStringList Named(const QString& message) {
    QStringList devices;
    for (const QString& line : Indented(message, QStringLiteral("/dev/"))) {
        devices << line.section(QRegularExpression(QStringLiteral("[:,]")), 0, 0);
    }
    return devices;
}

// What the system wrote that must not reach a message box or a terminal raw:
// control characters other than the message's own line breaks, invisible
// formatting, line separators.
bool HasRawControls(const QString& message) {
    for (const char32_t c : message.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if ((category == QChar::Other_Control && c != u'\n') || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph) {
            return true;
        }
    }
    return false;
}

FailureReason Failure(FailureReason::Kind what, int step) {
    return FailureReason{what, step, 2, {}};
}

} // namespace

class AdaptersTest : public QObject {
    Q_OBJECT

  private slots:
    void missingDeviceNamesTheAdapters_data();
    void missingDeviceNamesTheAdapters();
    void everyFailureToReachTheDeviceAdvises();
    void unansweredDefaultPortHint_data();
    void unansweredDefaultPortHint();
    void portHintFollowsItsEntry_data();
    void portHintFollowsItsEntry();
    void portToolTips_data();
    void portToolTips();
    void presentPortsOfTheSystem();
};

void AdaptersTest::missingDeviceNamesTheAdapters_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("portsConf"); // the file's text; "-": no configuration folder
    QTest::addColumn<bool>("byPath");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QStringList>("mustSay");
    QTest::addColumn<QStringList>("mustNotSay");

    const QStringList none;
    QTest::newRow("no adapter present: plug one in, and how to map it")
        << 2 << "" << false << none << none << none
        << QStringList{"Cannot open Com2: the device /dev/ttyS1 does not exist.\n"
                       "No serial adapter is present: plug yours in and press Update again to "
                       "be told the line that maps Com2 to it in " +
                       Conf + ", such as \"Com2=/dev/ttyUSB0\"."}
        << none;
    QTest::newRow("only the PC's own port, which Com1 opens: no adapter present")
        << 2 << "" << false << QStringList{"ttyS0"} << none << none
        << QStringList{"\nNo serial adapter is present: plug yours in", "\"Com2=/dev/ttyUSB0\""}
        << QStringList{"ttyS0"};
    QTest::newRow("a port of the PC's whose entry is mapped elsewhere: its line")
        << 2 << "Com1=/dev/ttyUSB0\n"
        << false << QStringList{"ttyS0", "ftdi"} << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"}
        << QStringList{"Com2=/dev/ttyS0"} << QStringList{"\n  /dev/ttyS0\n", ", which Com1 opens\n"}
        << none;
    QTest::newRow("one FTDI adapter: the line with its by-id link")
        << 2 << "" << false << QStringList{"ttyS0", "ftdi"} << QStringList{"/dev/ttyUSB0"}
        << QStringList{"Com2=" + FtdiById}
        << QStringList{"Cannot open Com2: the device /dev/ttyS1 does not exist.\n"
                       "Serial ports present:\n" +
                       FtdiForCom2}
        << none;
    QTest::newRow("two adapters: a line for each")
        << 5 << "" << false << QStringList{"modem", "ftdi"}
        << QStringList{"/dev/ttyACM0", "/dev/ttyUSB0"}
        << QStringList{"Com5=/dev/serial/by-id/usb-Nordvik_LM7_Modem_0042-if02", "Com5=" + FtdiById}
        << QStringList{"LM7 Modem (Nordvik)", "add one of these lines to " + Conf + ":"} << none;
    QTest::newRow("adapter without a by-id link: its device path")
        << 2 << "" << false << QStringList{"plain"} << QStringList{"/dev/ttyUSB1"}
        << QStringList{"Com2=/dev/ttyUSB1"} << QStringList{"/dev/ttyUSB1: USB Serial\n"}
        << QStringList{"by-id"};
    QTest::newRow("entry already mapped: its line is changed, not added")
        << 2 << "Com2=/dev/serial/by-id/usb-Nordvik_gone-if00\n"
        << false << QStringList{"ftdi"} << QStringList{"/dev/ttyUSB0"}
        << QStringList{"Com2=" + FtdiById}
        << QStringList{"the device /dev/serial/by-id/usb-Nordvik_gone-if00 does not exist",
                       "To use /dev/ttyUSB0 as Com2, change the Com2 line in " + Conf + " to:"}
        << QStringList{"add this line"};
    QTest::newRow("adapters other entries open: named with them, no line")
        << 2 << "Com3=" + FtdiById + "\ncom4 = /dev/ttyACM0\n"
        << false << QStringList{"ttyS0", "modem", "ftdi"}
        << QStringList{"/dev/ttyACM0", "/dev/ttyUSB0"} << none
        << QStringList{"-if02, which Com4 opens", "-port0, which Com3 opens",
                       "\nChoose the entry that opens yours."}
        << none;
    QTest::newRow("device given by path: the adapters, no ports.conf line")
        << 1 << "Com1=/dev/ttyUSB9" << true << QStringList{"ttyS0", "ftdi"}
        << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"} << none
        << QStringList{"Cannot open /dev/ttyUSB9: the device does not exist.\n"
                       "Serial ports present:\n",
                       "\nGive one of them instead, such as " + FtdiById + "."}
        << QStringList{"ports.conf", "Com1", "which", "Update"};
    QTest::newRow("device given by path, only the PC's own port: plug one in")
        << 1 << "Com1=/dev/ttyUSB9" << true << QStringList{"ttyS0"} << QStringList{"/dev/ttyS0"}
        << none << QStringList{"\nNo USB serial adapter is present: plug yours in."}
        << QStringList{"ports.conf", "Com1", "Give one", "Update"};
    QTest::newRow("no configuration folder: the adapters, no file to put a line in")
        << 2 << "-" << false << QStringList{"ftdi"} << QStringList{"/dev/ttyUSB0"} << none
        << QStringList{"by-id link " + FtdiById} << QStringList{"ports.conf", " in  ", " in ."};
    // A device's description is its maker's to choose: it must not draw a
    // line of its own, garble the box or turn the text around.
    QTest::newRow("control characters from the system are not shown raw")
        << 2 << "" << false << QStringList{"hostile"} << QStringList{"/dev/ttyUSB2"}
        << QStringList{"Com2=/dev/ttyUSB2"} << QStringList{"FT232R? Com2=/dev/evil?[31m??"}
        << QStringList{"Com2=/dev/serial/by-id/"};
}

void AdaptersTest::missingDeviceNamesTheAdapters() {
    QFETCH(int, number);
    QFETCH(QString, portsConf);
    QFETCH(bool, byPath);
    QFETCH(QStringList, present);
    QFETCH(QStringList, named);
    QFETCH(QStringList, offered);
    QFETCH(QStringList, mustSay);
    QFETCH(QStringList, mustNotSay);

    const bool folder = portsConf != "-";
    const PortMap map = PortMap::Parse(folder ? portsConf : QString(), folder ? Conf : QString());
    QVERIFY(map.Errors().isEmpty());
    zivive::PortWording wording;
    if (byPath) {
        wording = {.ByPath = true, .TryAgain = "run the command again"};
    }
    const QString message = zivive::OpenFailureMessage(
        number, map.Device(number), QSerialPort::DeviceNotFoundError, "", true,
        folder ? Conf : QString(), wording, {}, Ports(present), map);

    QCOMPARE(Named(message), named);
    QCOMPARE(Offered(message), offered);
    for (const QString& words : mustSay) {
        QVERIFY2(message.contains(words), qPrintable(message + "\nlacks: " + words));
    }
    for (const QString& words : mustNotSay) {
        QVERIFY2(!message.contains(words), qPrintable(message + "\nshould not say: " + words));
    }
    QVERIFY2(!HasRawControls(message), qPrintable(message));
}

// Whatever kept the entry from its device, the same ports are named and the
// same line offered; a busy or forbidden port is the right one, and names none.
void AdaptersTest::everyFailureToReachTheDeviceAdvises() {
    const PortMap map = PortMap::Parse(u"", Conf);
    const QList<PresentPort> present = Ports({"ftdi"});
    const QString line = "\n  Com2=" + FtdiById;
    const QString port = map.Device(2);
    for (const auto error : {QSerialPort::DeviceNotFoundError, QSerialPort::ResourceError,
                             QSerialPort::PermissionError, QSerialPort::UnknownError}) {
        for (const bool accessible : {true, false}) {
            const QString message = zivive::OpenFailureMessage(
                2, port, error, "Input/output error", accessible, Conf, {}, {}, present, map);
            const bool advises =
                error == QSerialPort::DeviceNotFoundError || error == QSerialPort::ResourceError;
            QVERIFY2(message.contains(line) == advises, qPrintable(message));
            QVERIFY2(message.contains("/dev/ttyUSB0:") == advises, qPrintable(message));
        }
    }
    for (const bool ownTerminal : {false, true}) {
        const QString message =
            zivive::NotSerialMessage(2, "/dev/null", ownTerminal, Conf, {}, present, map);
        QVERIFY2(message.startsWith("Cannot open Com2: /dev/null is ") && message.contains(line),
                 qPrintable(message));
    }
}

void AdaptersTest::unansweredDefaultPortHint_data() {
    QTest::addColumn<int>("what"); // FailureReason::Kind
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("portsConf");
    QTest::addColumn<bool>("byPath");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<bool>("hint");
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<QStringList>("offered");

    const int noAnswer = int(FailureReason::Kind::NoAnswer);
    const QStringList none;
    const QStringList pcAndFtdi{"ttyS0", "ttyS1", "ftdi"};
    QTest::newRow("unmapped Com1 unanswered, FTDI present: its line; the PC's ports left out")
        << noAnswer << 1 << "" << false << pcAndFtdi << true << QStringList{"/dev/ttyUSB0"}
        << QStringList{"Com1=" + FtdiById};
    QTest::newRow("only text that is no answer at step 1: the same hint")
        << int(FailureReason::Kind::OtherText) << 1 << "" << false << pcAndFtdi << true
        << QStringList{"/dev/ttyUSB0"} << QStringList{"Com1=" + FtdiById};
    QTest::newRow("a ttyACM modem without by-id link is an adapter too")
        << noAnswer << 1 << "" << false << QStringList{"ttyS0", "acm"} << true
        << QStringList{"/dev/ttyACM1"} << QStringList{"Com1=/dev/ttyACM1"};
    QTest::newRow("adapter another entry opens: named with it, no line")
        << noAnswer << 1 << "Com3=/dev/ttyUSB0\n"
        << false << pcAndFtdi << true << QStringList{"/dev/ttyUSB0"} << none;
    QTest::newRow("entry mapped in ports.conf, even to its default: the user's choice")
        << noAnswer << 1 << "Com1=/dev/ttyS0\n"
        << false << pcAndFtdi << false << none << none;
    QTest::newRow("device given by path: the user's choice")
        << noAnswer << 1 << "" << true << pcAndFtdi << false << none << none;
    QTest::newRow("only the PC's own ports present: no adapter to point at")
        << noAnswer << 1 << "" << false << QStringList{"ttyS0", "ttyS1"} << false << none << none;
    QTest::newRow("refused at step 1: a device answered")
        << int(FailureReason::Kind::Refused) << 1 << "" << false << pcAndFtdi << false << none
        << none;
    QTest::newRow("no answer at step 2: step 1 was answered")
        << noAnswer << 2 << "" << false << pcAndFtdi << false << none << none;
    QTest::newRow("device lost at step 1: it was there")
        << int(FailureReason::Kind::DeviceGone) << 1 << "" << false << pcAndFtdi << false << none
        << none;
}

void AdaptersTest::unansweredDefaultPortHint() {
    QFETCH(int, what);
    QFETCH(int, step);
    QFETCH(QString, portsConf);
    QFETCH(bool, byPath);
    QFETCH(QStringList, present);
    QFETCH(bool, hint);
    QFETCH(QStringList, named);
    QFETCH(QStringList, offered);

    const PortMap map = PortMap::Parse(portsConf, Conf);
    const QString text = zivive::AdapterHint(Failure(FailureReason::Kind(what), step), 1, map,
                                             Ports(present), {.ByPath = byPath});
    QCOMPARE(!text.isEmpty(), hint);
    QCOMPARE(Named(text), named);
    QCOMPARE(Offered(text), offered);
    if (hint) {
        QVERIFY2(text.startsWith("Com1 is not mapped in ports.conf, so it opens /dev/ttyS0, a "
                                 "serial port of the PC itself; a device on a USB adapter is not "
                                 "reached that way.\nUSB serial adapters present:\n"),
                 qPrintable(text));
        QVERIFY2(offered.isEmpty() ? text.contains("which Com3 opens")
                                   : text.contains("add this line to " + Conf + ":"),
                 qPrintable(text));
    }
}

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

    zivive::ComPort port(PortMap::Parse(portsConf, Conf));
    port.SetPresentPorts([present] { return Ports(present); });
    if (byPath) {
        port.SetWording({.ByPath = true, .TryAgain = "run the command again"});
    }
    QCOMPARE(port.AdapterHint(2, Failure(FailureReason::Kind::NoAnswer, 1)), hint);
}

void AdaptersTest::portToolTips_data() {
    QTest::addColumn<QString>("device"); // "{dir}/...": in a folder of the test's; empty: default
    QTest::addColumn<QString>("tip");

    QTest::newRow("mapped, present") << "{dir}/ttyUSB0"
                                     << "{dir}/ttyUSB0";
    QTest::newRow("mapped, missing") << "/dev/zivive-no-such-device"
                                     << "/dev/zivive-no-such-device (not present)";
    QTest::newRow("mapped to a by-id link whose adapter was pulled out")
        << "{dir}/usb-FTDI-if00-port0"
        << "{dir}/usb-FTDI-if00-port0 (not present)";
    QTest::newRow("default device, missing") << ""
                                             << "{default} (not present)";
}

void AdaptersTest::portToolTips() {
    QFETCH(QString, device);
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
        while (number > 0 && QFileInfo::exists(zivive::DefaultDevice(number))) {
            --number;
        }
        if (number == 0) {
            QSKIP("every entry's default device exists here");
        }
    } else {
        map.Map(number, QString(device).replace("{dir}", dir.path()));
    }
    QCOMPARE(zivive::PortToolTip(map, number),
             tip.replace("{dir}", dir.path()).replace("{default}", zivive::DefaultDevice(number)));
}

// The system's list has the shape the messages and `zivive-cli ports` expect.
void AdaptersTest::presentPortsOfTheSystem() {
    const QList<PresentPort> ports = zivive::PresentPorts();
    for (qsizetype i = 0; i < ports.size(); ++i) {
        QVERIFY2(ports[i].Device.startsWith("/dev/"), qPrintable(ports[i].Device));
        QVERIFY2(ports[i].ById.isEmpty() || ports[i].ById.startsWith("/dev/serial/by-id/"),
                 qPrintable(ports[i].ById));
        QVERIFY(i == 0 || ports[i - 1].Device < ports[i].Device);
    }
}

QTEST_GUILESS_MAIN(AdaptersTest)
#include "adapters_test.moc"
