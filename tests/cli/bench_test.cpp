// zivive-cli program --repeat against zivive-sim units that come and go: each
// unit is a simulator that puts its line at the same path (--link), as an
// adapter that comes with its unit. The test plugs a unit in, waits for the
// program to say it programmed it and to ask for its removal, leaves it in
// place for a few probes, takes it away, and plugs in the next. The program
// must program each unit once, go on after a failure unless told to stop,
// end after --count units or at a stop, and sum up.

#include "CliProcess.h"
#include "Simulator.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>

namespace {

const QByteArray Secret = "Pa55-Secret-0xC0FFEE";
const QByteArray ServerSent = "AT%UDL00=\"internet\"";
const QByteArray UserSent = "AT%UDL01=\"web\"";
const QByteArray SecretSent = "AT%UDL02=\"Pa55-Secret-0xC0FFEE\"";

// How a simulated unit behaves, and the commands it must get once.
struct UnitKind {
    QStringList SimArgs;
    QByteArrayList Commands; // without the probes and the line ends
    QByteArray Status;       // the outcome's status word
};
const UnitKind Accepts{{}, {ServerSent, UserSent, SecretSent}, "Updated"};
// Refuses the user name, which the run sends twice.
const UnitKind Refuses{{"--step", "2=error"}, {ServerSent, UserSent, UserSent}, "Failed"};

// A --repeat loop on one port path, where simulated units come and go.
struct Bench {
    QTemporaryDir Place;
    QString Port = Place.filePath(QStringLiteral("unit"));
    QByteArray Name = Port.toUtf8();
    ConfigHome Config;
    QString Password = Config.PrivateFile(QStringLiteral("password"), Secret);

    // zivive-cli program --repeat on Port with the password file, and `extra`.
    QStringList Args(const QStringList& extra = {}) const {
        return QStringList{"program", "--port",          Port,     "--apn",   "internet", "--user",
                           "web",     "--password-file", Password, "--repeat"} +
               extra;
    }
};

QByteArrayList Commands(const QByteArray& capture) {
    QByteArrayList commands = capture.split('\r');
    commands.removeLast(); // after the last line end
    return commands;
}

// The commands a unit got other than the probes.
QByteArrayList ProgrammingCommands(const QByteArray& capture) {
    QByteArrayList commands;
    for (const QByteArray& command : Commands(capture)) {
        if (command != "AT") {
            commands << command;
        }
    }
    return commands;
}

// The probes a unit got after its last programming command.
int ProbesAfterTheRun(const QByteArray& capture) {
    const QByteArrayList commands = Commands(capture);
    int probes = 0;
    for (auto it = commands.crbegin(); it != commands.crend() && *it == "AT"; ++it) {
        ++probes;
    }
    return probes;
}

QByteArrayList Lines(const QByteArray& text) {
    QByteArrayList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

} // namespace

Q_DECLARE_METATYPE(UnitKind)

class BenchTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void units_data();
    void units();
    void stoppedDuringAUnit();
    void jsonAndLog();
    void logThatDoesNotTakeTheLine_data();
    void logThatDoesNotTakeTheLine();
};

void BenchTest::initTestCase() {
    QVERIFY2(QFile::exists(ZIVIVE_CLI), ZIVIVE_CLI);
    QVERIFY2(QFile::exists(ZIVIVE_SIM), ZIVIVE_SIM);
}

void BenchTest::units_data() {
    QTest::addColumn<QList<UnitKind>>("units"); // plugged in one after another
    QTest::addColumn<QStringList>("options");
    // The units the loop programs; it ends by itself after the last when
    // `stop` is 0, else it waits for the next and gets `stop` then.
    QTest::addColumn<int>("programmed");
    QTest::addColumn<int>("stop");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("summary"); // the last line, up to the time

    QTest::newRow("three units in a row, Ctrl-C while waiting for the fourth")
        << QList<UnitKind>{Accepts, Accepts, Accepts} << QStringList{} << 3 << SIGINT << 0
        << QByteArray("3 units: 3 updated, 0 failed in ");
    QTest::newRow("a unit that fails: the loop goes on, the status says it")
        << QList<UnitKind>{Accepts, Refuses, Accepts} << QStringList{} << 3 << SIGINT << 1
        << QByteArray("3 units: 2 updated, 1 failed in ");
    QTest::newRow("a unit that fails with --stop-on-failure: the loop ends after it")
        << QList<UnitKind>{Accepts, Refuses} << QStringList{"--stop-on-failure"} << 2 << 0 << 1
        << QByteArray("2 units: 1 updated, 1 failed in ");
    QTest::newRow("--count 2: ends after the second unit, while it is still there")
        << QList<UnitKind>{Accepts, Accepts} << QStringList{"--count", "2"} << 2 << 0 << 0
        << QByteArray("2 units: 2 updated, 0 failed in ");
    QTest::newRow("--count 2 with a failed unit: failed units count")
        << QList<UnitKind>{Refuses, Accepts} << QStringList{"--count", "2"} << 2 << 0 << 1
        << QByteArray("2 units: 1 updated, 1 failed in ");
    QTest::newRow("Ctrl-C before any unit came")
        << QList<UnitKind>{} << QStringList{} << 0 << SIGINT << 0
        << QByteArray("0 units: 0 updated, 0 failed in ");
    QTest::newRow("SIGTERM while waiting after a failed unit")
        << QList<UnitKind>{Refuses} << QStringList{} << 1 << SIGTERM << 1
        << QByteArray("1 unit: 0 updated, 1 failed in ");
}

void BenchTest::units() {
    QFETCH(QList<UnitKind>, units);
    QFETCH(QStringList, options);
    QFETCH(int, programmed);
    QFETCH(int, stop);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, summary);

    const Bench bench;
    Cli cli(bench.Args(options), bench.Config);
    cli.Start();
    const QByteArray waiting = bench.Name + ": waiting for a unit\n";
    QTRY_COMPARE_WITH_TIMEOUT(cli.OutSoFar().count(waiting), 1, 10000);

    std::optional<CliResult> ended;
    for (int i = 0; i < programmed; ++i) {
        const UnitKind& kind = units[i];
        auto sim = std::make_unique<Simulator>(kind.SimArgs + QStringList{"--link", bench.Port});
        QVERIFY(!sim->Path().isEmpty());
        const QByteArray number = QByteArray::number(i + 1);
        QTRY_VERIFY_WITH_TIMEOUT(cli.OutSoFar().contains(bench.Name + ": unit " + number + "\n"),
                                 10000);
        QTRY_COMPARE_WITH_TIMEOUT(cli.OutSoFar().count("/4] Status: Updated\n") +
                                      cli.OutSoFar().count("/4] Status: Failed\n"),
                                  i + 1, 10000);
        if (i + 1 == programmed && stop == 0) {
            // The loop ends by itself, the unit still in place.
            ended = cli.Wait(10000);
            QCOMPARE(ProgrammingCommands(sim->Captured()), kind.Commands);
            break;
        }
        QTRY_COMPARE_WITH_TIMEOUT(cli.OutSoFar().count(bench.Name + ": remove the unit\n"), i + 1,
                                  10000);
        // Left in place, the unit answers the probes and is not programmed again.
        QTRY_VERIFY_WITH_TIMEOUT(ProbesAfterTheRun(sim->Captured()) >= 3, 10000);
        QCOMPARE(ProgrammingCommands(sim->Captured()), kind.Commands);
        QCOMPARE(cli.OutSoFar().count(bench.Name + ": unit " + number + "\n"), 1);
        // Taken away: the loop waits for the next.
        sim.reset();
        QTRY_COMPARE_WITH_TIMEOUT(cli.OutSoFar().count(waiting), i + 2, 10000);
    }
    if (stop != 0) {
        QCOMPARE(::kill(static_cast<pid_t>(cli.Process.processId()), stop), 0);
    }
    const CliResult r = ended ? *ended : cli.Wait(10000);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == exitCode, r.Out + r.Err);
    QVERIFY2(Lines(r.Out).last().startsWith(summary), r.Out);
    QVERIFY2(Lines(r.Out).last().endsWith(" s"), r.Out);
    QCOMPARE(r.Out.count(summary), 1);
    for (int i = 0; i < programmed; ++i) {
        QCOMPARE(r.Out.count(bench.Name + ": unit " + QByteArray::number(i + 1) + "\n"), 1);
    }
    QCOMPARE(r.Out.count(bench.Name + ": unit "), programmed);
    // One message a failed unit, nothing else.
    int failed = 0;
    for (int i = 0; i < programmed; ++i) {
        failed += units[i].Status == "Failed" ? 1 : 0;
    }
    QCOMPARE(r.Err.count("The device refused the APN user name"), failed);
    QCOMPARE(Lines(r.Err).size(), failed);
    QVERIFY(!r.Out.contains(Secret) && !r.Err.contains(Secret));
}

void BenchTest::stoppedDuringAUnit() {
    const Bench bench;
    Cli cli(bench.Args(), bench.Config);
    cli.Start();
    QTRY_VERIFY_WITH_TIMEOUT(cli.OutSoFar().contains(bench.Name + ": waiting for a unit\n"), 10000);
    {
        // The unit answers the probe, then never the user name.
        Simulator first({"--link", bench.Port, "--step", "2=silent"});
        QTRY_VERIFY_WITH_TIMEOUT(cli.OutSoFar().contains("sent the APN user name"), 10000);
        QCOMPARE(::kill(static_cast<pid_t>(cli.Process.processId()), SIGTERM), 0);
        const CliResult r = cli.Wait(10000);
        QVERIFY(r.Finished);
        QVERIFY2(r.ExitCode == 128 + SIGTERM, r.Out + r.Err);
        const QByteArrayList lines = Lines(r.Out);
        QCOMPARE(lines.size() >= 2, true);
        QCOMPARE(lines[lines.size() - 2], bench.Name + ": [2/4] Status: Stopped");
        QVERIFY2(lines.last().startsWith("1 unit: 0 updated, 0 failed, 1 stopped in "), r.Out);
        QCOMPARE(r.Err, "zivive-cli: " + bench.Name +
                            ": stopped by SIGTERM at step 2 of 3, before the device confirmed "
                            "the APN user name. It keeps the APN server it accepted.\n");
    }
}

void BenchTest::jsonAndLog() {
    const Bench bench;
    const QString log = bench.Place.filePath(QStringLiteral("runs.tsv"));
    Cli cli(bench.Args(QStringList{"--count", "2", "--json", "--log", log}), bench.Config);
    cli.Start();
    {
        Simulator first({"--link", bench.Port});
        QTRY_COMPARE_WITH_TIMEOUT(cli.OutSoFar().count("{\"event\":\"outcome\""), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(ProbesAfterTheRun(first.Captured()) >= 2, 10000);
    }
    Simulator second({"--link", bench.Port, "--step", "2=error"});
    const CliResult r = cli.Wait(15000);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 1, r.Out + r.Err);
    const QByteArrayList lines = Lines(r.Out);
    QByteArrayList outcomes;
    for (const QByteArray& line : lines) {
        // Nothing but JSON events on standard output.
        QVERIFY2(line.startsWith("{\"event\":\"progress\"") ||
                     line.startsWith("{\"event\":\"outcome\"") ||
                     line.startsWith("{\"event\":\"summary\""),
                 line);
        if (line.startsWith("{\"event\":\"outcome\"")) {
            outcomes << line;
        }
    }
    QCOMPARE(outcomes.size(), 2);
    // The adapter's identity comes after the fields of old; a pty has none.
    const QByteArray noAdapter = ",\"serial\":\"\",\"usb\":\"\",\"by_id\":\"\",\"socket\":\"\"}";
    QVERIFY2(outcomes[0].contains("\"status\":\"Updated\"") &&
                 outcomes[0].endsWith("\"exit\":0" + noAdapter),
             outcomes[0]);
    QVERIFY2(outcomes[1].contains("\"status\":\"Failed\"") &&
                 outcomes[1].endsWith("\"exit\":1" + noAdapter),
             outcomes[1]);
    QVERIFY2(lines.last().startsWith(
                 "{\"event\":\"summary\",\"units\":2,\"updated\":1,\"failed\":1,\"seconds\":"),
             lines.last());
    QCOMPARE(r.Out.count("\"event\":\"summary\""), 1);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArrayList logged = Lines(file.readAll());
    QCOMPARE(logged.size(), 2);
    QCOMPARE(logged[0].split('\t').value(7), QByteArray("Updated"));
    QCOMPARE(logged[1].split('\t').value(7), QByteArray("Failed"));
    QVERIFY(!r.Out.contains(Secret) && !r.Err.contains(Secret) && !logged.join().contains(Secret));
}

void BenchTest::logThatDoesNotTakeTheLine_data() {
    QTest::addColumn<UnitKind>("unit");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("err");     // "{port}" is the port
    QTest::addColumn<QByteArray>("outcome"); // the unit's last line, after the port
    QTest::addColumn<QByteArray>("summary");
    QTest::newRow("an updated unit: status 4")
        << Accepts << 4
        << QByteArray("zivive-cli: {port}: the run's line was not written to the log file "
                      "/dev/full: No space left on device. The device was updated, but its run "
                      "is not in the log. The loop ends here, so that no unit goes unrecorded.\n")
        << QByteArray("[4/4] Status: Updated")
        << QByteArray("1 unit: 1 updated, 0 failed, 1 unrecorded in ");
    QTest::newRow("a failed unit: status 1")
        << Refuses << 1
        << QByteArray("zivive-cli: {port}: The device refused the APN user name (step 2 of 3, "
                      "sent twice): \"ERROR\". It keeps the APN server it accepted.\n"
                      "zivive-cli: {port}: the run's line was not written to the log file "
                      "/dev/full: No space left on device. The loop ends here, so that no unit "
                      "goes unrecorded.\n")
        << QByteArray("[2/4] Status: Failed")
        << QByteArray("1 unit: 0 updated, 1 failed, 1 unrecorded in ");
}

// A unit whose line the log does not take ends the loop at once, without
// --count: the units after it would go unrecorded as well.
void BenchTest::logThatDoesNotTakeTheLine() {
    QFETCH(UnitKind, unit);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, err);
    QFETCH(QByteArray, outcome);
    QFETCH(QByteArray, summary);

    const Bench bench;
    Cli cli(bench.Args(QStringList{"--log", "/dev/full"}), bench.Config);
    cli.Start();
    QTRY_VERIFY_WITH_TIMEOUT(cli.OutSoFar().contains(bench.Name + ": waiting for a unit\n"), 10000);
    Simulator sim(unit.SimArgs + QStringList{"--link", bench.Port});
    QVERIFY(!sim.Path().isEmpty());
    const CliResult r = cli.Wait(15000);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == exitCode, r.Out + r.Err);
    QCOMPARE(r.Err, err.replace("{port}", bench.Name));
    const QByteArrayList lines = Lines(r.Out);
    QVERIFY2(lines.last().startsWith(summary) && lines.last().endsWith(" s"), r.Out);
    QCOMPARE(lines.value(lines.size() - 2), bench.Name + ": " + outcome);
    QVERIFY2(!r.Out.contains("remove the unit"), r.Out);
    QCOMPARE(ProgrammingCommands(sim.Captured()), unit.Commands);
}

QTEST_GUILESS_MAIN(BenchTest)
#include "bench_test.moc"
