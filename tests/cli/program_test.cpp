// zivive-cli program against zivive-sim: whole runs with their exit statuses
// and messages, values refused before the port opens, the password prompt on
// a terminal, and runs side by side. The password must never appear in
// anything the program prints. The bytes a run must send are written out in
// full here, not built by the program's own code.

#include "CliProcess.h"
#include "Pty.h"
#include "Simulator.h"

#include <QTest>

namespace {

// In a file, or in the user's operator table: never on the console.
const QByteArray Secret = "Pa55-Secret-0xC0FFEE";
// The password command with it.
const QByteArray SecretSent = "AT%UDL02=\"Pa55-Secret-0xC0FFEE\"\r";

// Replaces "{port}" and "{password-file}" in `args`.
QStringList Expand(QStringList args, const QString& port, const QString& passwordFile) {
    for (QString& arg : args) {
        arg.replace(QStringLiteral("{port}"), port);
        arg.replace(QStringLiteral("{password-file}"), passwordFile);
    }
    return args;
}

QByteArrayList Lines(const QByteArray& text) {
    QByteArrayList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

} // namespace

class ProgramTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void runs_data();
    void runs();
    void portCannotBeOpened_data();
    void portCannotBeOpened();
    void refusedBeforeThePortOpens_data();
    void refusedBeforeThePortOpens();
    void passwordTypedAtThePrompt();
    void twoPortsAtOnce();
    void portHeldByAnotherRun();
};

void ProgramTest::initTestCase() {
    QVERIFY2(QFile::exists(ZIVIVE_CLI), ZIVIVE_CLI);
    QVERIFY2(QFile::exists(ZIVIVE_SIM), ZIVIVE_SIM);
}

void ProgramTest::runs_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArrayList>("sends");
    // The last line on standard output, after the port's name.
    QTest::addColumn<QByteArray>("outcome");
    // Parts of the one message on standard error, or all of it when a part
    // runs to the line end; none when standard error must be empty.
    QTest::addColumn<QStringList>("message");

    const QStringList byFile{"--apn", "internet",        "--user",
                             "web",   "--password-file", "{password-file}"};
    const QByteArray c1 = "AT%UDL00=\"internet\"\r", c2 = "AT%UDL01=\"web\"\r", c3 = SecretSent;

    QTest::newRow("accepted, port given as the device path")
        << QStringList{} << QStringList{"--port", "{port}"} + byFile << 0
        << QByteArrayList{c1, c2, c3} << QByteArray("[4/4] Status: Updated") << QStringList{};
    QTest::newRow("accepted, Com5 mapped to the device in ports.conf")
        << QStringList{} << QStringList{"--port", "com5"} + byFile << 0
        << QByteArrayList{c1, c2, c3} << QByteArray("[4/4] Status: Updated") << QStringList{};
    QTest::newRow("accepted, values from the user's operator table")
        << QStringList{} << QStringList{"--port", "{port}", "--operator", "Bench Net"} << 0
        << QByteArrayList{"AT%UDL00=\"apn.bench\"\r", "AT%UDL01=\"bench\"\r", c3}
        << QByteArray("[4/4] Status: Updated") << QStringList{};
    QTest::newRow("device 600 ms late: every command sent twice, updated")
        << QStringList{"--delay", "600"} << QStringList{"--port", "{port}"} + byFile << 0
        << QByteArrayList{c1, c1, c2, c2, c3, c3} << QByteArray("[4/4] Status: Updated")
        << QStringList{};
    QTest::newRow("silent device: server sent twice, fails at step 1")
        << QStringList{"--default", "silent"} << QStringList{"--port", "{port}"} + byFile << 1
        << QByteArrayList{c1, c1} << QByteArray("[1/4] Status: Failed")
        << QStringList{"zivive-cli: {port}: The device did not answer the APN server (step 1 of 3, "
                       "sent twice). It accepted no value.\n"};
    QTest::newRow("ERROR to the password: sent twice, fails at step 3")
        << QStringList{"--step", "3=error"} << QStringList{"--port", "{port}"} + byFile << 1
        << QByteArrayList{c1, c2, c3, c3} << QByteArray("[3/4] Status: Failed")
        << QStringList{"zivive-cli: {port}: The device refused the APN password (step 3 of 3, "
                       "sent twice): \"ERROR\". It keeps the APN server and user name it "
                       "accepted.\n"};
    // The OKs owed to the first sends come after the resends: they pay for
    // those first sends, and never for the next step's command.
    QTest::newRow("device 600 ms late, ERROR to the password: fails at step 3")
        << QStringList{"--delay", "600", "--step", "3=error"}
        << QStringList{"--port", "{port}"} + byFile << 1 << QByteArrayList{c1, c1, c2, c2, c3, c3}
        << QByteArray("[3/4] Status: Failed")
        << QStringList{"zivive-cli: {port}: The device refused the APN password (step 3 of 3, "
                       "sent twice): \"ERROR\". It keeps the APN server and user name it "
                       "accepted.\n"};
    QTest::newRow("+CME ERROR to the user name: fails at step 2")
        << QStringList{"--step", "2=+CME ERROR: 3"} << QStringList{"--port", "{port}"} + byFile << 1
        << QByteArrayList{c1, c2, c2} << QByteArray("[2/4] Status: Failed")
        << QStringList{"zivive-cli: {port}: The device refused the APN user name (step 2 of 3, "
                       "sent twice): \"+CME ERROR: 3\". It keeps the APN server it accepted.\n"};
    QTest::newRow("accepted, no password file and no terminal: empty password")
        << QStringList{} << QStringList{"--port", "{port}", "--apn", "internet", "--user", "web"}
        << 0 << QByteArrayList{c1, c2, "AT%UDL02=\"\"\r"} << QByteArray("[4/4] Status: Updated")
        << QStringList{"note:", "the APN password is empty"};
    QTest::newRow("accepted, password file others may read: a warning")
        << QStringList{}
        << QStringList{"--port", "{port}", "--apn",           "internet",
                       "--user", "web",    "--password-file", "{open-password-file}"}
        << 0 << QByteArrayList{c1, c2, c3} << QByteArray("[4/4] Status: Updated")
        << QStringList{"warning:", "chmod 600"};
    QTest::newRow("silent device, quiet: nothing but the message")
        << QStringList{"--default", "silent"} << QStringList{"--port", "{port}", "--quiet"} + byFile
        << 1 << QByteArrayList{c1, c1} << QByteArray()
        << QStringList{"zivive-cli: {port}: The device did not answer the APN server (step 1 of 3, "
                       "sent twice). It accepted no value.\n"};
    QTest::newRow("line closed after the user name")
        << QStringList{"--close-after", "2"} << QStringList{"--port", "{port}"} + byFile << 1
        << QByteArrayList{c1, c2} << QByteArray("[2/4] Status: Failed")
        << QStringList{"Lost the connection to {port}", "run the command again"};
}

void ProgramTest::runs() {
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, cliArgs);
    QFETCH(int, exitCode);
    QFETCH(QByteArrayList, sends);
    QFETCH(QByteArray, outcome);
    QFETCH(QStringList, message);

    Simulator sim(simArgs);
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;
    QVERIFY(config.Write("ports.conf", "# the bench\nCom5=" + sim.Path().toUtf8() + "\n"));
    QVERIFY(config.Write("operators.tsv", "Caption\tAPNServer\tAPNUserName\tAPNPassword\n"
                                          "Custom\t\t\t\nBench Net\tapn.bench\tbench\t" +
                                              Secret + "\n"));
    const QString passwordFile = config.PrivateFile("password", Secret + "\n");
    QVERIFY(!passwordFile.isEmpty());

    const QString openFile = config.PrivateFile("open-password", Secret);
    QVERIFY(QFile::setPermissions(openFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
    cliArgs.replaceInStrings(QStringLiteral("{open-password-file}"), openFile);

    const CliResult r =
        RunCli(QStringList{"program"} + Expand(cliArgs, sim.Path(), passwordFile), config);
    QVERIFY(r.Finished);
    QVERIFY2(!r.Out.contains(Secret) && !r.Err.contains(Secret), r.Out + r.Err);
    QVERIFY2(r.ExitCode == exitCode, r.Out + r.Err);

    const QByteArrayList out = Lines(r.Out);
    if (cliArgs.contains("--quiet")) {
        QCOMPARE(r.Out, QByteArray());
    } else {
        QVERIFY2(out.size() >= 2, r.Out);
        const QByteArray port =
            cliArgs.contains("com5") ? "Com5 (" + sim.Path().toUtf8() + ")" : sim.Path().toUtf8();
        QCOMPARE(out.first(), port + ": [0/4] Status: Programming");
        QCOMPARE(out.last(), port + ": " + outcome);
        // One line per tick that sent a command, between the first and the last.
        QCOMPARE(out.size(), sends.size() + 2);
    }

    if (message.isEmpty()) {
        QCOMPARE(r.Err, QByteArray());
    } else {
        QCOMPARE(Lines(r.Err).size(), 1);
        for (const QString& words : Expand(message, sim.Path(), passwordFile)) {
            QVERIFY2(r.Err.contains(words.toUtf8()), r.Err);
        }
    }
    QCOMPARE(sim.Captured(), sends.join());
}

void ProgramTest::portCannotBeOpened_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("portsConf");
    QTest::addColumn<QStringList>("message");

    QTest::newRow("device path that does not exist")
        << "/dev/zivive-no-such-device" << QByteArray()
        << QStringList{"Cannot open /dev/zivive-no-such-device: the device does not exist."};
    QTest::newRow("Com9 mapped to a device that does not exist")
        << "Com9" << QByteArray("Com9=/dev/zivive-no-such-device\n")
        << QStringList{"Cannot open Com9", "/dev/zivive-no-such-device", "does not exist",
                       "ports.conf"};
}

void ProgramTest::portCannotBeOpened() {
    QFETCH(QString, port);
    QFETCH(QByteArray, portsConf);
    QFETCH(QStringList, message);

    ConfigHome config;
    QVERIFY(config.Write("ports.conf", portsConf));
    const QString passwordFile = config.PrivateFile("password", Secret);
    QVERIFY(!passwordFile.isEmpty());

    const CliResult r = RunCli(
        {"program", "--port", port, "--apn", "internet", "--password-file", passwordFile}, config);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 3, r.Out + r.Err);
    QCOMPARE(r.Out, QByteArray());
    for (const QString& words : message) {
        QVERIFY2(r.Err.contains(words.toUtf8()), r.Err);
    }
    // The window's words and the adapter's inner entry mean nothing here.
    QVERIFY2(!r.Err.contains("Update") && !r.Err.contains("Com1"), r.Err);
    QVERIFY(!r.Err.contains(Secret));
}

void ProgramTest::refusedBeforeThePortOpens_data() {
    QTest::addColumn<QStringList>("cliArgs");
    // The password file's text; none when no file is made.
    QTest::addColumn<QByteArray>("passwordFile");
    QTest::addColumn<QByteArray>("portsConf");
    QTest::addColumn<QByteArray>("operators");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("message");

    const QStringList port{"--port", "{port}"};
    const QByteArray none;
    QTest::newRow("server outside the code page")
        << port + QStringList{"--apn", "\u0105pn.example"} << none << none << none << 2
        << QStringList{"APN server holds U+0105 '\u0105'", "Windows-1252"};
    QTest::newRow("server outside the code page, device missing too: the value first")
        << QStringList{"--port", "/dev/zivive-no-such-device", "--apn", "\u0105pn.example"} << none
        << none << none << 2 << QStringList{"APN server holds U+0105"};
    QTest::newRow("user name outside the code page")
        << port + QStringList{"--apn", "internet", "--user", "web\u2713"} << none << none << none
        << 2 << QStringList{"APN user name holds U+2713"};
    QTest::newRow("password outside the code page, not named")
        << port + QStringList{"--apn", "internet", "--password-file", "{password-file}"}
        << Secret + "\u2713" << none << none << 2
        << QStringList{"APN password holds a character that the line cannot carry"};
    QTest::newRow("password file of two lines")
        << port + QStringList{"--apn", "internet", "--password-file", "{password-file}"}
        << Secret + "\n" + Secret + "\n"
        << none << none << 2 << QStringList{"has more than one line"};
    QTest::newRow("password file in Latin-1, not UTF-8")
        << port + QStringList{"--apn", "internet", "--password-file", "{password-file}"}
        << QByteArray("p\xE9ss\n") << none << none << 2 << QStringList{"is not UTF-8 text"};
    QTest::newRow("password file with an overlong form")
        << port + QStringList{"--apn", "internet", "--password-file", "{password-file}"}
        << QByteArray("pa\xC0\xAFss") << none << none << 2 << QStringList{"is not UTF-8 text"};
    QTest::newRow("password file missing")
        << port + QStringList{"--apn", "internet", "--password-file", "/nonexistent/password"}
        << none << none << none << 2
        << QStringList{"the password file /nonexistent/password cannot be read"};
    QTest::newRow("password on the command line")
        << port + QStringList{"--apn", "internet", "--password=" + QString::fromUtf8(Secret)}
        << none << none << none << 2 << QStringList{"never taken from the command line"};
    QTest::newRow("server too long for the line")
        << port + QStringList{"--apn", QString(4085, u'x')} << none << none << none << 2
        << QStringList{"4085 characters long", "at most 4084"};
    QTest::newRow("operator not in the table")
        << port + QStringList{"--operator", "Nowhere"} << none << none << none << 2
        << QStringList{"no operator \"Nowhere\""};
    QTest::newRow("operator table of the user refused")
        << port + QStringList{"--operator", "Vodafone"} << none << none
        << QByteArray("Caption\tAPNServer\n") << 2 << QStringList{"operators.tsv line 1"};
    QTest::newRow("operator and values together")
        << port + QStringList{"--operator", "Vodafone", "--apn", "internet"} << none << none << none
        << 2 << QStringList{"without --apn"};
    QTest::newRow("no port") << QStringList{"--apn", "internet"} << none << none << none << 2
                             << QStringList{"needs --port"};
    QTest::newRow("port neither an entry nor a path")
        << QStringList{"--port", "ttyUSB0", "--apn", "internet"} << none << none << none << 2
        << QStringList{"Com1 to Com16, or the device's path"};
    QTest::newRow("ports.conf with a broken line")
        << QStringList{"--port", "Com2", "--apn", "internet"} << none
        << QByteArray("Com2 /dev/ttyUSB0\n") << none << 2
        << QStringList{"ports.conf line 1", "Fix the file"};
}

void ProgramTest::refusedBeforeThePortOpens() {
    QFETCH(QStringList, cliArgs);
    QFETCH(QByteArray, passwordFile);
    QFETCH(QByteArray, portsConf);
    QFETCH(QByteArray, operators);
    QFETCH(int, exitCode);
    QFETCH(QStringList, message);

    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;
    QVERIFY(config.Write("ports.conf",
                         portsConf.isNull() ? "Com2=" + sim.Path().toUtf8() + "\n" : portsConf));
    if (!operators.isNull()) {
        QVERIFY(config.Write("operators.tsv", operators));
    }
    const QString file = config.PrivateFile("password", passwordFile);

    const CliResult r = RunCli(QStringList{"program"} + Expand(cliArgs, sim.Path(), file), config);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == exitCode, r.Out + r.Err);
    QCOMPARE(Lines(r.Err).size(), 1);
    for (const QString& words : message) {
        QVERIFY2(r.Err.contains(words.toUtf8()), r.Err);
    }
    QVERIFY2(!r.Err.contains(Secret), r.Err);
    // Nothing on standard output: the first progress line comes once the port is open.
    QCOMPARE(r.Out, QByteArray());
    QCOMPARE(sim.Captured(), QByteArray());
}

void ProgramTest::passwordTypedAtThePrompt() {
    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    Pty terminal;
    QVERIFY(terminal.IsValid());
    ConfigHome config;

    Cli cli({"program", "--port", sim.Path(), "--apn", "internet", "--user", "web"}, config);
    cli.Process.setStandardInputFile(terminal.Path());
    cli.Process.setStandardOutputFile(terminal.Path());
    cli.Process.setStandardErrorFile(terminal.Path());
    cli.Process.start();

    QByteArray screen;
    QTRY_VERIFY_WITH_TIMEOUT((screen += terminal.Read()).contains("APN password for "), 10000);
    QVERIFY(terminal.Write(Secret + "\n"));
    QVERIFY(cli.Process.waitForFinished(20000));
    QCOMPARE(cli.Process.exitCode(), 0);
    screen += terminal.Read();

    QVERIFY2(!screen.contains(Secret), screen); // typed without echo, never printed
    QCOMPARE(sim.Captured(), "AT%UDL00=\"internet\"\rAT%UDL01=\"web\"\r" + SecretSent);
    // On a terminal the progress is one line, drawn again at each step.
    const QByteArray progress = screen.mid(screen.indexOf("\r\n") + 2);
    QVERIFY2(progress.startsWith('\r') && progress.count('\r') >= 5, screen);
    QVERIFY2(progress.endsWith("\r\n") && progress.contains("[####] Status: Updated"), screen);
}

void ProgramTest::twoPortsAtOnce() {
    Simulator first({}), second({});
    QVERIFY(!first.Path().isEmpty() && !second.Path().isEmpty());
    ConfigHome config;
    const QString passwordFile = config.PrivateFile("password", Secret);
    QVERIFY(!passwordFile.isEmpty());
    Cli a({"program", "--port", first.Path(), "--apn", "apn.one", "--user", "one",
           "--password-file", passwordFile},
          config);
    Cli b({"program", "--port", second.Path(), "--apn", "apn.two", "--user", "two",
           "--password-file", passwordFile},
          config);
    a.Start();
    b.Start();

    // Both hold their ports at the same time: each has opened before either ends.
    QTRY_VERIFY_WITH_TIMEOUT(a.OutSoFar().contains("[0/4]") && b.OutSoFar().contains("[0/4]"),
                             10000);
    QCOMPARE(a.Process.state(), QProcess::Running);
    QCOMPARE(b.Process.state(), QProcess::Running);

    const CliResult ra = a.Wait(), rb = b.Wait();
    QVERIFY(ra.Finished && rb.Finished);
    QVERIFY2(ra.ExitCode == 0 && rb.ExitCode == 0, ra.Err + rb.Err);
    QCOMPARE(Lines(ra.Out).last(), first.Path().toUtf8() + ": [4/4] Status: Updated");
    QCOMPARE(Lines(rb.Out).last(), second.Path().toUtf8() + ": [4/4] Status: Updated");
    QCOMPARE(first.Captured(), "AT%UDL00=\"apn.one\"\rAT%UDL01=\"one\"\r" + SecretSent);
    QCOMPARE(second.Captured(), "AT%UDL00=\"apn.two\"\rAT%UDL01=\"two\"\r" + SecretSent);
}

void ProgramTest::portHeldByAnotherRun() {
    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;
    const QString passwordFile = config.PrivateFile("password", Secret);
    QVERIFY(!passwordFile.isEmpty());
    Cli first(
        {"program", "--port", sim.Path(), "--apn", "apn.first", "--password-file", passwordFile},
        config);
    first.Start();
    QTRY_VERIFY_WITH_TIMEOUT(first.OutSoFar().contains("[0/4]"), 10000);

    const CliResult second = RunCli(
        {"program", "--port", sim.Path(), "--apn", "apn.second", "--password-file", passwordFile},
        config);
    QVERIFY(second.Finished);
    QVERIFY2(second.ExitCode == 3, second.Out + second.Err);
    QCOMPARE(second.Out, QByteArray());
    QCOMPARE(second.Err, "zivive-cli: Cannot open " + sim.Path().toUtf8() +
                             ": the port is busy. Another program, such as a modem manager or a "
                             "terminal, holds it; close that program and run the command "
                             "again.\n");

    // The run that holds the port goes on undisturbed.
    const CliResult r = first.Wait();
    QVERIFY2(r.Finished && r.ExitCode == 0, r.Out + r.Err);
    QCOMPARE(sim.Captured(), "AT%UDL00=\"apn.first\"\rAT%UDL01=\"\"\r" + SecretSent);
}

QTEST_GUILESS_MAIN(ProgramTest)
#include "program_test.moc"
