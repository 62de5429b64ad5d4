// zivive-cli program against zivive-sim: whole runs with their exit statuses
// and messages, values refused before the port opens, the password prompt on
// a terminal and on standard input, runs side by side, runs stopped by a
// signal, output to a pipe that closes, and no core dump with the password.
// The password must never appear in anything the program prints. The bytes a
// run must send are written out in full here, not built by the program's own
// code.

#include "CliProcess.h"
#include "Pty.h"
#include "Simulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// In a file, or in the user's operator table: never on the console.
const QByteArray Secret = "Pa55-Secret-0xC0FFEE";
// The password command with it.
const QByteArray SecretSent = "AT%UDL02=\"Pa55-Secret-0xC0FFEE\"\r";

// ASCII `text` as PowerShell 5's > writes it: UTF-16, little-endian, after its byte order mark.
QByteArray Utf16(const QByteArray& text) {
    // The mark comes first, then each character becomes two bytes with the low one first: "A"
    // gives FF FE 41 00. The zero high byte is right for ASCII alone.
    QByteArray bytes("\xFF\xFE");
    for (const char c : text) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// The rows for ports.conf and for operators.tsv both expect this reason, so both files must be
// refused in the same words.
const QByteArray Utf16Reason =
    "is UTF-16 text; save it as UTF-8 (Notepad: Save as, Encoding UTF-8; PowerShell: "
    "Set-Content -Encoding UTF8 instead of > or Out-File)";

// Replaces "{port}" and "{password-file}" in `args`.
QStringList Expand(QStringList args, const QString& port, const QString& passwordFile) {
    // `args` is a copy, so the caller's list keeps its placeholders. A placeholder is also
    // replaced inside a longer text, which lets runs() pass its expected messages through here as
    // well as its arguments.
    for (QString& arg : args) {
        arg.replace(QStringLiteral("{port}"), port);
        arg.replace(QStringLiteral("{password-file}"), passwordFile);
    }
    return args;
}

// Splits output into lines without counting the final line end as one more: "a\nb\n" gives two
// lines, and "a\n\n" gives "a" and an empty line. Empty text gives an empty list, so a caller that
// takes first() or last() needs output to be there.
QByteArrayList Lines(const QByteArray& text) {
    QByteArrayList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// Lets every user read and write the simulator's line, for runs as another user.
bool OpenToAll(const QString& path) {
    // The line belongs to the user who started the simulator, so zivive-cli started as another
    // user could not open it without this. The result is returned so that a test stops here and
    // not later at a misleading open error.
    return ::chmod(QFile::encodeName(path).constData(), 0666) == 0;
}

// The files in `dir`.
QStringList FilesIn(const QString& dir) {
    // QDir::Files alone leaves out hidden names and special files. The core dump test needs to see
    // whatever was left in the folder, under whatever name.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Removes the lock files ("LCK..<device>", which begin with the holder's
// process number) that process `pid`, killed, could not remove itself.
void RemoveLockFilesOf(qint64 pid) {
    // A lock is removed when the number on its first line is `pid`, so locks of other programs
    // stay. The line is trimmed because the number may be padded with blanks. A line that is no
    // number converts to 0, which matches no real process.
    for (const char* dir : {"/var/lock", "/run/lock", "/tmp", "/var/tmp"}) {
        for (const QString& name : QDir(dir).entryList({"LCK..*"}, QDir::Files)) {
            QFile lock(QDir(dir).filePath(name));
            if (lock.open(QIODevice::ReadOnly) && lock.readLine().trimmed().toLongLong() == pid) {
                lock.remove();
            }
        }
    }
}

// How often `secret` is in `bytes`, as bytes and as the UTF-16 text of a QString.
qsizetype CopiesOf(const QByteArray& secret, const QByteArray& bytes) {
    // The UTF-16 form is taken straight from the memory of the QString, in the machine's byte
    // order, as a dump would hold it. The length is given in bytes without the terminator: the 20
    // characters of Secret make 40 bytes.
    const QString text = QString::fromLatin1(secret);
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes.count(secret) + bytes.count(utf16);
}

} // namespace

// Qt Test runs each private slot, once per row where a slot of the same name ending in _data
// supplies rows. The class has no fields, so no state passes from one test to the next: each
// builds its own simulator and configuration folder. Exit statuses expected here are 0 for an
// updated device, 1 for a device that failed a step, 2 for a run refused before the port, 3 for a
// port that cannot be opened, and 128 plus the signal number for a stopped run.
class ProgramTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void runs_data();
    void runs();
    void portCannotBeOpened_data();
    void portCannotBeOpened();
    void notASerialLine_data();
    void notASerialLine();
    void portsConfThatIsNoFile_data();
    void portsConfThatIsNoFile();
    void portsConfWithAByteOrderMark();
    void anEntryOfALinkReadsAsTheDeviceItLeadsTo();
    void refusedBeforeThePortOpens_data();
    void refusedBeforeThePortOpens();
    void passwordTypedAtThePrompt_data();
    void passwordTypedAtThePrompt();
    void passwordOnStandardInput_data();
    void passwordOnStandardInput();
    void twoPortsAtOnce();
    void portHeldByAnotherRun();
    void portInExclusiveMode();
    void sameDeviceByTwoNames_data();
    void sameDeviceByTwoNames();
    void stoppedBySignal_data();
    void stoppedBySignal();
    void signalsBeforeTheLoop_data();
    void signalsBeforeTheLoop();
    void killedHolderLeavesTheLineFree();
    void outputPipeClosed();
    void noCoreDumpHoldsThePassword_data();
    void noCoreDumpHoldsThePassword();
};

void ProgramTest::initTestCase() {
    // A failure in initTestCase keeps Qt Test from running the other slots, so a missing program
    // is reported once, by its path, and not as a failure of each test.
    QVERIFY2(QFile::exists(ZIVIVE_CLI), ZIVIVE_CLI);
    QVERIFY2(QFile::exists(ZIVIVE_SIM), ZIVIVE_SIM);
}

// Each row gives the simulator's behaviour, the command line and the exact commands that must
// arrive. Values are streamed in the order of the addColumn calls and must have exactly the column
// types, which is why the empty lists and byte arrays are spelled out.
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

    // The paths are not known while the rows are built, because runs() creates the simulator and
    // the files afterwards. The placeholders stand in the arguments until then.
    const QStringList byFile{"--apn", "internet",        "--user",
                             "web",   "--password-file", "{password-file}"};
    // A command ends with a carriage return alone. The rows list these once per send, so a resend
    // shows as the same command twice in a row.
    const QByteArray c1 = "AT%UDL00=\"internet\"\r", c2 = "AT%UDL01=\"web\"\r", c3 = SecretSent;

    QTest::newRow("accepted, port given as the device path")
        << QStringList{} << QStringList{"--port", "{port}"} + byFile << 0
        << QByteArrayList{c1, c2, c3} << QByteArray("[4/4] Status: Updated") << QStringList{};
    // runs() maps Com5 to the simulator in ports.conf. The commands must be the same as for the
    // plain path; the label on the output lines differs.
    QTest::newRow("accepted, Com5 mapped to the device in ports.conf")
        << QStringList{} << QStringList{"--port", "com5"} + byFile << 0
        << QByteArrayList{c1, c2, c3} << QByteArray("[4/4] Status: Updated") << QStringList{};
    // No COM ports here: any spelling of an entry is the entry.
    QTest::newRow("accepted, COM5 is Com5 on this system")
        << QStringList{} << QStringList{"--port", "COM5"} + byFile << 0
        << QByteArrayList{c1, c2, c3} << QByteArray("[4/4] Status: Updated") << QStringList{};
    // The server and user name differ from those in `byFile`, so the captured bytes show that the
    // values came from the table. The third command stays `c3` because the table row also holds
    // Secret.
    QTest::newRow("accepted, values from the user's operator table")
        << QStringList{} << QStringList{"--port", "{port}", "--operator", "Bench Net"} << 0
        << QByteArrayList{"AT%UDL00=\"apn.bench\"\r", "AT%UDL01=\"bench\"\r", c3}
        << QByteArray("[4/4] Status: Updated") << QStringList{};
    // The answer comes later than the program waits before it repeats a command. Each of the three
    // commands is sent twice, and the late answer still counts: six sends and a successful end.
    QTest::newRow("device 600 ms late: every command sent twice, updated")
        << QStringList{"--delay", "600"} << QStringList{"--port", "{port}"} + byFile << 0
        << QByteArrayList{c1, c1, c2, c2, c3, c3} << QByteArray("[4/4] Status: Updated")
        << QStringList{};
    // With no answer at all the program gives up after the second send. The later commands must
    // not appear, since a step begins only once the one before it is confirmed.
    QTest::newRow("silent device: server sent twice, fails at step 1")
        << QStringList{"--default", "silent"} << QStringList{"--port", "{port}"} + byFile << 1
        << QByteArrayList{c1, c1} << QByteArray("[1/4] Status: Failed")
        << QStringList{"zivive-cli: {port}: The device did not answer the APN server (step 1 of 3, "
                       "sent twice). It accepted no value.\n"};
    // A refusal is retried once like silence is. The first two steps were confirmed, so the
    // message must say which values the device keeps after the failure.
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
    // The device's own error text is quoted in the message, so the text given to the simulator
    // here has to return unchanged in the expected words.
    QTest::newRow("+CME ERROR to the user name: fails at step 2")
        << QStringList{"--step", "2=+CME ERROR: 3"} << QStringList{"--port", "{port}"} + byFile << 1
        << QByteArrayList{c1, c2, c2} << QByteArray("[2/4] Status: Failed")
        << QStringList{"zivive-cli: {port}: The device refused the APN user name (step 2 of 3, "
                       "sent twice): \"+CME ERROR: 3\". It keeps the APN server it accepted.\n"};
    // An empty password is a value of its own: the third command is still sent, with nothing
    // between the quotes, and the step is not skipped.
    QTest::newRow("accepted, empty password file: empty password")
        << QStringList{}
        << QStringList{"--port", "{port}", "--apn",           "internet",
                       "--user", "web",    "--password-file", "{empty-password-file}"}
        << 0 << QByteArrayList{c1, c2, "AT%UDL02=\"\"\r"} << QByteArray("[4/4] Status: Updated")
        << QStringList{};
    // The warning does not stop the run. This row expects success and a message together, so
    // `message` being filled does not by itself mean failure.
    QTest::newRow("accepted, password file others may read: a warning")
        << QStringList{}
        << QStringList{"--port", "{port}", "--apn",           "internet",
                       "--user", "web",    "--password-file", "{open-password-file}"}
        << 0 << QByteArrayList{c1, c2, c3} << QByteArray("[4/4] Status: Updated")
        << QStringList{"warning:", "chmod 600"};
    // The outcome is left empty because runs() expects no standard output at all with --quiet. The
    // error message must still appear.
    QTest::newRow("silent device, quiet: nothing but the message")
        << QStringList{"--default", "silent"} << QStringList{"--port", "{port}", "--quiet"} + byFile
        << 1 << QByteArrayList{c1, c1} << QByteArray()
        << QStringList{"zivive-cli: {port}: The device did not answer the APN server (step 1 of 3, "
                       "sent twice). It accepted no value.\n"};
    // When the line is gone a resend makes no sense: the second command appears once, unlike in
    // the rows where the device refuses or stays silent, and the message speaks of the connection
    // and not of the device's answer.
    QTest::newRow("line closed after the user name")
        << QStringList{"--close-after", "2"} << QStringList{"--port", "{port}"} + byFile << 1
        << QByteArrayList{c1, c2} << QByteArray("[2/4] Status: Failed")
        << QStringList{"Lost the connection to {port}", "run the command again"};
}

// Every row gets the same set-up: a simulator, a ports.conf with Com5, an operator table and three
// password files. A row can thus name any of them through its arguments without preparing anything
// itself.
void ProgramTest::runs() {
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, cliArgs);
    QFETCH(int, exitCode);
    QFETCH(QByteArrayList, sends);
    QFETCH(QByteArray, outcome);
    QFETCH(QStringList, message);

    // The simulator has to start first, because its path is written into ports.conf and replaces
    // "{port}". An empty path means that it did not start.
    Simulator sim(simArgs);
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;
    QVERIFY(config.Write("ports.conf", "# the bench\nCom5=" + sim.Path().toUtf8() + "\n"));
    QVERIFY(config.Write("operators.tsv", "Caption\tAPNServer\tAPNUserName\tAPNPassword\n"
                                          "Custom\t\t\t\nBench Net\tapn.bench\tbench\t" +
                                              Secret + "\n"));
    // This file ends with a line feed and the open one below does not. Both must lead to the same
    // third command, so the line end is not taken as part of the password.
    const QString passwordFile = config.PrivateFile("password", Secret + "\n");
    QVERIFY(!passwordFile.isEmpty());

    const QString openFile = config.PrivateFile("open-password", Secret);
    // The file is created private and then opened to group and others for reading, mode 0644. That
    // is the condition the warning row is about.
    QVERIFY(QFile::setPermissions(openFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // These two placeholders belong to this test alone, so they are replaced here and not in
    // Expand. "{password-file}" with its opening brace does not occur inside
    // "{open-password-file}", so the order of replacement does not matter.
    cliArgs.replaceInStrings(QStringLiteral("{open-password-file}"), openFile);
    const QString emptyFile = config.PrivateFile("empty-password", QByteArray());
    QVERIFY(!emptyFile.isEmpty());
    cliArgs.replaceInStrings(QStringLiteral("{empty-password-file}"), emptyFile);

    const CliResult r =
        RunCli(QStringList{"program"} + Expand(cliArgs, sim.Path(), passwordFile), config);
    QVERIFY(r.Finished);
    // Checked for successful and failed rows alike, on both streams, since an error message could
    // quote a command just as a progress line could.
    QVERIFY2(!r.Out.contains(Secret) && !r.Err.contains(Secret), r.Out + r.Err);
    QVERIFY2(r.ExitCode == exitCode, r.Out + r.Err);

    const QByteArrayList out = Lines(r.Out);
    // The quiet row has no lines to take first() or last() from, so it must not reach the other
    // branch.
    if (cliArgs.contains("--quiet")) {
        QCOMPARE(r.Out, QByteArray());
    } else {
        // The first and the last line must be two different lines before they are compared. The
        // count that follows depends on the sends: the late device with six sends prints eight
        // lines, the silent one with two sends prints four.
        QVERIFY2(out.size() >= 2, r.Out);
        // An entry is labelled with its own spelling and the device without "/dev/", which is five
        // characters: "/dev/pts/3" becomes "Com5 (pts/3)", also when the argument was "com5" or
        // "COM5". A path given directly is shown whole.
        const QByteArray port = cliArgs.contains("com5", Qt::CaseInsensitive)
                                    ? "Com5 (" + sim.Path().toUtf8().mid(5) + ")"
                                    : sim.Path().toUtf8();
        QCOMPARE(out.first(), port + ": [0/4] Status: Programming");
        QCOMPARE(out.last(), port + ": " + outcome);
        // One line per tick that sent a command, between the first and the last.
        QCOMPARE(out.size(), sends.size() + 2);
    }

    if (message.isEmpty()) {
        QCOMPARE(r.Err, QByteArray());
    } else {
        // One line exactly, so a second message or an unexpected warning fails the row even if the
        // expected words are present.
        QCOMPARE(Lines(r.Err).size(), 1);
        // The expected parts hold "{port}" too and need the same replacement. A part that ends in
        // "\n" also proves that nothing follows it on the line.
        for (const QString& words : Expand(message, sim.Path(), passwordFile)) {
            QVERIFY2(r.Err.contains(words.toUtf8()), r.Err);
        }
    }
    // Joining the sends gives the exact byte stream, so an extra, missing or reordered command
    // fails, as does a wrong line end.
    QCOMPARE(sim.Captured(), sends.join());
}

// The same missing device is reached once by its path and once through an entry. Only the second
// message may speak of ports.conf.
void ProgramTest::portCannotBeOpened_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QByteArray>("portsConf");
    QTest::addColumn<QStringList>("message");

    QTest::newRow("device path that does not exist")
        << "/dev/zivive-no-such-device" << QByteArray()
        << QStringList{"Cannot open /dev/zivive-no-such-device: the device does not exist."};
    // The message is checked in parts because it also names the configuration file, whose folder
    // is made anew for the test. It has to lead the reader from the entry to the device and on to
    // the file that maps it.
    QTest::newRow("Com9 mapped to a device that does not exist")
        << "Com9" << QByteArray("Com9=/dev/zivive-no-such-device\n")
        << QStringList{"Cannot open Com9", "/dev/zivive-no-such-device", "does not exist",
                       "ports.conf"};
}

// No simulator is needed, as nothing can be opened. The values themselves are valid, so the run
// passes its earlier checks and must end with status 3, not 2.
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
    // Even the "[0/4]" line must be missing, because it is printed once the port is open. Other
    // tests wait for that line as the sign that a run holds its port.
    QCOMPARE(r.Out, QByteArray());
    for (const QString& words : message) {
        QVERIFY2(r.Err.contains(words.toUtf8()), r.Err);
    }
    // The window's words and the adapter's inner entry mean nothing here.
    QVERIFY2(!r.Err.contains("Update") && !r.Err.contains("Com1"), r.Err);
    QVERIFY(!r.Err.contains(Secret));
}

// Nothing but a serial line is opened: the device gets no byte, the run exit 3.
void ProgramTest::notASerialLine_data() {
    // `target` selects what notASerialLine() puts behind Com9. Rows that give a device path
    // directly do not go through that entry.
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("target"); // "null", "file", "fifo" or "folder"
    QTest::addColumn<QString>("message");

    QTest::newRow("device path /dev/null") << "/dev/null"
                                           << "null"
                                           << "Cannot open /dev/null: it is not a serial port.";
    QTest::newRow("Com9 mapped to /dev/null")
        << "Com9"
        << "null"
        << "Cannot open Com9: /dev/null is not a serial port.";
    // The file is made in the test's own folder, so its full path is not known here and the row
    // expects just the end of the message.
    QTest::newRow("Com9 mapped to a regular file") << "Com9"
                                                   << "file"
                                                   << "is not a serial port.";
    QTest::newRow("Com9 mapped to a FIFO") << "Com9"
                                           << "fifo"
                                           << "is not a serial port.";
    QTest::newRow("Com9 mapped to a folder") << "Com9"
                                             << "folder"
                                             << "is not a serial port.";
    // Each opening of the multiplexer makes a new pseudo-terminal: no line is behind it.
    QTest::newRow("device path /dev/ptmx") << "/dev/ptmx"
                                           << "ptmx"
                                           << "Cannot open /dev/ptmx: it is not a serial port.";
    QTest::newRow("Com9 mapped to /dev/pts/ptmx")
        << "Com9"
        << "pts-ptmx"
        << "Cannot open Com9: /dev/pts/ptmx is not a serial port.";
    QTest::newRow("Com9 mapped to a link to /dev/ptmx") << "Com9"
                                                        << "ptmx-link"
                                                        << "/target is not a serial port.";
}

// Each kind of target is built first, then mapped to Com9. The run must refuse it quickly and
// leave it as it was.
void ProgramTest::notASerialLine() {
    QFETCH(QString, port);
    QFETCH(QString, target);
    QFETCH(QString, message);

    ConfigHome config;
    // The default serves the "null" rows, which have no branch below.
    QString device = QStringLiteral("/dev/null");
    // The name matters to the link row, whose expected message ends in "/target is not a serial
    // port.": the message names the link and not the multiplexer behind it.
    const QString own = config.Path() + "/target";
    if (target == "file") {
        // The file gets known content so that the check at the end can tell whether anything was
        // written to it.
        device = config.PrivateFile("target", "AT\r\n");
    } else if (target == "fifo") {
        // Opening a FIFO from one side can wait until the other side is opened, and nobody opens
        // it here. A program that simply waited would exceed the time limit below.
        QCOMPARE(::mkfifo(QFile::encodeName(own).constData(), 0600), 0);
        device = own;
    } else if (target == "folder") {
        QVERIFY(QDir().mkpath(own));
        device = own;
    } else if (target == "ptmx") {
        device = QStringLiteral("/dev/ptmx");
    } else if (target == "pts-ptmx") {
        device = QStringLiteral("/dev/pts/ptmx");
    } else if (target == "ptmx-link") {
        QVERIFY(QFile::link(QStringLiteral("/dev/ptmx"), own));
        device = own;
    }
    // Written for each row, so that the rows with Com9 find their target. QFile::encodeName gives
    // the bytes of the path as the file system holds them.
    QVERIFY(config.Write("ports.conf", "Com9=" + QFile::encodeName(device) + "\n"));
    const QString passwordFile = config.PrivateFile("password", Secret);

    QElapsedTimer clock;
    clock.start();
    const CliResult r = RunCli(
        {"program", "--port", port, "--apn", "internet", "--password-file", passwordFile}, config);
    // The limit of one second includes starting the program. It separates a refusal from an open
    // or a read that waits for something which does not come.
    QVERIFY2(r.Finished && clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(r.ExitCode == 3, r.Out + r.Err);
    QVERIFY2(r.Err.contains(message.toUtf8()), r.Err);
    // Finding the same four bytes shows that no command reached the file and that opening it did
    // not empty it.
    if (target == "file") {
        QFile written(device);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("AT\r\n"));
    }
}

// A ports.conf that is no readable file is never waited for and never read
// whole: the run stops at once, before the port, and names the file.
void ProgramTest::portsConfThatIsNoFile_data() {
    // `shape` selects what portsConfThatIsNoFile() puts in the place of ports.conf. The "nul" row
    // is a regular file of ordinary size whose content is refused.
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("message");

    QTest::newRow("FIFO") << "fifo"
                          << "ports.conf: is not a regular file";
    // /dev/zero has no end, so reading until the end of the file would go on forever. The kind of
    // file must be checked before its content.
    QTest::newRow("link to /dev/zero") << "zero"
                                       << "ports.conf: is not a regular file";
    QTest::newRow("folder") << "folder"
                            << "ports.conf: is a folder";
    // The file is one byte over the limit, 65,537 bytes, and consists of '#' characters. It is the
    // size and not a line in it that has to be reported.
    QTest::newRow("larger than 64 KiB") << "large"
                                        << "ports.conf: is larger than 64 KiB";
    QTest::newRow("NUL inside a path") << "nul"
                                       << "ports.conf line 1: control character U+0000";
}

void ProgramTest::portsConfThatIsNoFile() {
    QFETCH(QString, shape);
    QFETCH(QString, message);

    ConfigHome config;
    // The path is built by hand because three of the shapes are no files that config.Write could
    // produce. mkfifo and symlink need the zivive-programmer folder to exist already.
    const QByteArray conf = QFile::encodeName(config.Path() + "/zivive-programmer/ports.conf");
    if (shape == "fifo") {
        QCOMPARE(::mkfifo(conf.constData(), 0600), 0);
    } else if (shape == "zero") {
        QCOMPARE(::symlink("/dev/zero", conf.constData()), 0);
    } else if (shape == "folder") {
        QVERIFY(QDir().mkpath(QFile::decodeName(conf)));
    } else if (shape == "large") {
        QVERIFY(config.Write("ports.conf", QByteArray(64 * 1024 + 1, '#')));
    } else {
        // The length must be given: five characters for "Com9=", twelve for the path, one NUL, two
        // for "/x" and the line feed make 21. Without it the text would end at the NUL, leaving
        // "Com9=/dev/ttyUSB0", an ordinary line.
        QVERIFY(config.Write("ports.conf", QByteArray("Com9=/dev/ttyUSB0\0/x\n", 21)));
    }
    const QString passwordFile = config.PrivateFile("password", Secret);

    QElapsedTimer clock;
    clock.start();
    const CliResult r =
        RunCli({"program", "--port", "Com9", "--apn", "internet", "--password-file", passwordFile},
               config);
    // The time limit is part of the test: the FIFO and /dev/zero rows could otherwise hang instead
    // of giving a wrong result.
    QVERIFY2(r.Finished && clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    // Status 2 and not 3 shows that the run stopped at its configuration. Com9 leads to no device
    // here, so reaching the port would give another status and message.
    QVERIFY2(r.ExitCode == 2, r.Out + r.Err);
    QVERIFY2(r.Err.contains(message.toUtf8()), r.Err);
    QCOMPARE(r.Out, QByteArray());
}

// Notepad's "UTF-8 with BOM": the mark is no part of the first line, and
// the entry the file maps opens its device.
void ProgramTest::portsConfWithAByteOrderMark() {
    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;
    // The mark stands directly before '#'. If it counted as text, the first line would no longer
    // begin as a comment and would be refused as a broken entry. The lines also end in CR LF, so
    // the carriage return must not become part of the device path.
    QVERIFY(config.Write("ports.conf",
                         "\xEF\xBB\xBF# the bench\r\nCom5=" + sim.Path().toUtf8() + "\r\n"));
    const QString passwordFile = config.PrivateFile("password", Secret + "\n");
    QVERIFY(!passwordFile.isEmpty());

    const CliResult r = RunCli({"program", "--port", "Com5", "--apn", "internet", "--user", "web",
                                "--password-file", passwordFile},
                               config);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 0, r.Out + r.Err);
    // Standard error must be empty, so the mark is accepted without a warning too.
    QCOMPARE(r.Err, QByteArray());
    QCOMPARE(Lines(r.Out).last(),
             "Com5 (" + sim.Path().toUtf8().mid(5) + "): [4/4] Status: Updated");
    QCOMPARE(sim.Captured(), QByteArray("AT%UDL00=\"internet\"\rAT%UDL01=\"web\"\r") + SecretSent);
}

// An entry mapped to a link, as a by-id one: the lines people read name the
// device it leads to now, "Com6 (pts/3)"; the JSON events keep the link.
void ProgramTest::anEntryOfALinkReadsAsTheDeviceItLeadsTo() {
    Simulator sim({});
    // The expected label below cuts off the nine characters of "/dev/pts/", which is correct for a
    // path of this form alone.
    QVERIFY(sim.Path().startsWith("/dev/pts/"));
    ConfigHome config;
    // The link gets a name that has nothing in common with the device path, so the two cannot be
    // confused in the output.
    const QString link = config.Path() + "/usb-Zivive_Unit_modem_U7-if00-port0";
    QVERIFY(QFile::link(sim.Path(), link));
    QVERIFY(config.Write("ports.conf", "Com6=" + link.toUtf8() + "\n"));
    const QString passwordFile = config.PrivateFile("password", Secret + "\n");
    QVERIFY(!passwordFile.isEmpty());
    // Both runs take the same values, which leaves --json as the one difference between them. The
    // first has ended before the second starts, so the port is free again.
    const QStringList values{"--apn", "internet", "--user", "web", "--password-file", passwordFile};

    const CliResult r = RunCli(QStringList{"program", "--port", "Com6"} + values, config);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 0, r.Out + r.Err);
    QCOMPARE(Lines(r.Out).last(),
             "Com6 (pts/" + sim.Path().toUtf8().mid(9) + "): [4/4] Status: Updated");

    // Here the configured path has to appear as the device, and no part of the resolved path may
    // appear anywhere in the output.
    const CliResult json =
        RunCli(QStringList{"program", "--port", "Com6", "--json"} + values, config);
    QVERIFY2(json.ExitCode == 0, json.Out + json.Err);
    QVERIFY2(json.Out.contains("\"device\":\"" + link.toUtf8() + "\""), json.Out);
    QVERIFY2(!json.Out.contains("pts/"), json.Out);
}

// Each row makes one input wrong, or two where the order of the checks matters. The test maps Com2
// to a working simulator unless a row supplies its own ports.conf, so a check that is missed shows
// up as bytes captured.
void ProgramTest::refusedBeforeThePortOpens_data() {
    QTest::addColumn<QStringList>("cliArgs");
    // The password file's text; none when no file is made.
    QTest::addColumn<QByteArray>("passwordFile");
    QTest::addColumn<QByteArray>("portsConf");
    QTest::addColumn<QByteArray>("operators");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("message");

    const QStringList port{"--port", "{port}"};
    // A null array, which isNull() tells from an empty one. For `portsConf` it selects the usual
    // mapping, and for `operators` it means that no table is written.
    const QByteArray none;
    // U+0105 has no place in Windows-1252, so no byte could be sent for it. A server or user name
    // is not secret, so the message may show the character.
    QTest::newRow("server outside the code page")
        << port + QStringList{"--apn", "\u0105pn.example"} << none << none << none << 2
        << QStringList{"APN server holds U+0105 '\u0105'", "Windows-1252"};
    // Two things are wrong at once. Status 2 and the message about the value show that values are
    // checked before the device is looked for.
    QTest::newRow("server outside the code page, device missing too: the value first")
        << QStringList{"--port", "/dev/zivive-no-such-device", "--apn", "\u0105pn.example"} << none
        << none << none << 2 << QStringList{"APN server holds U+0105"};
    QTest::newRow("user name outside the code page")
        << port + QStringList{"--apn", "internet", "--user", "web\u2713"} << none << none << none
        << 2 << QStringList{"APN user name holds U+2713"};
    // The character is outside the code page as in the rows above, but the message must not say
    // which one it is, because that would reveal a part of the password.
    QTest::newRow("password outside the code page, not named")
        << port + QStringList{"--apn", "internet", "--password-file", "{password-file}"}
        << Secret + "\u2713" << none << none << 2
        << QStringList{"APN password holds a character that cannot be sent: it is not in the "
                       "device's code page, Windows-1252 (which one is not shown, as no part of "
                       "a password is)"};
    // A character nobody types as part of a password is named, with why it
    // cannot be sent.
    const QString carriageReturn =
        "a carriage return (CR), which cannot be sent: it ends the command on the line";
    const QString byteOrderMark = "a byte-order mark (U+FEFF), which cannot be sent: it is not "
                                  "in the device's code page, Windows-1252";
    // The carriage return stands in the middle of the line. Sent as it is, it would end the
    // command there and leave the rest to be taken as a new one.
    QTest::newRow("password file with a CR inside the line")
        << port + QStringList{"--apn", "internet", "--password-file", "{password-file}"}
        << Secret + "\r" + Secret + "\n"
        << none << none << 2 << QStringList{"the APN password holds " + carriageReturn};
    // A carriage return is left off when a line feed follows it, as a row of
    // passwordOnStandardInput shows. Alone at the end it counts as part of the password and is
    // refused.
    QTest::newRow("password file ending in CR without LF")
        << port + QStringList{"--apn", "internet", "--password-file", "{password-file}"}
        << Secret + "\r" << none << none << 2
        << QStringList{"the APN password holds " + carriageReturn};
    // The NUL is added as a one-byte array, because a string literal would be cut off at it.
    QTest::newRow("password file with a NUL")
        << port + QStringList{"--apn", "internet", "--password-file", "{password-file}"}
        << Secret + QByteArray(1, '\0') + "\n"
        << none << none << 2
        << QStringList{"the APN password holds a NUL character (U+0000), which cannot be sent: "
                       "no value may hold a control character"};
    // In ports.conf the same three bytes are skipped, but here they are refused with a message
    // that names them. They cannot be seen in an editor, so the name of the mark is what helps the
    // user.
    QTest::newRow("password file beginning with a byte-order mark")
        << port + QStringList{"--apn", "internet", "--password-file", "{password-file}"}
        << "\xEF\xBB\xBF" + Secret + "\n"
        << none << none << 2 << QStringList{"the APN password holds " + byteOrderMark};
    QTest::newRow("server with a CR")
        << port + QStringList{"--apn", "inter\rnet"} << none << none << none << 2
        << QStringList{"the APN server holds " + carriageReturn};
    QTest::newRow("user name with a byte-order mark")
        << port + QStringList{"--apn", "internet", "--user", "w\uFEFFeb"} << none << none << none
        << 2 << QStringList{"the APN user name holds " + byteOrderMark};
    // A second line is refused instead of ignored, so the program does not choose one of two
    // possible passwords for the user.
    QTest::newRow("password file of two lines")
        << port + QStringList{"--apn", "internet", "--password-file", "{password-file}"}
        << Secret + "\n" + Secret + "\n"
        << none << none << 2 << QStringList{"has more than one line"};
    // E9 would begin a sequence of three bytes in UTF-8, and "s" cannot continue it. The file is
    // refused, not read as Latin-1, although "é" itself could be sent.
    QTest::newRow("password file in Latin-1, not UTF-8")
        << port + QStringList{"--apn", "internet", "--password-file", "{password-file}"}
        << QByteArray("p\xE9ss\n") << none << none << 2 << QStringList{"is not UTF-8 text"};
    // C0 AF would decode to 2F, a slash, written in two bytes where one is enough. UTF-8 forbids
    // that form, so a decoder that accepts it fails this row.
    QTest::newRow("password file with an overlong form")
        << port + QStringList{"--apn", "internet", "--password-file", "{password-file}"}
        << QByteArray("pa\xC0\xAFss") << none << none << 2 << QStringList{"is not UTF-8 text"};
    QTest::newRow("password file missing")
        << port + QStringList{"--apn", "internet", "--password-file", "/nonexistent/password"}
        << none << none << none << 2
        << QStringList{"the password file /nonexistent/password cannot be read"};
    // The argument carries the password itself, so the refusal must not repeat the argument. The
    // check for Secret in refusedBeforeThePortOpens() covers that.
    QTest::newRow("password on the command line")
        << port + QStringList{"--apn", "internet", "--password=" + QString::fromUtf8(Secret)}
        << none << none << none << 2 << QStringList{"never taken from the command line"};
    // One character more than the limit. The command adds ten bytes before the value, then the
    // closing quote and the carriage return, so the longest value of 4084 makes a command of 4096
    // bytes.
    QTest::newRow("server too long for the line")
        << port + QStringList{"--apn", QString(4085, u'x')} << none << none << none << 2
        << QStringList{"4085 characters long", "at most 4084"};
    QTest::newRow("operator not in the table")
        << port + QStringList{"--operator", "Nowhere"} << none << none << none << 2
        << QStringList{"no operator \"Nowhere\""};
    // The typed name differs in the case of its first letter and lacks the last one, and the
    // suggestion still has to be found.
    QTest::newRow("operator mistyped: the nearest caption suggested")
        << port + QStringList{"--operator", "vodafon"} << none << none << none << 2
        << QStringList{"no operator \"vodafon\" in the operator table; did you mean Vodafone? "
                       "zivive-cli operators lists them"};
    // The header has two of the four columns. The run must stop at the user's table and name its
    // line, not go on without that table.
    QTest::newRow("operator table of the user refused")
        << port + QStringList{"--operator", "Vodafone"} << none << none
        << QByteArray("Caption\tAPNServer\n") << 2 << QStringList{"operators.tsv line 1"};
    QTest::newRow("operator and values together")
        << port + QStringList{"--operator", "Vodafone", "--apn", "internet"} << none << none << none
        << 2 << QStringList{"without --apn"};
    // The operator table's password and a password file cannot both be meant.
    QTest::newRow("operator and a password file together")
        << port + QStringList{"-o", "Vodafone", "--password-file", "{password-file}"}
        << Secret + "\n"
        << none << none << 2
        << QStringList{"--operator takes all three values from the operator table: give it "
                       "without --apn, --user and --password-file"};
    QTest::newRow("no port") << QStringList{"--apn", "internet"} << none << none << none << 2
                             << QStringList{"needs --port"};
    // A bare device name is not completed to "/dev/ttyUSB0". The message has to tell the user the
    // two forms that are accepted.
    QTest::newRow("port neither an entry nor a path")
        << QStringList{"--port", "ttyUSB0", "--apn", "internet"} << none << none << none << 2
        << QStringList{"Com1 to Com16, or the device's path"};
    // The line has a blank where '=' belongs. The run is refused for the whole file, and the
    // message has to give the line number.
    QTest::newRow("ports.conf with a broken line")
        << QStringList{"--port", "Com2", "--apn", "internet"} << none
        << QByteArray("Com2 /dev/ttyUSB0\n") << none << 2
        << QStringList{"ports.conf line 1", "Fix the file"};
    // One message for the file, not one for each line.
    QTest::newRow("ports.conf in UTF-16")
        << QStringList{"--port", "Com2", "--apn", "internet"} << none
        << Utf16("# mine\r\nCom2=/dev/ttyUSB0\r\n") << none << 2
        << QStringList{"/zivive-programmer/ports.conf: " + QString::fromUtf8(Utf16Reason) +
                       ". Fix the file, or give "};
    // The same conversion and the same reason as for ports.conf, now for a file that is read only
    // when an operator is asked for.
    QTest::newRow("operator table in UTF-16")
        << port + QStringList{"--operator", "Vodafone"} << none << none
        << Utf16("Caption\tAPNServer\tAPNUserName\tAPNPassword\r\nVodafone\tinternet\tweb\tweb\r\n")
        << 2 << QStringList{"/zivive-programmer/operators.tsv: " + QString::fromUtf8(Utf16Reason)};
}

// The simulator runs and would answer, so an unchanged, empty capture really means that nothing
// was sent. A device that was missing anyway would prove less.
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
    // isNull() and not isEmpty() decides, so a row could also ask for an empty ports.conf.
    QVERIFY(config.Write("ports.conf",
                         portsConf.isNull() ? "Com2=" + sim.Path().toUtf8() + "\n" : portsConf));
    if (!operators.isNull()) {
        QVERIFY(config.Write("operators.tsv", operators));
    }
    // Made for each row, also where the arguments do not mention it. Expand puts its path in only
    // where "{password-file}" stands.
    const QString file = config.PrivateFile("password", passwordFile);

    const CliResult r = RunCli(QStringList{"program"} + Expand(cliArgs, sim.Path(), file), config);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == exitCode, r.Out + r.Err);
    // A row with two things wrong still gets one message, so the program must stop at the first
    // check that fails.
    QCOMPARE(Lines(r.Err).size(), 1);
    for (const QString& words : message) {
        QVERIFY2(r.Err.contains(words.toUtf8()), r.Err);
    }
    QVERIFY2(!r.Err.contains(Secret), r.Err);
    // Nothing on standard output: the first progress line comes once the port is open.
    QCOMPARE(r.Out, QByteArray());
    QCOMPARE(sim.Captured(), QByteArray());
}

// Both rows expect the same prompt and the same commands. The columns hold the extra arguments
// alone.
void ProgramTest::passwordTypedAtThePrompt_data() {
    QTest::addColumn<QStringList>("passwordArgs");
    QTest::newRow("no --password-file") << QStringList{};
    // Read as it is typed, "-" would echo it: the prompt reads it instead.
    QTest::newRow("--password-file - on a terminal") << QStringList{"--password-file", "-"};
}

// The program gets a real terminal for all its streams, as the prompt and the redrawn progress
// line depend on one. The test plays the user on the other side of it.
void ProgramTest::passwordTypedAtThePrompt() {
    QFETCH(QStringList, passwordArgs);

    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    Pty terminal;
    QVERIFY(terminal.IsValid());
    ConfigHome config;

    // The object is built first and started below, because the redirections take effect only if
    // they are set before the process starts.
    Cli cli(QStringList{"program", "--port", sim.Path(), "--apn", "internet", "--user", "web"} +
                passwordArgs,
            config);
    cli.Process.setStandardInputFile(terminal.Path());
    cli.Process.setStandardOutputFile(terminal.Path());
    cli.Process.setStandardErrorFile(terminal.Path());
    cli.Process.start();

    QByteArray screen;
    // The macro evaluates its expression again and again, so each round adds what has arrived
    // since the last one. Waiting for the prompt matters: a password typed earlier could reach the
    // terminal while it still echoes.
    QTRY_VERIFY_WITH_TIMEOUT((screen += terminal.Read()).contains("APN password for "), 10000);
    QVERIFY(terminal.Write(Secret + "\n"));
    QVERIFY(cli.Process.waitForFinished(20000));
    QCOMPARE(cli.Process.exitCode(), 0);
    // Reads what was written between the last look at the screen and the end of the program,
    // without which the final progress would be missing from the checks.
    screen += terminal.Read();

    QVERIFY2(!screen.contains(Secret), screen); // typed without echo, never printed
    QCOMPARE(sim.Captured(), "AT%UDL00=\"internet\"\rAT%UDL01=\"web\"\r" + SecretSent);
    // On a terminal the progress is one line, drawn again at each step.
    const QByteArray progress = screen.mid(screen.indexOf("\r\n") + 2);
    // The part after the first line end begins once the prompt is done. Without resends a run
    // reports five times: the start, three sends and the result. Each redraw begins with a
    // carriage return, so at least five must be there.
    QVERIFY2(progress.startsWith('\r') && progress.count('\r') >= 5, screen);
    QVERIFY2(progress.endsWith("\r\n") && progress.contains("[####] Status: Updated"), screen);
}

// An empty `message` marks a row that must succeed, and passwordOnStandardInput() chooses its
// checks by that. In the refused rows `sends` is empty as well.
void ProgramTest::passwordOnStandardInput_data() {
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArrayList>("sends");
    // Parts of the one message on standard error; none when it must be empty.
    QTest::addColumn<QStringList>("message");

    const QStringList values{"--port", "{port}", "--apn", "internet", "--user", "web"};
    // "-" makes standard input the password file. The rows with `values` alone leave the option
    // out and must be refused, because the tests give them no terminal.
    const QStringList fromStdin = values + QStringList{"--password-file", "-"};
    const QByteArray c1 = "AT%UDL00=\"internet\"\r", c2 = "AT%UDL01=\"web\"\r";
    const QStringList noTerminal{"no terminal to ask for the APN password on", "--password-file -"};

    QTest::newRow("--password-file -: the line piped in is the password")
        << fromStdin << Secret + "\n"
        << 0 << QByteArrayList{c1, c2, SecretSent} << QStringList{};
    // The pair CR LF goes as a whole. Leaving off the line feed alone would keep a carriage
    // return, and the run would be refused.
    QTest::newRow("--password-file -: a Windows line end is left off")
        << fromStdin << Secret + "\r\n"
        << 0 << QByteArrayList{c1, c2, SecretSent} << QStringList{};
    // End of input without any line counts as an empty password, in the same way as an empty
    // password file does.
    QTest::newRow("--password-file -: no input is an empty password")
        << fromStdin << QByteArray() << 0 << QByteArrayList{c1, c2, "AT%UDL02=\"\"\r"}
        << QStringList{};
    QTest::newRow("--password-file -: two lines refused, nothing sent")
        << fromStdin << Secret + "\n" + Secret + "\n"
        << 2 << QByteArrayList{} << QStringList{"standard input has more than one line"};
    // 5000 characters are still read to the end, so the message can give the exact length.
    QTest::newRow("--password-file -: too long for any command, nothing sent")
        << fromStdin << QByteArray(5000, 'x') << 2 << QByteArrayList{}
        << QStringList{"the APN password is 5000 characters long; the device takes at most 4084"};
    // 13000 bytes are more than the program reads. It gives up without a length to report, so this
    // row expects a different message from the one above.
    QTest::newRow("--password-file -: too large to read, nothing sent")
        << fromStdin << QByteArray(13000, 'x') << 2 << QByteArrayList{}
        << QStringList{"standard input is too large to hold a password: the device takes a "
                       "password of at most 4084 characters"};
    // Without --password-file a password piped in is not read: it might be
    // meant for another program.
    QTest::newRow("no --password-file, a password piped in: refused, nothing sent")
        << values << Secret + "\n"
        << 2 << QByteArrayList{} << noTerminal;
    // --quiet leaves out progress and not errors, and it does not turn a missing password into an
    // empty one.
    QTest::newRow("no --password-file, nothing piped in, quiet: still refused")
        << values + QStringList{"--quiet"} << QByteArray() << 2 << QByteArrayList{} << noTerminal;
    // The missing device would give status 3. Status 2 shows that the password is settled before
    // the port is tried.
    QTest::newRow("no --password-file, device missing too: the command line first")
        << QStringList{"--port", "/dev/zivive-no-such-device", "--apn", "internet"} << QByteArray()
        << 2 << QByteArrayList{} << noTerminal;
}

void ProgramTest::passwordOnStandardInput() {
    QFETCH(QStringList, cliArgs);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QByteArrayList, sends);
    QFETCH(QStringList, message);

    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;

    // No password file exists in this test, so an empty text takes its place in Expand. None of
    // the rows contains that placeholder.
    const CliResult r =
        RunCli(QStringList{"program"} + Expand(cliArgs, sim.Path(), QString()), config, input);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == exitCode, r.Out + r.Err);
    // Checked for refused rows too, where the password was piped in and a message could have
    // quoted it.
    QVERIFY2(!r.Out.contains(Secret) && !r.Err.contains(Secret), r.Out + r.Err);
    if (message.isEmpty()) {
        QCOMPARE(r.Err, QByteArray());
        QCOMPARE(Lines(r.Out).last(), sim.Path().toUtf8() + ": [4/4] Status: Updated");
    } else {
        QCOMPARE(Lines(r.Err).size(), 1);
        for (const QString& words : message) {
            QVERIFY2(r.Err.contains(words.toUtf8()), r.Err);
        }
        QCOMPARE(r.Out, QByteArray()); // the port was never opened
    }
    // For a refused row the join is empty, so this also checks that the device received nothing.
    QCOMPARE(sim.Captured(), sends.join());
}

// Two runs share one configuration folder and one password file but use different ports and
// values. Nothing they share may make one of them wait for or refuse the other.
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
    // Start returns while the program runs, in contrast to RunCli, which comes back with the
    // finished result. The two runs can therefore overlap.
    a.Start();
    b.Start();

    // Both hold their ports at the same time: each has opened before either ends.
    QTRY_VERIFY_WITH_TIMEOUT(a.OutSoFar().contains("[0/4]") && b.OutSoFar().contains("[0/4]"),
                             10000);
    // "[0/4]" in both outputs shows that both ports were opened, and that both processes still run
    // shows that neither had ended by then. Without this check, two runs one after the other would
    // pass as well.
    QCOMPARE(a.Process.state(), QProcess::Running);
    QCOMPARE(b.Process.state(), QProcess::Running);

    const CliResult ra = a.Wait(), rb = b.Wait();
    QVERIFY(ra.Finished && rb.Finished);
    QVERIFY2(ra.ExitCode == 0 && rb.ExitCode == 0, ra.Err + rb.Err);
    QCOMPARE(Lines(ra.Out).last(), first.Path().toUtf8() + ": [4/4] Status: Updated");
    QCOMPARE(Lines(rb.Out).last(), second.Path().toUtf8() + ": [4/4] Status: Updated");
    // Different values for each run make it visible if a command went to the wrong line.
    QCOMPARE(first.Captured(), "AT%UDL00=\"apn.one\"\rAT%UDL01=\"one\"\r" + SecretSent);
    QCOMPARE(second.Captured(), "AT%UDL00=\"apn.two\"\rAT%UDL01=\"two\"\r" + SecretSent);
}

// The second run starts while the first is in the middle of its work. It has to be refused without
// sending a byte or disturbing the first.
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
    // The first run must hold the port before the second starts. Otherwise the second could win,
    // and the expected messages would be exchanged.
    QTRY_VERIFY_WITH_TIMEOUT(first.OutSoFar().contains("[0/4]"), 10000);

    const CliResult second = RunCli(
        {"program", "--port", sim.Path(), "--apn", "apn.second", "--password-file", passwordFile},
        config);
    QVERIFY(second.Finished);
    QVERIFY2(second.ExitCode == 3, second.Out + second.Err);
    QCOMPARE(second.Out, QByteArray());
    // The holder is named: it is the first run.
    QCOMPARE(second.Err, "zivive-cli: Cannot open " + sim.Path().toUtf8() +
                             ": the port is busy. Another program (zivive-cli, process " +
                             QByteArray::number(first.Process.processId()) +
                             ") holds it; close that program and run the command again.\n");

    // The run that holds the port goes on undisturbed.
    const CliResult r = first.Wait();
    QVERIFY2(r.Finished && r.ExitCode == 0, r.Out + r.Err);
    // The stream holds the first run's commands and nothing of "apn.second". No --user was given,
    // so the second command carries an empty value.
    QCOMPARE(sim.Captured(), "AT%UDL00=\"apn.first\"\rAT%UDL01=\"\"\r" + SecretSent);
}

// A line another program holds in exclusive mode is busy, for root too,
// whom the kernel would let open it: nothing is sent and its settings stay.
void ProgramTest::portInExclusiveMode() {
    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;
    const QString passwordFile = config.PrivateFile("password", Secret);
    QVERIFY(!passwordFile.isEmpty());
    // The entry is used so that the message shows its label together with the device.
    QVERIFY(config.Write("ports.conf", "Com4=" + sim.Path().toUtf8() + "\n"));
    const QByteArray path = QFile::encodeName(sim.Path());
    // The test itself is the other program. O_NOCTTY keeps the line from becoming its controlling
    // terminal, O_NONBLOCK keeps the open from waiting for a carrier, and O_CLOEXEC keeps the
    // started programs from inheriting the descriptor.
    const int holder = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY2(holder >= 0, std::strerror(errno));
    // The settings are read before the run so that they can be compared afterwards. A program that
    // prepares a serial line would switch off flags such as echo and line editing.
    termios before{};
    QCOMPARE(::tcgetattr(holder, &before), 0);
    // From here on the kernel refuses further opens of the line, except for a privileged process.
    // The program must therefore find out about the mode by itself when it runs as root.
    QCOMPARE(::ioctl(holder, TIOCEXCL), 0);

    const QStringList args{"program",  "--port",          "Com4",      "--apn",
                           "apn.held", "--password-file", passwordFile};
    const CliResult r = RunCli(args, config);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 3, r.Out + r.Err);
    QCOMPARE(r.Out, QByteArray());
    // This holder is no zivive-cli run, so the message names kinds of programs and gives no
    // process number, unlike in portHeldByAnotherRun().
    QCOMPARE(r.Err, "zivive-cli: Cannot open Com4 (" + sim.Path().toUtf8().mid(5) +
                        "): the port is busy. Another program, such as a modem manager or a "
                        "terminal, holds it; close that program and run the command again.\n");
    termios after{};
    // Read through the descriptor that was open all along, so the check does not open the line
    // anew.
    QCOMPARE(::tcgetattr(holder, &after), 0);
    QCOMPARE(after.c_lflag, before.c_lflag);
    QCOMPARE(after.c_iflag, before.c_iflag);
    QCOMPARE(sim.Captured(), QByteArray());

    // Let go, the line is the run's.
    QCOMPARE(::ioctl(holder, TIOCNXCL), 0);
    ::close(holder);
    // The same arguments succeed once the mode is lifted and the descriptor closed. The refusal
    // above was thus due to the holder and not to the mapping or the values.
    const CliResult free = RunCli(args, config);
    QVERIFY2(free.Finished && free.ExitCode == 0, free.Out + free.Err);
    QCOMPARE(sim.Captured(), "AT%UDL00=\"apn.held\"\rAT%UDL01=\"\"\r" + SecretSent);
}

// Both orders are tried because the lock must not depend on which of the two names comes first.
void ProgramTest::sameDeviceByTwoNames_data() {
    QTest::addColumn<bool>("linkFirst");
    QTest::newRow("symlink first, then the device's own path") << true;
    QTest::newRow("device's own path first, then a symlink") << false;
}

// Each port is locked by the device it opens, not by the name it was given.
void ProgramTest::sameDeviceByTwoNames() {
    QFETCH(bool, linkFirst);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("zivive0"));
    // The simulator makes the link itself. Both names then lead to one line, and its capture
    // collects whatever arrives by either name.
    Simulator sim({"--link", link});
    QVERIFY(!sim.Path().isEmpty());
    QVERIFY(QFileInfo(link).isSymLink());
    const QString firstName = linkFirst ? link : sim.Path();
    const QString secondName = linkFirst ? sim.Path() : link;
    ConfigHome config;
    const QString passwordFile = config.PrivateFile("password", Secret);
    QVERIFY(!passwordFile.isEmpty());

    Cli first({"program", "--port", firstName, "--apn", "apn.first", "--user", "first",
               "--password-file", passwordFile},
              config);
    first.Start();
    QTRY_VERIFY_WITH_TIMEOUT(first.OutSoFar().contains("[0/4]"), 10000);

    const CliResult second = RunCli({"program", "--port", secondName, "--apn", "apn.second",
                                     "--user", "second", "--password-file", passwordFile},
                                    config);
    QVERIFY(second.Finished);
    QVERIFY2(second.ExitCode == 3, second.Out + second.Err);
    QCOMPARE(second.Out, QByteArray());
    // The message has to use the name given to this run, although the lock was found through the
    // device. The process number shows that the holder was recognised under its other name.
    QVERIFY2(second.Err.contains("Cannot open " + secondName.toUtf8() + ": the port is busy") &&
                 second.Err.contains("process " + QByteArray::number(first.Process.processId())),
             second.Err);

    const CliResult r = first.Wait();
    QVERIFY2(r.Finished && r.ExitCode == 0, r.Out + r.Err);
    // A path given directly is repeated as it was given, even if it is a link. Only a mapped entry
    // is labelled with the device that the link leads to.
    QCOMPARE(Lines(r.Out).last(), firstName.toUtf8() + ": [4/4] Status: Updated");
    QCOMPARE(sim.Captured(), "AT%UDL00=\"apn.first\"\rAT%UDL01=\"first\"\r" + SecretSent);
}

// The exit status is 128 plus the signal number: SIGHUP is 1 and gives 129, SIGINT is 2 and gives
// 130, SIGTERM is 15 and gives 143.
void ProgramTest::stoppedBySignal_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("step"); // the step whose command is left unanswered
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<int>("exitCode");
    // The message after "zivive-cli: PORT: ".
    QTest::addColumn<QByteArray>("message");

    // What the device keeps follows from the step: the values of the steps before it were
    // confirmed, and that of the step itself was not. At step 2 this leaves the server alone.
    const QByteArray none = "It accepted no value.";
    const QByteArray server = "It keeps the APN server it accepted.";
    const QByteArray both = "It keeps the APN server and user name it accepted.";
    const QByteArray at1 = "at step 1 of 3, before the device confirmed the APN server. ";
    const QByteArray at2 = "at step 2 of 3, before the device confirmed the APN user name. ";
    const QByteArray at3 = "at step 3 of 3, before the device confirmed the APN password. ";

    QTest::newRow("SIGINT at the server")
        << SIGINT << 1 << false << 130 << "stopped by SIGINT " + at1 + none;
    QTest::newRow("SIGTERM at the user name")
        << SIGTERM << 2 << false << 143 << "stopped by SIGTERM " + at2 + server;
    QTest::newRow("SIGHUP at the password")
        << SIGHUP << 3 << false << 129 << "stopped by SIGHUP " + at3 + both;
    // Root may open a line left in exclusive mode; another user may not.
    QTest::newRow("as nobody: SIGINT at the password")
        << SIGINT << 3 << true << 130 << "stopped by SIGINT " + at3 + both;
    QTest::newRow("as nobody: SIGTERM at the server")
        << SIGTERM << 1 << true << 143 << "stopped by SIGTERM " + at1 + none;
    QTest::newRow("as nobody: SIGHUP at the user name")
        << SIGHUP << 2 << true << 129 << "stopped by SIGHUP " + at2 + server;
}

// A stopped run closes its port: the line is free for the next run at once,
// which must succeed as the same user.
void ProgramTest::stoppedBySignal() {
    QFETCH(int, signal);
    QFETCH(int, step);
    QFETCH(bool, asNobody);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);

    // Empty means that zivive-cli runs as the user who runs the test.
    std::optional<OtherUser> user;
    if (asNobody) {
        // Only root can start a program as another user. The rows that do not need this run in
        // either case.
        if (::geteuid() != 0) {
            QSKIP("the test does not run as root: the rows above already run as a user "
                  "without root's privileges");
        }
        user = Nobody();
        if (!user) {
            QSKIP("no user \"nobody\" to run zivive-cli as");
        }
    }
    // The step's first command gets no answer: the run waits at that step.
    Simulator sim({"--reply", QString::number(step) + "=silent"});
    QVERIFY(!sim.Path().isEmpty());
    if (user) {
        QVERIFY(OpenToAll(sim.Path()));
    }
    ConfigHome config(user.has_value());
    // The three commands of a full run. The first `step` of them are what the stopped run has
    // sent, and all three are what the next run adds.
    const QByteArrayList commands{"AT%UDL00=\"internet\"\r", "AT%UDL01=\"web\"\r", SecretSent};
    // The text that the progress line shows after the step's command has gone out. `step` counts
    // from 1 and the list from 0.
    const QByteArray stepSent = QByteArrayList{"sent the APN server", "sent the APN user name",
                                               "sent the APN password"}[step - 1];
    // The password comes through standard input, so no private file has to be readable for the
    // other user.
    const QStringList args{"program", "--port", sim.Path(),        "--apn", "internet",
                           "--user",  "web",    "--password-file", "-"};

    Cli cli(args, config);
    // Set before Start, because the user has to be changed in the child process before zivive-cli
    // runs.
    cli.Setup.User = user;
    cli.Start(Secret + "\n");
    // The signal is sent only after the step's command was reported as sent. Earlier it could hit
    // the step before, and the message would differ.
    QTRY_VERIFY_WITH_TIMEOUT(cli.OutSoFar().contains(stepSent), 10000);
    QCOMPARE(::kill(static_cast<pid_t>(cli.Process.processId()), signal), 0);
    const CliResult r = cli.Wait(5000);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == exitCode, r.Out + r.Err);
    const QByteArray port = sim.Path().toUtf8();
    // The last line gives the step at which the run stopped, with its own word in place of
    // "Failed".
    QCOMPARE(Lines(r.Out).last(), port + ": [" + QByteArray::number(step) + "/4] Status: Stopped");
    QCOMPARE(r.Err, "zivive-cli: " + port + ": " + message + "\n");
    // Nothing after the step's command; its resend at most, should the
    // signal have come after the next tick.
    const QByteArray sent = commands.mid(0, step).join();
    // Kept because the simulator goes on collecting: the next run's bytes are added to these. At
    // step 2 they are the first two commands, or those with the second repeated.
    const QByteArray stopped = sim.Captured();
    QVERIFY2(stopped == sent || stopped == sent + commands[step - 1], stopped);

    // Started at once, without a pause. The simulator's silence was meant for one command and is
    // used up, so this run gets its answers and must end with status 0.
    const CliResult next = RunCli(args, config, Secret + "\n", user);
    QVERIFY(next.Finished);
    QVERIFY2(next.ExitCode == 0, next.Out + next.Err);
    QCOMPARE(sim.Captured(), stopped + commands.join());
}

// `sent` lists the signals in the order of sending, which differs from the order of delivery in
// several rows. That is what makes the rows tell the two apart.
void ProgramTest::signalsBeforeTheLoop_data() {
    QTest::addColumn<int>("ignored"); // inherited as ignored; 0: none
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<int>("exitCode"); // 0: the run goes on and ends Updated
    QTest::addColumn<QByteArray>("stoppedBy");

    // Sent while the program is stopped (SIGSTOP), both are delivered at
    // SIGCONT, lowest number first, and both handlers run before the loop
    // reads the pipe. A handler blocks the other stop signals, so the pipe
    // holds SIGHUP (1), then SIGINT (2), then SIGTERM (15): the first drained
    // is the one reported, whatever the order of sending. Handlers that
    // interrupted one another would put SIGTERM first.
    QTest::newRow("SIGTERM then SIGINT: SIGINT, the first in the pipe")
        << 0 << QList<int>{SIGTERM, SIGINT} << 130 << QByteArray("SIGINT");
    QTest::newRow("SIGTERM then SIGHUP: SIGHUP, the first in the pipe")
        << 0 << QList<int>{SIGTERM, SIGHUP} << 129 << QByteArray("SIGHUP");
    // Inherited as ignored, SIGHUP stays ignored: caught, it would be the
    // first in the pipe, ahead of SIGINT.
    QTest::newRow("SIGHUP ignored, SIGHUP then SIGINT: SIGINT")
        << SIGHUP << QList<int>{SIGHUP, SIGINT} << 130 << QByteArray("SIGINT");
    QTest::newRow("SIGINT ignored, SIGINT then SIGTERM: SIGTERM")
        << SIGINT << QList<int>{SIGINT, SIGTERM} << 143 << QByteArray("SIGTERM");
    // Alone, an ignored signal leaves the run to its end.
    QTest::newRow("SIGTERM ignored, SIGTERM alone: the run ends Updated")
        << SIGTERM << QList<int>{SIGTERM} << 0 << QByteArray();
}

// The state letter of process `pid` in /proc/PID/stat ('T' when stopped).
char ProcessState(pid_t pid) {
    // A process that has gone has no such file. '?' equals no state the caller waits for, so the
    // caller goes on polling until its time is up.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return '?';
    }
    const QByteArray text = stat.readAll();
    // "PID (COMMAND) STATE ...": the command may hold blanks and parentheses.
    const qsizetype close = text.lastIndexOf(") ");
    // Searching from the end passes over parentheses inside the name: in "12 (a) b) T 1" the last
    // ") " stands before the T. A text that ends too early gives '?' instead of a read beyond its
    // end.
    return close < 0 || close + 2 >= text.size() ? '?' : text[close + 2];
}

void ProgramTest::signalsBeforeTheLoop() {
    QFETCH(int, ignored);
    QFETCH(QList<int>, sent);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, stoppedBy);

    // The APN server gets no answer at first: the run waits at step 1 (and
    // ends Updated on its resend when nothing stops it).
    Simulator sim({"--reply", "1=silent"});
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;
    Cli cli({"program", "--port", sim.Path(), "--apn", "internet", "--user", "web",
             "--password-file", "-"},
            config);
    // The child starts with this signal already ignored, as programs started by nohup do with
    // SIGHUP. 0 leaves the signals as they are.
    cli.Setup.Ignored = ignored;
    cli.Start(Secret + "\n");
    QTRY_VERIFY_WITH_TIMEOUT(cli.OutSoFar().contains("sent the APN server"), 10000);
    const auto pid = static_cast<pid_t>(cli.Process.processId());
    // SIGSTOP cannot be caught, so the program stops wherever it is and runs none of its handlers.
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    // Sent before it has stopped, a signal could be handled at once, and the
    // SIGCONT below would cancel a stop still pending.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessState(pid) == 'T', 5000);
    // A stopped process does not act on these signals. They stay pending together and take effect
    // when it continues, so the time between the calls does not matter.
    for (const int signal : sent) {
        QCOMPARE(::kill(pid, signal), 0);
    }
    QCOMPARE(::kill(pid, SIGCONT), 0);
    // The time must also be enough for the row in which the run goes on: it waits for the resend
    // at step 1 and then completes the other steps.
    const CliResult r = cli.Wait(10000);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == exitCode, r.Out + r.Err);
    if (exitCode == 0) {
        QVERIFY2(Lines(r.Out).last().endsWith("Status: Updated"), r.Out);
        QCOMPARE(r.Err, QByteArray());
    } else {
        // One report, of the first signal drained.
        QCOMPARE(r.Err.count("stopped by"), 1);
        // The step shows that the run was still waiting for its first answer when it was stopped.
        QVERIFY2(r.Err.contains("stopped by " + stoppedBy + " at step 1 of 3"), r.Err);
    }
}

// A run as root killed by SIGKILL mid-run leaves nothing behind that holds
// the line: the next run, by another user, gets it at once and ends Updated.
void ProgramTest::killedHolderLeavesTheLineFree() {
    // The line passes from root to a user with fewer rights, so the test has to begin as root.
    if (::geteuid() != 0) {
        QSKIP("the test does not run as root: no other user to hand the line to");
    }
    const std::optional<OtherUser> user = Nobody();
    if (!user) {
        QSKIP("no user \"nobody\" to run zivive-cli as");
    }
    // The server's first command gets no answer: the run holds the line at step 1.
    Simulator sim({"--reply", "1=silent"});
    QVERIFY(!sim.Path().isEmpty());
    // Done before either run. The second one opens the line without root's rights and would
    // otherwise be refused for its permissions.
    QVERIFY(OpenToAll(sim.Path()));
    ConfigHome config(true);
    const QStringList args{"program", "--port", sim.Path(),        "--apn", "internet",
                           "--user",  "web",    "--password-file", "-"};

    Cli holder(args, config);
    holder.Start(Secret + "\n");
    QTRY_VERIFY_WITH_TIMEOUT(holder.OutSoFar().contains("sent the APN server"), 10000);
    // SIGKILL leaves the program no chance to release the line, remove a lock file or reset a
    // mode. Whatever it set up stays as it was at this moment.
    QCOMPARE(::kill(static_cast<pid_t>(holder.Process.processId()), SIGKILL), 0);
    QVERIFY(holder.Wait(5000).Finished);
    // The first command may have been repeated before the kill, so the bytes are recorded as they
    // are and the next run's are compared after them.
    const QByteArray killed = sim.Captured();

    // Run as another user, so it cannot rely on root's rights to get past what the killed run left
    // behind.
    const CliResult next = RunCli(args, config, Secret + "\n", user);
    QVERIFY(next.Finished);
    QVERIFY2(next.ExitCode == 0, next.Out + next.Err);
    QCOMPARE(Lines(next.Out).last(), sim.Path().toUtf8() + ": [4/4] Status: Updated");
    QCOMPARE(sim.Captured(), killed + "AT%UDL00=\"internet\"\rAT%UDL01=\"web\"\r" + SecretSent);
}

// zivive-cli program ... | head -n 1: the reader goes after the first line.
void ProgramTest::outputPipeClosed() {
    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;
    const QString passwordFile = config.PrivateFile("password", Secret);
    QVERIFY(!passwordFile.isEmpty());
    int pipe[2];
    // O_CLOEXEC matters for the reading end: if zivive-cli inherited it, the pipe would still have
    // a reader after the test closes its own end, and writing would not fail.
    QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);

    Cli cli({"program", "--port", sim.Path(), "--apn", "internet", "--user", "web",
             "--password-file", passwordFile},
            config);
    // Standard output goes straight into this pipe, past the buffer of QProcess, so the test
    // decides when the reader disappears.
    cli.Setup.Stdout = pipe[1];
    cli.Start();
    ::close(pipe[1]);
    QByteArray firstLine;
    char c = 0;
    pollfd readEnd{pipe[0], POLLIN, 0};
    // One byte is read at a time, so nothing after the first line is taken from the pipe. poll
    // limits each wait to ten seconds, and a read of 0 bytes, the end of the pipe, also ends the
    // loop.
    while (!firstLine.endsWith('\n') && ::poll(&readEnd, 1, 10000) == 1 &&
           ::read(pipe[0], &c, 1) == 1) {
        firstLine += c;
    }
    ::close(pipe[0]);
    QCOMPARE(firstLine, sim.Path().toUtf8() + ": [0/4] Status: Programming\n");

    const CliResult r = cli.Wait();
    QVERIFY(r.Finished);
    // Later progress lines have nowhere to go. Writing to such a pipe raises SIGPIPE or fails, and
    // neither may end the run or change its status, because the device would be left with a part
    // of its values.
    QVERIFY2(r.ExitCode == 0, r.Err);
    QCOMPARE(r.Err, QByteArray());
    QCOMPARE(sim.Captured(), "AT%UDL00=\"internet\"\rAT%UDL01=\"web\"\r" + SecretSent);
}

// One row for each way in which the password enters the program without a prompt, as each may keep
// it in different buffers.
void ProgramTest::noCoreDumpHoldsThePassword_data() {
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QByteArray>("input");

    QTest::newRow("password file")
        << QStringList{"--apn", "internet", "--password-file", "{password-file}"} << QByteArray();
    QTest::newRow("operator table") << QStringList{"--operator", "Bench Net"} << QByteArray();
    QTest::newRow("standard input")
        << QStringList{"--apn", "internet", "--password-file", "-"} << Secret + "\n";
}

// zivive-cli killed by SIGQUIT while it holds the password, with core dumps
// allowed: no core file appears. A shell killed the same way beside it shows
// that this system writes core files into the working folder at all. A test
// run as root runs both as nobody, so that the lock file the killed program
// cannot remove belongs to a user and not to root.
void ProgramTest::noCoreDumpHoldsThePassword() {
    QFETCH(QStringList, values);
    QFETCH(QByteArray, input);

    // Without another user both processes run as the user of the test. What can be concluded at
    // the end depends on this.
    const std::optional<OtherUser> user = Nobody();
    // The password command gets no answer, neither at first nor on its resend, so the program is
    // waiting with the password in memory when the signal arrives.
    Simulator sim({"--step", "3=silent"});
    QVERIFY(!sim.Path().isEmpty());
    QVERIFY(!user || OpenToAll(sim.Path()));
    ConfigHome config(user.has_value());
    QVERIFY(config.Write("operators.tsv", "Caption\tAPNServer\tAPNUserName\tAPNPassword\n"
                                          "Bench Net\tapn.bench\tbench\t" +
                                              Secret + "\n"));
    const QString passwordFile = config.PrivateFile("password", Secret);
    QVERIFY(!passwordFile.isEmpty());
    // Comes after the table and the password file are written, so that both belong to the user who
    // has to read them.
    QVERIFY(!user || config.GiveTo(*user));
    // Separate folders, so that a core file of the shell is not taken for one of zivive-cli.
    QTemporaryDir cliDir, shellDir; // working folders, where core files go
    QVERIFY(cliDir.isValid() && shellDir.isValid());
    for (const QString& path : {cliDir.path(), shellDir.path()}) {
        // QTemporaryDir makes a folder for its owner alone. The other user could not write a core
        // file there, and an empty folder would then prove nothing.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0777) == 0);
    }

    Cli cli(QStringList{"program", "--port", sim.Path()} + Expand(values, {}, passwordFile),
            config);
    cli.Setup.User = user;
    cli.Setup.CoreDumps = true;
    cli.Process.setWorkingDirectory(cliDir.path());
    cli.Start(input);
    QTRY_VERIFY2_WITH_TIMEOUT(cli.OutSoFar().contains("sent the APN password"),
                              (cli.OutSoFar() + cli.Process.readAllStandardError()).constData(),
                              10000);
    const auto pid = static_cast<pid_t>(cli.Process.processId());

    // The files of a process that may not be dumped belong to root.
    const bool ownerTells = user || ::geteuid() != 0;
    // Linux gives the /proc files of a process that may not be dumped to root. This tells
    // something only if the process itself does not run as root, hence the condition.
    if (ownerTells) {
        struct stat status {};
        const QByteArray path = "/proc/" + QByteArray::number(pid) + "/status";
        QCOMPARE(::stat(path.constData(), &status), 0);
        QCOMPARE(status.st_uid, uid_t(0));
    }
    // SIGQUIT ends a process with a core dump by default, which makes it the signal to test with.
    QCOMPARE(::kill(pid, SIGQUIT), 0);
    const CliResult r = cli.Wait(5000);
    // Placed before the checks, because a failed check leaves the function at once and the lock
    // file would remain.
    RemoveLockFilesOf(pid);
    QVERIFY(r.Finished);
    // CrashExit means that the signal itself ended the process. A program that caught SIGQUIT and
    // exited in order would not put the core dump to the test.
    QCOMPARE(cli.Process.exitStatus(), QProcess::CrashExit);

    // Nothing else is written into this folder, so whatever is found counts as a core file. The
    // message gives the number of copies and not the password.
    for (const QString& name : FilesIn(cliDir.path())) {
        QFile core(cliDir.filePath(name));
        QVERIFY(core.open(QIODevice::ReadOnly));
        QFAIL(qPrintable(QStringLiteral("zivive-cli left %1, which holds the password %2 times")
                             .arg(name)
                             .arg(CopiesOf(Secret, core.readAll()))));
    }

    QProcess shell;
    ChildSetup setup;
    setup.User = user;
    setup.CoreDumps = true;
    // The modifier runs in the child before the shell starts, so the limits and the user apply to
    // the shell and not to the test. `setup` is captured by value and does not depend on the local
    // variable.
    shell.setChildProcessModifier([setup] { setup.Apply(); });
    shell.setWorkingDirectory(shellDir.path());
    // $$ is the shell's own process number, so it sends SIGQUIT to itself and ends as zivive-cli
    // did.
    shell.start(QStringLiteral("/bin/sh"), {"-c", "kill -QUIT $$"});
    QVERIFY(shell.waitForFinished(10000));
    // If the shell left no core file either, the empty folder of zivive-cli says nothing, because
    // dumps go elsewhere or are switched off on this system.
    if (FilesIn(shellDir.path()).isEmpty()) {
        QFile pattern(QStringLiteral("/proc/sys/kernel/core_pattern"));
        const QByteArray where =
            pattern.open(QIODevice::ReadOnly) ? pattern.readAll().trimmed() : QByteArray("unknown");
        // Without the ownership check there is no other evidence, so the row is skipped and not
        // counted as passed. With it the result stands, and a warning is enough.
        if (!ownerTells) {
            QSKIP(qPrintable("core files do not go to the working folder here (core_pattern " +
                             where +
                             ", or the core size limit is 0): that zivive-cli left none "
                             "tells nothing"));
        }
        qWarning("core files do not go to the working folder here (core_pattern %s); the run "
                 "was seen not dumpable",
                 where.constData());
    }
}

// The main function made here creates an application without a graphical interface, so the tests
// need no display. The class is declared in a .cpp file, so the code that moc generates for it has
// to be included below.
QTEST_GUILESS_MAIN(ProgramTest)
#include "program_test.moc"
