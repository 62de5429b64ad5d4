// What a run of zivive-cli program leaves behind besides its console lines:
// JSON events on standard output, a line in the run log, the trace of the
// line on standard error. The password never appears in any of them.

#include "CliProcess.h"
#include "Simulator.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray Secret = "Pa55-Secret-0xC0FFEE";

QByteArrayList Lines(const QByteArray& text) {
    QByteArrayList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// A case's configuration folder with the password in a private file and
// the bench's operator in the user's table.
struct Bench {
    ConfigHome Config;
    QString PasswordFile = Config.PrivateFile("password", Secret + "\n");

    Bench() {
        Config.Write("operators.tsv", "Caption\tAPNServer\tAPNUserName\tAPNPassword\n"
                                      "Bench Net\tapn.bench\tbench\t" +
                                          Secret + "\n");
    }
    // program on `port` with the values given on the command line.
    QStringList ByValues(const QString& port, const QString& apn = "internet") const {
        return {"program", "--port",          port,        "--apn", apn, "--user",
                "web",     "--password-file", PasswordFile};
    }
};

int ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Everything the simulator has received, once `marker`, written to its line
// by this test, has arrived: whatever was sent to the device before (by a
// program that has ended) stands before the marker. Empty when the marker
// cannot be written or does not arrive.
QByteArray CapturedThrough(const Simulator& sim, const QByteArray& marker) {
    const int line = ::open(QFile::encodeName(sim.Path()).constData(),
                            O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line < 0) {
        return {};
    }
    const bool written =
        ::write(line, marker.constData(), std::size_t(marker.size())) == marker.size();
    const bool arrived =
        written && QTest::qWaitFor([&] { return sim.Captured().endsWith(marker); }, 10000);
    ::close(line);
    return arrived ? sim.Captured() : QByteArray();
}

} // namespace

class OutputTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void jsonEvents_data();
    void jsonEvents();
    void jsonWhenThePortCannotBeOpened();
    void logFromRunsSideBySide();
    void logThatCannotBeOpened_data();
    void logThatCannotBeOpened();
    void logThatDoesNotTakeTheLine_data();
    void logThatDoesNotTakeTheLine();
    void logTimeInTheZoneTZNames_data();
    void logTimeInTheZoneTZNames();
    void trace_data();
    void trace();
    void deviceRepeatingThePassword_data();
    void deviceRepeatingThePassword();
};

void OutputTest::initTestCase() {
    QVERIFY2(QFile::exists(ZIVIVE_CLI), ZIVIVE_CLI);
    QVERIFY2(QFile::exists(ZIVIVE_SIM), ZIVIVE_SIM);
    // The trace is turned on by the cases that want it, and only by them.
    qunsetenv("QT_LOGGING_RULES");
}

void OutputTest::jsonEvents_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("extraArgs");
    QTest::addColumn<int>("stopAtStep"); // SIGTERM once this step's command went; 0: none
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("step");
    QTest::addColumn<QList<bool>>("accepted"); // server, user name, password
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason"); // a part of it; empty: it is empty

    QTest::newRow("updated") << QStringList{} << QStringList{} << 0 << "Updated" << 4
                             << QList<bool>{true, true, true} << 0 << QString();
    QTest::newRow("updated, Com5 from ports.conf, quiet: the outcome alone")
        << QStringList{} << QStringList{"--quiet"} << 0 << "Updated" << 4
        << QList<bool>{true, true, true} << 0 << QString();
    QTest::newRow("password refused, with its echo")
        << QStringList{"--echo", "--step", "3=error"} << QStringList{} << 0 << "Failed" << 3
        << QList<bool>{true, true, false} << 1 << "refused the APN password";
    QTest::newRow("silent device")
        << QStringList{"--default", "silent"} << QStringList{} << 0 << "Failed" << 1
        << QList<bool>{false, false, false} << 1 << "did not answer the APN server";
    QTest::newRow("stopped at the user name")
        << QStringList{"--reply", "2=silent"} << QStringList{} << 2 << "Stopped" << 2
        << QList<bool>{true, false, false} << 143 << "stopped by SIGTERM at step 2 of 3";
}

void OutputTest::jsonEvents() {
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, extraArgs);
    QFETCH(int, stopAtStep);
    QFETCH(QString, status);
    QFETCH(int, step);
    QFETCH(QList<bool>, accepted);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);

    Simulator sim(simArgs);
    QVERIFY(!sim.Path().isEmpty());
    Bench bench;
    const bool quiet = extraArgs.contains("--quiet");
    const QString port = quiet ? QStringLiteral("Com5") : sim.Path();
    QVERIFY(bench.Config.Write("ports.conf", "Com5=" + sim.Path().toUtf8() + "\n"));

    Cli cli(bench.ByValues(quiet ? "com5" : sim.Path()) + extraArgs + QStringList{"--json"},
            bench.Config);
    cli.Start();
    if (stopAtStep > 0) {
        const QByteArray sent = "\"step\":" + QByteArray::number(stopAtStep) + ",";
        QTRY_VERIFY_WITH_TIMEOUT(cli.OutSoFar().contains(sent), 10000);
        QCOMPARE(::kill(static_cast<pid_t>(cli.Process.processId()), SIGTERM), 0);
    }
    const CliResult r = cli.Wait();
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == exitCode, r.Out + r.Err);
    QVERIFY2(!r.Out.contains(Secret) && !r.Err.contains(Secret), r.Out + r.Err);

    // Every line an object; progress with its steps in order, the outcome last.
    const QByteArrayList lines = Lines(r.Out);
    QVERIFY2(!lines.isEmpty(), r.Err);
    QList<QJsonObject> events;
    for (const QByteArray& line : lines) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), line);
        // Compact (as long as Qt's own compact form), "event" first.
        QVERIFY2(line.size() == document.toJson(QJsonDocument::Compact).size() &&
                     line.startsWith("{\"event\":"),
                 line);
        events.append(document.object());
    }
    const QJsonObject outcome = events.takeLast();
    if (quiet) {
        QVERIFY(events.isEmpty());
    } else {
        QVERIFY(!events.isEmpty());
        int previous = -1;
        for (const QJsonObject& progress : events) {
            QCOMPARE(progress["event"].toString(), "progress");
            QCOMPARE(progress["port"].toString(), port);
            QCOMPARE(progress["device"].toString(), sim.Path());
            QCOMPARE(progress["of"].toInt(), 4);
            QCOMPARE(progress["status"].toString(), "Programming");
            QVERIFY(progress["step"].toInt() >= previous);
            previous = progress["step"].toInt();
        }
        QCOMPARE(events.first()["step"].toInt(), 0);
    }
    QCOMPARE(outcome["event"].toString(), "outcome");
    QCOMPARE(outcome["port"].toString(), port);
    QCOMPARE(outcome["device"].toString(), sim.Path());
    QCOMPARE(outcome["status"].toString(), status);
    QCOMPARE(outcome["step"].toInt(), step);
    QCOMPARE(outcome["exit"].toInt(), exitCode);
    const QJsonObject kept = outcome["accepted"].toObject();
    QCOMPARE((QList<bool>{kept["apn_server"].toBool(), kept["apn_user"].toBool(),
                          kept["apn_password"].toBool()}),
             accepted);
    QCOMPARE(kept.size(), 3);
    if (reason.isEmpty()) {
        QCOMPARE(outcome["reason"].toString(), QString());
    } else {
        QVERIFY2(outcome["reason"].toString().contains(reason), r.Out);
    }
    // Standard error says it in words, as without --json.
    QCOMPARE(r.Err.isEmpty(), reason.isEmpty());
}

void OutputTest::jsonWhenThePortCannotBeOpened() {
    Bench bench;
    const QString missing = QStringLiteral("/dev/zivive-no-such-device");
    const CliResult r = RunCli(bench.ByValues(missing) + QStringList{"--json"}, bench.Config);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 3, r.Out + r.Err);
    QCOMPARE(Lines(r.Out).size(), 1);
    const QJsonObject outcome = QJsonDocument::fromJson(r.Out).object();
    QCOMPARE(outcome["status"].toString(), "Unavailable");
    QCOMPARE(outcome["port"].toString(), missing);
    QCOMPARE(outcome["exit"].toInt(), 3);
    QVERIFY2(outcome["reason"].toString().contains("does not exist"), r.Out);
    QVERIFY(r.Err.contains("does not exist"));
}

// Two runs at once append to one log: two whole lines, one for each.
void OutputTest::logFromRunsSideBySide() {
    Simulator first({}), second({"--step", "3=error"});
    QVERIFY(!first.Path().isEmpty() && !second.Path().isEmpty());
    Bench bench;
    const QString log = bench.Config.Path() + "/runs.log";
    Cli a(bench.ByValues(first.Path(), "apn\\one") + QStringList{"--log", log}, bench.Config);
    Cli b({"program", "--port", second.Path(), "--operator", "Bench Net", "--log", log},
          bench.Config);
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    a.Start();
    b.Start();
    const CliResult ra = a.Wait(), rb = b.Wait();
    QVERIFY(ra.Finished && rb.Finished);
    QVERIFY2(ra.ExitCode == 0 && rb.ExitCode == 1, ra.Err + rb.Err);
    QCOMPARE(ModeOf(log), 0600);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(!text.contains(Secret), text);
    QVERIFY2(text.endsWith('\n'), text);
    const QByteArrayList lines = Lines(text);
    QCOMPARE(lines.size(), 2);

    struct Expected {
        QString Device, Operator, Server, User, Outcome, Reason;
    };
    const QList<Expected> expected{
        {first.Path(), "", "apn\\\\one", "web", "Updated", ""},
        {second.Path(), "Bench Net", "apn.bench", "bench", "Failed",
         "The device refused the APN password (step 3 of 3, sent twice): \"ERROR\". It keeps "
         "the APN server and user name it accepted."}};
    QStringList devices;
    for (const QByteArray& line : lines) {
        const QStringList fields = QString::fromUtf8(line).split(u'\t');
        // The ten fields of old, then the adapter's identity: none on a pty.
        QCOMPARE(fields.size(), 14);
        QCOMPARE(fields.mid(10), QStringList({"", "", "", ""}));
        const auto match = std::find_if(expected.begin(), expected.end(),
                                        [&](const Expected& e) { return e.Device == fields[2]; });
        QVERIFY2(match != expected.end(), line);
        devices << fields[2];
        const QDateTime started = QDateTime::fromString(fields[0], Qt::ISODate);
        QVERIFY2(started.isValid() && fields[0].contains(QRegularExpression("[+-]\\d\\d:\\d\\d$")),
                 line);
        QVERIFY2(started >= before && started <= QDateTime::currentDateTime(), line);
        QCOMPARE(fields[1], match->Device); // the port was given as the device path
        QCOMPARE(fields[3], match->Operator);
        QCOMPARE(fields[4], match->Server);
        QCOMPARE(fields[5], match->User);
        QCOMPARE(fields[6], "yes");
        QCOMPARE(fields[7], match->Outcome);
        QCOMPARE(fields[8], match->Reason);
        // Three steps a tick apart at least, and the run ended well within the test's wait.
        QVERIFY2(fields[9].contains(QRegularExpression("^\\d+\\.\\d{3}$")), line);
        QVERIFY2(fields[9].toDouble() >= 1.0 && fields[9].toDouble() < 20.0, line);
    }
    devices.sort();
    QStringList both{first.Path(), second.Path()};
    both.sort();
    QCOMPARE(devices, both);

    // A log that exists keeps its mode and what it held.
    QVERIFY(QFile::setPermissions(log, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadGroup));
    const CliResult again =
        RunCli(bench.ByValues(first.Path()) + QStringList{"--log", log, "--quiet"}, bench.Config);
    QVERIFY2(again.Finished && again.ExitCode == 0, again.Err);
    QCOMPARE(ModeOf(log), 0640);
    file.seek(0);
    const QByteArray after = file.readAll();
    QVERIFY(after.startsWith(text));
    QCOMPARE(Lines(after).size(), 3);
}

void OutputTest::logThatCannotBeOpened_data() {
    QTest::addColumn<QString>("log"); // "{config}" is the case's configuration folder
    QTest::addColumn<bool>("byOperator");
    QTest::newRow("in a folder that does not exist, values given")
        << "{config}/no-such-folder/runs.log" << false;
    QTest::newRow("in a folder that does not exist, operator chosen")
        << "{config}/no-such-folder/runs.log" << true;
    QTest::newRow("a folder") << "{config}" << false;
}

// Refused before the run: nothing reaches the device, and the password is
// not asked for.
void OutputTest::logThatCannotBeOpened() {
    QFETCH(QString, log);
    QFETCH(bool, byOperator);

    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    Bench bench;
    log.replace("{config}", bench.Config.Path());
    const QStringList args =
        byOperator ? QStringList{"program", "--port", sim.Path(), "--operator", "Bench Net"}
                   : QStringList{"program",  "--port",          sim.Path(), "--apn",
                                 "internet", "--password-file", "-"};
    const CliResult r = RunCli(args + QStringList{"--log", log}, bench.Config, Secret + "\n");
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 2, r.Out + r.Err);
    QCOMPARE(r.Out, QByteArray());
    QVERIFY2(r.Err.startsWith("zivive-cli: cannot open the log file " + log.toUtf8() + ": "),
             r.Err);
    QCOMPARE(Lines(r.Err).size(), 1);
    // A command the program sent would stand before this line of the test's own.
    QCOMPARE(CapturedThrough(sim, "AT\r"), QByteArray("AT\r"));
    QVERIFY(!QFileInfo(log).isFile());
}

namespace {

// What the device gets from a run with the bench's values, and from one
// that the device refuses the password of (sent twice).
const QByteArray AllThreeSent = "AT%UDL00=\"internet\"\rAT%UDL01=\"web\"\r"
                                "AT%UDL02=\"Pa55-Secret-0xC0FFEE\"\r";
const QByteArray PasswordTwiceSent = AllThreeSent + "AT%UDL02=\"Pa55-Secret-0xC0FFEE\"\r";

} // namespace

void OutputTest::logThatDoesNotTakeTheLine_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("port");  // "{sim}": the simulator's line
    QTest::addColumn<QString>("log");   // "{config}": the case's folder; a file there
                                        // holds 1000 bytes before the run
    QTest::addColumn<int>("sizeLimit"); // ulimit -f in bytes for the program; 0: none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("status"); // the outcome event's
    // Standard error, "{port}" and "{log}" filled in; "{advice}" stands for
    // the lines about the adapters present, whatever they are.
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QByteArray>("sent"); // what reached the device

    const QByteArray updatedNotLogged =
        "zivive-cli: {port}: the run's line was not written to the log file {log}: %1. The "
        "device was updated, but its run is not in the log.\n";
    QTest::newRow("a full device, the device updated")
        << QStringList{} << "{sim}"
        << "/dev/full" << 0 << 4 << "Updated"
        << QByteArray(updatedNotLogged).replace("%1", "No space left on device") << AllThreeSent;
    // Without SIGXFSZ ignored the program would die of it here.
    QTest::newRow("a file at its size limit, the device updated")
        << QStringList{} << "{sim}"
        << "{config}/runs.log" << 1000 << 4 << "Updated"
        << QByteArray(updatedNotLogged).replace("%1", "File too large") << AllThreeSent;
    // The file takes 40 bytes of the line; they are cut off again.
    QTest::newRow("a file with room for part of the line, the device updated")
        << QStringList{} << "{sim}"
        << "{config}/runs.log" << 1040 << 4 << "Updated"
        << QByteArray(updatedNotLogged).replace("%1", "File too large") << AllThreeSent;
    QTest::newRow("a full device, the password refused: the failure's status")
        << QStringList{"--step", "3=error"} << "{sim}"
        << "/dev/full" << 0 << 1 << "Failed"
        << QByteArray("zivive-cli: {port}: The device refused the APN password (step 3 of 3, "
                      "sent twice): \"ERROR\". It keeps the APN server and user name it "
                      "accepted.\n"
                      "zivive-cli: {port}: the run's line was not written to the log file "
                      "{log}: No space left on device.\n")
        << PasswordTwiceSent;
    QTest::newRow("a full device, a port that does not exist: the port's status")
        << QStringList{} << "/dev/zivive-no-such-device"
        << "/dev/full" << 0 << 3 << "Unavailable"
        << QByteArray("zivive-cli: Cannot open /dev/zivive-no-such-device: the device does not "
                      "exist.\n{advice}"
                      "zivive-cli: {port}: the run's line was not written to the log file "
                      "{log}: No space left on device.\n")
        << QByteArray();
}

// A run whose line the log does not take says so on standard error; an
// updated one ends with status 4, as its outcome event says, and nothing of
// the line is left in the file. Any other status stays as it was.
void OutputTest::logThatDoesNotTakeTheLine() {
    QFETCH(QStringList, simArgs);
    QFETCH(QString, port);
    QFETCH(QString, log);
    QFETCH(int, sizeLimit);
    QFETCH(int, exitCode);
    QFETCH(QString, status);
    QFETCH(QByteArray, err);
    QFETCH(QByteArray, sent);

    Simulator sim(simArgs);
    QVERIFY(!sim.Path().isEmpty());
    Bench bench;
    port.replace("{sim}", sim.Path());
    log.replace("{config}", bench.Config.Path());
    const QByteArray before = QByteArray(999, 'x') + '\n';
    if (log.startsWith(bench.Config.Path())) {
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
    }
    Cli cli(bench.ByValues(port) + QStringList{"--json", "--log", log}, bench.Config);
    if (sizeLimit > 0) {
        cli.Setup.FileSizeLimit = rlim_t(sizeLimit);
    }
    cli.Start();
    const CliResult r = cli.Wait();
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == exitCode, r.Out + r.Err);
    err.replace("{port}", port.toUtf8()).replace("{log}", log.toUtf8());
    const qsizetype advice = err.indexOf("{advice}");
    if (advice < 0) {
        QCOMPARE(r.Err, err);
    } else {
        QVERIFY2(r.Err.startsWith(err.left(advice)) && r.Err.endsWith(err.mid(advice + 8)), r.Err);
    }
    QVERIFY2(!Lines(r.Out).isEmpty(), r.Out);
    const QJsonObject last = QJsonDocument::fromJson(Lines(r.Out).last()).object();
    QCOMPARE(last["event"].toString(), "outcome");
    QCOMPARE(last["status"].toString(), status);
    QCOMPARE(last["exit"].toInt(), exitCode);
    if (log.startsWith(bench.Config.Path())) {
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }
    // The device got every command as without --log.
    QCOMPARE(CapturedThrough(sim, "AT\r"), sent + "AT\r");
}

void OutputTest::logTimeInTheZoneTZNames_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>(
        "offset"); // the offset the line must end in; empty: the zone's now
    QTest::newRow("Europe/Berlin: +01:00 in winter, +02:00 in summer")
        << QByteArray("Europe/Berlin") << QByteArray();
    QTest::newRow("Asia/Kolkata") << QByteArray("Asia/Kolkata") << QByteArray("+05:30");
    QTest::newRow("America/St_Johns: -03:30 in winter, -02:30 in summer")
        << QByteArray("America/St_Johns") << QByteArray();
    QTest::newRow("UTC") << QByteArray("UTC") << QByteArray("+00:00");
}

// The start of the run in the log is the local time of the zone TZ names,
// with that zone's offset, as Qt's own reading of the zone gives them.
void OutputTest::logTimeInTheZoneTZNames() {
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, offset);

    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    Bench bench;
    const QString log = bench.Config.Path() + "/runs.log";
    Cli cli(bench.ByValues(sim.Path()) + QStringList{"--log", log, "--quiet"}, bench.Config);
    QProcessEnvironment env = cli.Process.processEnvironment();
    env.insert("TZ", QString::fromUtf8(zone));
    cli.Process.setProcessEnvironment(env);
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    cli.Start();
    const CliResult r = cli.Wait();
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 0, r.Err);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArrayList lines = Lines(file.readAll());
    QCOMPARE(lines.size(), 1);
    const QByteArray time = lines[0].split('\t').value(0);
    const QRegularExpressionMatch parts =
        QRegularExpression("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)([+-])(\\d\\d):(\\d\\d)$")
            .match(QString::fromUtf8(time));
    QVERIFY2(parts.hasMatch(), time);
    const int seconds = (parts.captured(3).toInt() * 3600 + parts.captured(4).toInt() * 60) *
                        (parts.captured(2) == "-" ? -1 : 1);
    const QDateTime started = QDateTime::fromString(QString::fromUtf8(time), Qt::ISODate);
    QVERIFY2(started.isValid() && started >= before && started <= after, time);
    const QTimeZone local(zone);
    QVERIFY(local.isValid());
    QCOMPARE(seconds, local.offsetFromUtc(started));
    QCOMPARE(parts.captured(1), started.toTimeZone(local).toString("yyyy-MM-ddTHH:mm:ss"));
    if (!offset.isEmpty()) {
        QVERIFY2(time.endsWith(offset), time);
    }
    QVERIFY2(!time.endsWith("-00:00"), time);
}

void OutputTest::trace_data() {
    QTest::addColumn<QStringList>("extraArgs");
    QTest::addColumn<QByteArray>("loggingRules"); // QT_LOGGING_RULES; empty: not set
    QTest::addColumn<bool>("traced");
    QTest::newRow("--trace") << QStringList{"--trace"} << QByteArray() << true;
    QTest::newRow("--trace --json") << QStringList{"--trace", "--json"} << QByteArray() << true;
    // As the window gives it: the same category, the same lines.
    QTest::newRow("QT_LOGGING_RULES alone")
        << QStringList{} << QByteArray("zivive.serial.debug=true") << true;
    QTest::newRow("neither") << QStringList{} << QByteArray() << false;
}

void OutputTest::trace() {
    QFETCH(QStringList, extraArgs);
    QFETCH(QByteArray, loggingRules);
    QFETCH(bool, traced);

    // The device sends every command back before its OK, the password's too.
    Simulator sim({"--echo"});
    QVERIFY(!sim.Path().isEmpty());
    Bench bench;
    Cli cli(bench.ByValues(sim.Path()) + extraArgs, bench.Config);
    if (!loggingRules.isEmpty()) {
        QProcessEnvironment env = cli.Process.processEnvironment();
        env.insert("QT_LOGGING_RULES", QString::fromLatin1(loggingRules));
        cli.Process.setProcessEnvironment(env);
    }
    cli.Start();
    const CliResult r = cli.Wait();
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 0, r.Out + r.Err);
    QVERIFY2(!r.Out.contains(Secret) && !r.Err.contains(Secret), r.Err);
    QVERIFY2(!r.Err.contains("Pa55") && !r.Err.contains("0xC0FFEE"), r.Err);
    // Nothing of the trace on standard output.
    QVERIFY(!r.Out.contains("zivive.serial"));
    if (!traced) {
        QCOMPARE(r.Err, QByteArray());
        return;
    }

    const QByteArrayList lines = Lines(r.Err);
    const QRegularExpression shape("^zivive\\.serial: \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d " +
                                   QRegularExpression::escape(sim.Path()) +
                                   " (opened, 9600 bit/s 8N1|closed|(sent|received): .+)$");
    for (const QByteArray& line : lines) {
        QVERIFY2(shape.match(QString::fromUtf8(line)).hasMatch(), line);
    }
    const QByteArray device = sim.Path().toUtf8();
    QVERIFY2(lines.first().endsWith(device + " opened, 9600 bit/s 8N1"), r.Err);
    QVERIFY2(lines.last().endsWith(device + " closed"), r.Err);
    // Each direction's bytes in order, however the bursts were cut: the
    // commands as they went, and every byte of the echoes and the answers,
    // read one at a time; the password hidden in both.
    QByteArray sent, received;
    for (const QByteArray& line : lines) {
        for (auto [what, text] : {std::pair{QByteArray(" sent: "), &sent},
                                  std::pair{QByteArray(" received: "), &received}}) {
            if (const qsizetype at = line.indexOf(what); at >= 0) {
                *text += line.mid(at + what.size());
            }
        }
    }
    QCOMPARE(sent, QByteArray(R"(AT%UDL00="internet"\rAT%UDL01="web"\rAT%UDL02=***\r)"));
    QCOMPARE(received, QByteArray(R"(AT%UDL00="internet"\r\r\nOK\r\n)"
                                  R"(AT%UDL01="web"\r\r\nOK\r\n)"
                                  R"(AT%UDL02=***\r\r\nOK\r\n)"));
}

void OutputTest::deviceRepeatingThePassword_data() {
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("refusal");   // the sim's --step rule
    QTest::addColumn<QByteArray>("quoted"); // the outcome's reason holds it; empty: no quote
    QTest::addColumn<QByteArray>("reason"); // the outcome's reason, whole
    // Pieces of the password that must not appear either, in any letter case.
    QTest::addColumn<QByteArrayList>("pieces");

    QTest::newRow("password refused with it in the refusal")
        << Secret << "3=+CME ERROR: invalid password " + QString::fromLatin1(Secret)
        << QByteArray("\"+CME ERROR: invalid password ***\"")
        << QByteArray("The device refused the APN password (step 3 of 3, sent twice): \"+CME "
                      "ERROR: invalid password ***\". It keeps the APN server and user name it "
                      "accepted.")
        << QByteArrayList();
    QTest::newRow("server refused with the password in capitals, before it was sent")
        << Secret << "1=+CME ERROR: PASSWORD PA55-SECRET-0XC0FFEE IN USE"
        << QByteArray("\"+CME ERROR: PASSWORD *** IN USE\"")
        << QByteArray("The device refused the APN server (step 1 of 3, sent twice): \"+CME "
                      "ERROR: PASSWORD *** IN USE\". It accepted no value.")
        << QByteArrayList();
    // Line noise between its bytes: a NUL (which no command line can carry,
    // so the simulator is given the bytes) and tabs.
    const QByteArrayList pieces{"Pa55", "Secret", "C0FFEE"};
    QTest::newRow("password refused with a NUL inside it in the refusal")
        << Secret << R"(3=bytes:\r\n+CME ERROR: invalid password Pa55\x00-Secret-0xC0FFEE\r\n)"
        << QByteArray("\"+CME ERROR: invalid password ***\"")
        << QByteArray("The device refused the APN password (step 3 of 3, sent twice): \"+CME "
                      "ERROR: invalid password ***\". It keeps the APN server and user name it "
                      "accepted.")
        << pieces;
    QTest::newRow("server refused with tabs inside the password, before it was sent")
        << Secret << R"(1=bytes:\r\n+CME ERROR: PA55\t-SECRET-0X\t\tC0FFEE IN USE\r\n)"
        << QByteArray("\"+CME ERROR: *** IN USE\"")
        << QByteArray("The device refused the APN server (step 1 of 3, sent twice): \"+CME "
                      "ERROR: *** IN USE\". It accepted no value.")
        << pieces;
    // Two bytes cannot be hidden in words: the device's words are not quoted.
    QTest::newRow("password too short to hide")
        << QByteArray("Qz") << "1=+CME ERROR: QZ" << QByteArray()
        << QByteArray("The device refused the APN server (step 1 of 3, sent twice). It "
                      "accepted no value.")
        << QByteArrayList();
}

// A device that repeats the password in its refusal, line noise inside it or
// not, gets it printed nowhere: not in the message, the JSON outcome, the run
// log or the trace.
void OutputTest::deviceRepeatingThePassword() {
    QFETCH(QByteArray, password);
    QFETCH(QString, refusal);
    QFETCH(QByteArray, quoted);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArrayList, pieces);

    Simulator sim({"--echo", "--step", refusal});
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;
    const QString passwordFile = config.PrivateFile("password", password + "\n");
    const QString log = config.Path() + "/runs.log";
    const CliResult r = RunCli({"program", "--port", sim.Path(), "--apn", "internet",
                                "--password-file", passwordFile, "--json", "--log", log, "--trace"},
                               config);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 1, r.Out + r.Err);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray logged = file.readAll();

    const QByteArray outcome = Lines(r.Out).last();
    const QString said = QJsonDocument::fromJson(outcome).object()["reason"].toString();
    QCOMPARE(said.toUtf8(), reason);
    QVERIFY2(r.Err.contains("zivive-cli: " + sim.Path().toUtf8() + ": " + reason), r.Err);
    QVERIFY2(logged.contains("\t" + reason + "\t"), logged);
    if (password.size() > 2) {
        // In any letter case, and no sizeable part of it either.
        for (const QByteArray& output : {r.Out, r.Err, logged}) {
            const QByteArray folded = output.toLower();
            for (const QByteArray& part :
                 QByteArrayList{password, password.left(6), password.right(6)} + pieces) {
                QVERIFY2(!folded.contains(part.toLower()), output);
            }
        }
        QVERIFY2(r.Err.contains(quoted), r.Err);
    } else {
        // Of what the device said, the trace shows only the line ends.
        int received = 0;
        for (const QByteArray& line : Lines(r.Err)) {
            const qsizetype at = line.indexOf(" received: ");
            if (at >= 0) {
                ++received;
                QByteArray shown = line.mid(at + 11);
                shown.replace("***", "").replace("\\r", "").replace("\\n", "");
                QVERIFY2(shown.isEmpty(), line);
            }
        }
        QVERIFY2(received > 0, r.Err);
    }
}

QTEST_GUILESS_MAIN(OutputTest)
#include "output_test.moc"
