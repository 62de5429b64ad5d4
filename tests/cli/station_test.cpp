// zivive-cli program --port any --repeat (the station) and --port ComN
// --repeat following a USB socket, as a whole, against zivive-sim units on
// ptys. Ptys are not in udev: the ports "present" come from a file the test
// build of the program reads (ZIVIVE_TEST_PORTS_FILE), which the test
// rewrites as units come and go.

#include "CliProcess.h"
#include "Simulator.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>

namespace {

const QByteArray Secret = "Pa55-Secret-0xC0FFEE";
// What a unit gets from its run, probes aside.
const QByteArray Programmed = "AT%UDL00=\"internet\"\rAT%UDL01=\"web\"\rAT%UDL02=\"Pa55-Secret-"
                              "0xC0FFEE\"\r";
const QByteArray Socket = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";

// The commands a unit got other than the probes, as sent.
QByteArray WithoutProbes(QByteArray capture) {
    QByteArray out;
    for (const QByteArray& command : capture.split('\r')) {
        if (!command.isEmpty() && command != "AT") {
            out += command + '\r';
        }
    }
    return out;
}

QByteArrayList Lines(const QByteArray& text) {
    QByteArrayList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// A bench of unit places (pty links), the ports file the program reads, and
// the program's configuration.
struct Place {
    QTemporaryDir Dir;
    ConfigHome Config;
    QString Password = Config.PrivateFile(QStringLiteral("password"), Secret);
    QString PortsFile = Dir.filePath(QStringLiteral("ports"));

    QString Unit(int n) const { return Dir.filePath(QStringLiteral("u%1").arg(n)); }
    // The ports present: one line each ("DEVICE\tusb\tSOCKET\tSERIAL").
    bool Present(const QByteArrayList& lines) const {
        // Written beside and renamed: the program never reads half a file.
        const QString part = PortsFile + QStringLiteral(".part");
        QFile file(part);
        if (!file.open(QIODevice::WriteOnly) || file.write(lines.join()) < 0) {
            return false;
        }
        file.close();
        return std::rename(QFile::encodeName(part).constData(),
                           QFile::encodeName(PortsFile).constData()) == 0;
    }
    QByteArray UsbLine(int n, const QByteArray& socket = {}) const {
        return Unit(n).toUtf8() + "\tusb\t" + socket + "\tSN" + QByteArray::number(n) + "\n";
    }
    // `count` units, a simulated device on each of Unit(1) to Unit(count).
    std::vector<std::unique_ptr<Simulator>> Units(int count) const {
        std::vector<std::unique_ptr<Simulator>> sims;
        for (int n = 1; n <= count; ++n) {
            sims.push_back(std::make_unique<Simulator>(QStringList{"--link", Unit(n)}));
        }
        return sims;
    }
    // Unit(1) to Unit(count) present, each on a USB adapter of its own (UsbLine).
    bool PresentUnits(int count) const {
        QByteArrayList lines;
        for (int n = 1; n <= count; ++n) {
            lines << UsbLine(n);
        }
        return Present(lines);
    }
    QStringList Args(const QString& port, const QStringList& extra = {}) const {
        return QStringList{"program", "--port",          port,     "--apn",   "internet", "--user",
                           "web",     "--password-file", Password, "--repeat"} +
               extra;
    }
    std::unique_ptr<Cli> Start(const QStringList& args) const {
        auto cli = std::make_unique<Cli>(args, Config);
        QProcessEnvironment env = cli->Process.processEnvironment();
        env.insert(QStringLiteral("ZIVIVE_TEST_PORTS_FILE"), PortsFile);
        cli->Process.setProcessEnvironment(env);
        cli->Start();
        return cli;
    }
};

} // namespace

class StationTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void threeUnitsAtOnce();
    void countOverPorts();
    void ctrlCMidRun();
    void jsonNamesItsPorts();
    void portAppearingMidRunAndThePcsOwnPort();
    void anyWithoutRepeat();
    void loopFollowsTheSocket_data();
    void loopFollowsTheSocket();
};

void StationTest::initTestCase() {
    QVERIFY2(QFile::exists(ZIVIVE_CLI), ZIVIVE_CLI);
    QVERIFY2(QFile::exists(ZIVIVE_SIM), ZIVIVE_SIM);
}

// Three units present at the start are programmed side by side: each one
// starts before any has ended.
void StationTest::threeUnitsAtOnce() {
    const Place place;
    const std::vector<std::unique_ptr<Simulator>> sims = place.Units(3);
    QVERIFY(place.PresentUnits(3));
    auto cli = place.Start(place.Args("any", {"--count", "3"}));
    const CliResult r = cli->Wait(20000);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 0, r.Out + r.Err);
    for (int n = 1; n <= 3; ++n) {
        const QByteArray capture = sims[std::size_t(n - 1)]->Captured();
        // Probed, then programmed once.
        QVERIFY2(capture.startsWith("AT\r" + Programmed), capture);
        QCOMPARE(WithoutProbes(capture), Programmed);
    }
    const qsizetype firstEnd = r.Out.indexOf("[4/4] Status: Updated");
    QVERIFY(firstEnd > 0);
    QByteArrayList started;
    for (const QByteArray& line : Lines(r.Out.left(firstEnd))) {
        if (line.contains(": unit ")) {
            started << line;
        }
    }
    QCOMPARE(started.size(), 3);
    QVERIFY2(Lines(r.Out).last().startsWith("3 units: 3 updated, 0 failed in "), r.Out);
    QVERIFY(!r.Out.contains(Secret) && !r.Err.contains(Secret));
    QVERIFY2(r.Err.isEmpty(), r.Err);
}

// --count counts over all ports: three units answer at the same tick, two
// are programmed, the third only probed.
void StationTest::countOverPorts() {
    const Place place;
    const std::vector<std::unique_ptr<Simulator>> sims = place.Units(3);
    QVERIFY(place.PresentUnits(3));
    auto cli = place.Start(place.Args("any", {"--count", "2"}));
    const CliResult r = cli->Wait(20000);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 0, r.Out + r.Err);
    int programmed = 0;
    for (const auto& sim : sims) {
        const QByteArray commands = WithoutProbes(sim->Captured());
        QVERIFY2(commands.isEmpty() || commands == Programmed, commands);
        programmed += commands == Programmed ? 1 : 0;
    }
    QCOMPARE(programmed, 2);
    QCOMPARE(r.Out.count(": unit "), 2);
    QVERIFY2(Lines(r.Out).last().startsWith("2 units: 2 updated, 0 failed in "), r.Out);
}

// Ctrl-C while two units are being programmed: each run says what its
// device kept, the status is 130, and the summary counts both as stopped.
void StationTest::ctrlCMidRun() {
    const Place place;
    std::vector<std::unique_ptr<Simulator>> sims;
    QByteArrayList lines;
    for (int n = 1; n <= 2; ++n) {
        sims.push_back(std::make_unique<Simulator>(
            QStringList{"--link", place.Unit(n), "--step", "2=silent"}));
        lines << place.UsbLine(n);
    }
    QVERIFY(place.Present(lines));
    auto cli = place.Start(place.Args("any"));
    QTRY_COMPARE_WITH_TIMEOUT(cli->OutSoFar().count("sent the APN user name"), 2, 10000);
    QCOMPARE(::kill(static_cast<pid_t>(cli->Process.processId()), SIGINT), 0);
    const CliResult r = cli->Wait(10000);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 128 + SIGINT, r.Out + r.Err);
    for (int n = 1; n <= 2; ++n) {
        const QByteArray name = place.Unit(n).toUtf8();
        QVERIFY2(r.Out.contains(name + ": [2/4] Status: Stopped\n"), r.Out);
        QVERIFY2(r.Err.contains("zivive-cli: " + name +
                                ": stopped by SIGINT at step 2 of 3, before the device confirmed "
                                "the APN user name. It keeps the APN server it accepted.\n"),
                 r.Err);
    }
    QVERIFY2(Lines(r.Out).last().startsWith("2 units: 0 updated, 0 failed, 2 stopped in "), r.Out);
    // The lines were let go: a run of its own opens one at once.
    sims[0].reset();
    Simulator again({"--link", place.Unit(1)});
    const CliResult one = RunCli({"program", "--port", place.Unit(1), "--apn", "internet", "--user",
                                  "web", "--password-file", place.Password},
                                 place.Config);
    QVERIFY2(one.ExitCode == 0, one.Out + one.Err);
}

// Every event names its port and the adapter the system tells of.
void StationTest::jsonNamesItsPorts() {
    const Place place;
    Simulator first({"--link", place.Unit(1)});
    Simulator second({"--link", place.Unit(2), "--step", "3=error"});
    QVERIFY(place.Present({place.UsbLine(1, Socket), place.UsbLine(2)}));
    const QString log = place.Dir.filePath(QStringLiteral("runs.tsv"));
    auto cli = place.Start(place.Args("any", {"--count", "2", "--json", "--log", log}));
    const CliResult r = cli->Wait(20000);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 1, r.Out + r.Err);
    int events = 0;
    for (const QByteArray& line : Lines(r.Out)) {
        if (line.startsWith("{\"event\":\"summary\"")) {
            QVERIFY2(line.startsWith("{\"event\":\"summary\",\"units\":2,\"updated\":1,"
                                     "\"failed\":1,"),
                     line);
            continue;
        }
        ++events;
        const bool one = line.contains("\"port\":\"" + place.Unit(1).toUtf8() + "\"");
        const bool two = line.contains("\"port\":\"" + place.Unit(2).toUtf8() + "\"");
        QVERIFY2(one != two, line);
        const QByteArray adapter =
            one ? ",\"serial\":\"SN1\",\"usb\":\"\",\"by_id\":\"\",\"socket\":\"" + Socket + "\"}"
                : ",\"serial\":\"SN2\",\"usb\":\"\",\"by_id\":\"\",\"socket\":\"\"}";
        QVERIFY2(line.endsWith(adapter), line);
    }
    QVERIFY(events >= 10); // progress and outcome events of both
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArrayList logged = Lines(file.readAll());
    QCOMPARE(logged.size(), 2);
    for (const QByteArray& line : logged) {
        const QByteArrayList fields = line.split('\t');
        QCOMPARE(fields.size(), 14);
        const bool one = fields[1] == place.Unit(1).toUtf8();
        QCOMPARE(fields[7], one ? QByteArray("Updated") : QByteArray("Failed"));
        QCOMPARE(fields.mid(10), one ? QByteArrayList({"SN1", "", "", Socket})
                                     : QByteArrayList({"SN2", "", "", ""}));
    }
    QVERIFY(!r.Out.contains(Secret) && !r.Err.contains(Secret) && !logged.join().contains(Secret));
}

// A port that appears while the station runs is taken; one of the PC's own
// ports present at the start never is, a unit on it or not.
void StationTest::portAppearingMidRunAndThePcsOwnPort() {
    const Place place;
    Simulator own({"--link", place.Unit(9)});
    QVERIFY(place.Present({place.Unit(9).toUtf8() + "\town\n"}));
    auto cli = place.Start(place.Args("any", {"--count", "1"}));
    QTRY_VERIFY_WITH_TIMEOUT(cli->OutSoFar().contains("any port: waiting for units\n"), 10000);
    Simulator late({"--link", place.Unit(1)});
    QVERIFY(place.Present({place.Unit(9).toUtf8() + "\town\n", place.UsbLine(1)}));
    const CliResult r = cli->Wait(20000);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 0, r.Out + r.Err);
    QCOMPARE(WithoutProbes(late.Captured()), Programmed);
    QCOMPARE(own.Captured(), QByteArray());
    QVERIFY2(r.Out.contains(place.Unit(1).toUtf8() + ": unit 1\n"), r.Out);
}

void StationTest::anyWithoutRepeat() {
    const Place place;
    const CliResult r = RunCli({"program", "--port", "any", "--apn", "internet", "--user", "web",
                                "--password-file", place.Password},
                               place.Config);
    QCOMPARE(r.ExitCode, 2);
    QCOMPARE(r.Out, QByteArray());
    QCOMPARE(r.Err, QByteArray("zivive-cli: --port any programs the units that appear on any "
                               "serial port, one after another: give it with --repeat (see "
                               "zivive-cli help)\n"));
}

void StationTest::loopFollowsTheSocket_data() {
    QTest::addColumn<QByteArray>("entry"); // Com2's line; "{1}": unit 1's place
    QTest::addColumn<bool>("socketAtStart");
    // Unit 1's line after "Com2 (...): "; "{1}": unit 1's place.
    QTest::addColumn<QByteArray>("unit1");
    QTest::newRow("Com2 on unit 1's adapter, in a socket")
        << QByteArray("{1}") << true << QByteArray("unit 1\n");
    QTest::newRow("Com2 on the socket itself") << Socket << true << QByteArray("unit 1\n");
    QTest::newRow("Com2 on unit 1's adapter, no socket known")
        << QByteArray("{1}") << false << QByteArray("unit 1\n");
}

// --port Com2 --repeat: unit 2 brings an adapter of its own, on another
// device; the loop programs it too. ports.conf is not changed.
void StationTest::loopFollowsTheSocket() {
    QFETCH(QByteArray, entry);
    QFETCH(bool, socketAtStart);
    QFETCH(QByteArray, unit1);
    const Place place;
    const QByteArray conf = "Com2=" + entry.replace("{1}", place.Unit(1).toUtf8()) + "\n";
    QVERIFY(place.Config.Write("ports.conf", conf));
    const QByteArray socket = socketAtStart ? Socket : QByteArray();
    auto first = std::make_unique<Simulator>(QStringList{"--link", place.Unit(1)});
    QVERIFY(place.Present({place.UsbLine(1, socket)}));
    auto cli = place.Start(place.Args("Com2", {"--count", "2"}));
    QTRY_VERIFY_WITH_TIMEOUT(cli->OutSoFar().contains(": remove the unit\n"), 10000);
    QCOMPARE(WithoutProbes(first->Captured()), Programmed);
    // Unit 1 goes with its adapter; unit 2 comes with another one.
    first.reset();
    QVERIFY(place.Present({}));
    QTRY_COMPARE_WITH_TIMEOUT(cli->OutSoFar().count(": waiting for a unit\n"), 2, 10000);
    Simulator second({"--link", place.Unit(2)});
    QVERIFY(place.Present({place.UsbLine(2, socket)}));
    const CliResult r = cli->Wait(20000);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 0, r.Out + r.Err);
    QCOMPARE(WithoutProbes(second.Captured()), Programmed);
    QVERIFY2(r.Out.contains("): " + unit1.replace("{1}", place.Unit(1).toUtf8())), r.Out);
    QVERIFY2(r.Out.contains("): unit 2 on " + place.Unit(2).toUtf8() + "\n"), r.Out);
    QVERIFY2(Lines(r.Out).last().startsWith("2 units: 2 updated, 0 failed in "), r.Out);
    QFile file(place.Config.Path() + QStringLiteral("/zivive-programmer/ports.conf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), conf);
}

QTEST_GUILESS_MAIN(StationTest)

#include "station_test.moc"
