// The APN password as zivive-cli takes it, through a real pseudo-terminal
// and real files: the prompt under a shell's job control (Ctrl-Z, fg), a
// stop and a continue by signals, Ctrl-C, the keys that end and edit the
// typed line whatever the terminal's settings, the longest passwords typed,
// in a file and on standard input, and a FIFO that nothing writes to. Every
// run goes to zivive-sim, and the bytes it must send are written out here.

#include "CliProcess.h"
#include "Pty.h"
#include "Simulator.h"

#include <QElapsedTimer>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Typed at the prompt, or in a file: never on the screen.
const QByteArray Secret = "Pa55-Secret-0xC0FFEE";
const QByteArray SecretSent = "AT%UDL02=\"Pa55-Secret-0xC0FFEE\"\r";
const QByteArray ServerAndUser = "AT%UDL00=\"internet\"\rAT%UDL01=\"web\"\r";
const QString Prompt = QStringLiteral("APN password for ");
const QByteArray Again = "what was typed before the stop is discarded: type the whole password "
                         "again\r\nAPN password for ";

// The settings of the terminal whose master end is `master`.
termios Settings(int master) {
    termios settings{};
    ::tcgetattr(master, &settings);
    return settings;
}

bool Echoes(int master) {
    return (Settings(master).c_lflag & ECHO) != 0;
}

// The settings a program may change and must put back, as one text, so that
// a comparison shows which of them differ.
QByteArray Described(const termios& t) {
    return "iflag=" + QByteArray::number(t.c_iflag, 8) +
           " lflag=" + QByteArray::number(t.c_lflag, 8) +
           " oflag=" + QByteArray::number(t.c_oflag, 8) +
           " erase=" + QByteArray::number(t.c_cc[VERASE]) +
           " min=" + QByteArray::number(t.c_cc[VMIN]);
}

// The state letter of process `pid` in /proc/PID/stat ('T' when stopped).
char ProcessState(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return '?';
    }
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(") ");
    return close < 0 || close + 2 >= text.size() ? '?' : text[close + 2];
}

// Writes all of `bytes` to the terminal's master end, reading what the
// terminal shows meanwhile into `screen` (a long paste fills its buffers).
bool Type(Pty& terminal, const QByteArray& bytes, QByteArray& screen) {
    qsizetype done = 0;
    QElapsedTimer timer;
    timer.start();
    while (done < bytes.size() && timer.elapsed() < 10000) {
        const ssize_t n = ::write(terminal.Master(), bytes.constData() + done,
                                  static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else {
            QTest::qWait(10);
        }
        screen += terminal.Read();
    }
    return done == bytes.size();
}

// A program on the terminal as a user's session has it: a session of its
// own whose controlling terminal is `slave`, on its three standard streams.
void OnControllingTerminal(const QByteArray& slave) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE}) {
        ::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    const int fd = ::open(slave.constData(), O_RDWR);
    if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) {
        ::_exit(125);
    }
    for (int stream = 0; stream <= 2; ++stream) {
        ::dup2(fd, stream);
    }
    if (fd > 2) {
        ::close(fd);
    }
}

// Appends what the terminal shows to `screen` until it holds `text`.
bool ShowsSoon(Pty& terminal, QByteArray& screen, const QByteArray& text, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!(screen += terminal.Read()).contains(text) && timer.elapsed() < ms) {
        QTest::qWait(10);
    }
    return screen.contains(text);
}

} // namespace

class PasswordTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void ctrlZAndFgAtThePrompt();
    void stoppedAndContinuedAtThePrompt_data();
    void stoppedAndContinuedAtThePrompt();
    void typedLine_data();
    void typedLine();
    void longPasswordFiles_data();
    void longPasswordFiles();
    void fifoWithoutWriter_data();
    void fifoWithoutWriter();
    void processSubstitutionIsNotWaitedFor();
};

void PasswordTest::initTestCase() {
    QVERIFY2(QFile::exists(ZIVIVE_CLI), ZIVIVE_CLI);
    QVERIFY2(QFile::exists(ZIVIVE_SIM), ZIVIVE_SIM);
    QVERIFY2(QFile::exists(QStringLiteral("/bin/bash")), "bash is needed for job control");
}

// An interactive bash on a terminal runs zivive-cli as a job. Keys are
// typed at the prompt, Ctrl-Z stops the job and fg continues it: the shell
// has turned echo back on meanwhile. The prompt turns it off again and says
// that what was typed before is gone; what is typed then is never shown and
// is the password sent.
void PasswordTest::ctrlZAndFgAtThePrompt() {
    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    Pty terminal;
    QVERIFY(terminal.IsValid());
    ConfigHome config;

    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config.Path());
    env.insert("PS1", "READY$ ");
    env.insert("INPUTRC", "/dev/null");
    env.insert("HISTFILE", "/dev/null");
    env.insert("TERM", "dumb");
    shell.setProcessEnvironment(env);
    shell.setProgram("/bin/bash");
    shell.setArguments({"--norc", "--noprofile", "-i"});
    const QByteArray slave = QFile::encodeName(terminal.Path());
    shell.setChildProcessModifier([slave] { OnControllingTerminal(slave); });
    shell.start();
    QVERIFY(shell.waitForStarted());
    const auto cleanup = qScopeGuard([&shell] {
        shell.kill();
        shell.waitForFinished();
    });

    QByteArray screen;
    QVERIFY2(ShowsSoon(terminal, screen, "READY$ "), screen);
    const QByteArray command = QByteArray(ZIVIVE_CLI) + " program --port " + sim.Path().toUtf8() +
                               " --apn internet --user web\n";
    QVERIFY(Type(terminal, command, screen));
    QVERIFY2(ShowsSoon(terminal, screen, Prompt.toUtf8()), screen);
    QVERIFY(!Echoes(terminal.Master()));

    // Typed before the stop, then Ctrl-Z (the terminal's suspend key).
    QVERIFY(Type(terminal, "Bef0reStop", screen));
    QCOMPARE(Settings(terminal.Master()).c_cc[VSUSP], cc_t('\x1A'));
    QVERIFY(Type(terminal, "\x1A", screen));
    QVERIFY2(ShowsSoon(terminal, screen, "Stopped"), screen);
    // The shell's prompt after the stop.
    QTRY_VERIFY_WITH_TIMEOUT(
        (screen += terminal.Read()).lastIndexOf("READY$ ") > screen.indexOf("Stopped"), 10000);

    QVERIFY(Type(terminal, "fg\n", screen));
    QVERIFY2(ShowsSoon(terminal, screen, Again), screen);
    QVERIFY(!Echoes(terminal.Master()));
    QVERIFY(Type(terminal, Secret + "\r", screen));
    QVERIFY2(ShowsSoon(terminal, screen, "Status: Updated"), screen);

    QVERIFY2(!screen.contains(Secret), screen);
    QVERIFY2(!screen.contains("Bef0reStop"), screen);
    // What was typed before the stop is not part of the password.
    QCOMPARE(sim.Captured(), ServerAndUser + SecretSent);
}

void PasswordTest::stoppedAndContinuedAtThePrompt_data() {
    QTest::addColumn<int>("stop");
    QTest::addColumn<bool>("ctrlC"); // Ctrl-C (SIGINT) ends it after the continue
    // A stop the program can catch puts the terminal back while stopped.
    QTest::newRow("SIGTSTP, then the password typed") << SIGTSTP << false;
    QTest::newRow("SIGTSTP, then Ctrl-C") << SIGTSTP << true;
    // A stop it cannot catch leaves it quiet; the continue is all it sees.
    QTest::newRow("SIGSTOP, then the password typed") << SIGSTOP << false;
    QTest::newRow("SIGSTOP, then Ctrl-C") << SIGSTOP << true;
}

// Stopped by a signal and continued, in a process group of its own as a
// shell's job is, with echo turned on meanwhile as a shell does. Ctrl-C
// after the continue still puts the terminal back as it was.
void PasswordTest::stoppedAndContinuedAtThePrompt() {
    QFETCH(int, stop);
    QFETCH(bool, ctrlC);

    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    Pty terminal;
    QVERIFY(terminal.IsValid());
    ConfigHome config;
    const termios before = Settings(terminal.Master());

    Cli cli({"program", "--port", sim.Path(), "--apn", "internet", "--user", "web"}, config);
    cli.Process.setStandardInputFile(terminal.Path());
    cli.Process.setStandardOutputFile(terminal.Path());
    cli.Process.setStandardErrorFile(terminal.Path());
    const ChildSetup setup;
    cli.Process.setChildProcessModifier([setup] {
        setup.Apply();
        ::signal(SIGTSTP, SIG_DFL);
        ::setpgid(0, 0);
    });
    cli.Process.start();
    QVERIFY(cli.Process.waitForStarted());
    const auto pid = static_cast<pid_t>(cli.Process.processId());

    QByteArray screen;
    QVERIFY2(ShowsSoon(terminal, screen, Prompt.toUtf8()), screen);
    QVERIFY(!Echoes(terminal.Master()));
    QVERIFY(Type(terminal, "Bef0reStop", screen));
    QCOMPARE(::kill(pid, stop), 0);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessState(pid) == 'T', 5000);
    if (stop == SIGTSTP) {
        QCOMPARE(Described(Settings(terminal.Master())), Described(before));
    }
    // The shell's settings while the job is stopped: echo on.
    termios shell = Settings(terminal.Master());
    shell.c_lflag |= ECHO;
    QCOMPARE(::tcsetattr(terminal.Master(), TCSANOW, &shell), 0);
    QCOMPARE(::kill(pid, SIGCONT), 0);
    QVERIFY2(ShowsSoon(terminal, screen, Again), screen);
    QVERIFY(!Echoes(terminal.Master()));

    if (ctrlC) {
        QCOMPARE(::kill(pid, SIGINT), 0);
        QVERIFY(cli.Process.waitForFinished(10000));
        QCOMPARE(cli.Process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(cli.Process.exitCode(), SIGINT);
        QCOMPARE(sim.Captured(), QByteArray());
    } else {
        QVERIFY(Type(terminal, Secret + "\n", screen));
        QVERIFY(cli.Process.waitForFinished(20000));
        QCOMPARE(cli.Process.exitCode(), 0);
        QCOMPARE(sim.Captured(), ServerAndUser + SecretSent);
    }
    screen += terminal.Read();
    QVERIFY2(!screen.contains(Secret) && !screen.contains("Bef0reStop"), screen);
    // As they were before the prompt, not as the shell left them meanwhile.
    QCOMPARE(Described(Settings(terminal.Master())), Described(before));
}

void PasswordTest::typedLine_data() {
    QTest::addColumn<bool>("crToLf"); // the terminal's ICRNL
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("sent");    // what the device gets
    QTest::addColumn<QByteArray>("message"); // the one message on the screen, or nothing

    const QByteArray updated;
    const QByteArray secretSent = ServerAndUser + SecretSent;
    const QByteArray euro = "\xE2\x82\xAC", eAcute = "\xC3\xA9";
    const auto passwordSent = [](const QByteArray& bytes) {
        return ServerAndUser + "AT%UDL02=\"" + bytes + "\"\r";
    };
    // The keys are the terminal's: erase DEL, kill Ctrl-U, word erase Ctrl-W,
    // literal next Ctrl-V, end of input Ctrl-D.
    QTest::newRow("Enter as CR, the terminal without ICRNL: the line ends at the CR")
        << false << Secret + "\r" << 0 << secretSent << updated;
    QTest::newRow("Enter as CR, the terminal with ICRNL")
        << true << Secret + "\r" << 0 << secretSent << updated;
    QTest::newRow("Enter as LF (Ctrl-J)") << false << Secret + "\n" << 0 << secretSent << updated;
    QTest::newRow("erase takes the whole of a character of two bytes")
        << true << Secret + eAcute + "\x7F\r" << 0 << secretSent << updated;
    QTest::newRow("the line erased, then typed again")
        << true << "wrong\x15" + Secret + "\r" << 0 << secretSent << updated;
    QTest::newRow("a word erased with the blank before it")
        << true << Secret + " wrong\x17\x7F\r" << 0 << secretSent << updated;
    QTest::newRow("a CR taken literally is refused and named")
        << true << Secret + "\x16\rx\r" << 2 << QByteArray()
        << QByteArray("zivive-cli: the APN password holds a carriage return (CR), which cannot "
                      "be sent: it ends the command on the line");
    QTest::newRow("Ctrl-D at the start: no password")
        << true << QByteArray("\x04") << 2 << QByteArray()
        << QByteArray("zivive-cli: no password was typed: the input ended");
    // A terminal's own line would have cut these at 4095 bytes.
    QTest::newRow("1400 euro signs: 4200 bytes typed, 1400 on the line")
        << true << euro.repeated(1400) + "\r" << 0 << passwordSent(QByteArray(1400, '\x80'))
        << updated;

    QTest::newRow("4084 characters: the longest") << true << QByteArray(4084, 'x') + "\r" << 0
                                                  << passwordSent(QByteArray(4084, 'x')) << updated;
    QTest::newRow("4085 characters: one too many")
        << true << QByteArray(4085, 'x') + "\r" << 2 << QByteArray()
        << QByteArray("zivive-cli: the APN password is 4085 characters long; the device takes at "
                      "most 4084");
    QTest::newRow("more UTF-8 than the longest password can take")
        << true << euro.repeated(4085) + "\r" << 2 << QByteArray()
        << QByteArray("zivive-cli: the typed password is too long: the device takes a password "
                      "of at most 4084 characters");
}

// The typed line as the terminal's keys make it; the terminal's settings
// are as they were once the program has ended.
void PasswordTest::typedLine() {
    QFETCH(bool, crToLf);
    QFETCH(QByteArray, typed);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, message);

    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    Pty terminal;
    QVERIFY(terminal.IsValid());
    termios before = Settings(terminal.Master());
    before.c_iflag = crToLf ? (before.c_iflag | ICRNL) : (before.c_iflag & ~tcflag_t(ICRNL));
    before.c_lflag |= ICANON | ECHO | IEXTEN;
    before.c_cc[VERASE] = 0x7F;
    before.c_cc[VKILL] = 0x15;
    before.c_cc[VWERASE] = 0x17;
    before.c_cc[VLNEXT] = 0x16;
    before.c_cc[VEOF] = 0x04;
    QCOMPARE(::tcsetattr(terminal.Master(), TCSANOW, &before), 0);
    ConfigHome config;

    Cli cli({"program", "--port", sim.Path(), "--apn", "internet", "--user", "web"}, config);
    cli.Process.setStandardInputFile(terminal.Path());
    cli.Process.setStandardOutputFile(terminal.Path());
    cli.Process.setStandardErrorFile(terminal.Path());
    cli.Process.start();

    QByteArray screen;
    QVERIFY2(ShowsSoon(terminal, screen, Prompt.toUtf8()), screen);
    QVERIFY(Type(terminal, typed, screen));
    QVERIFY(cli.Process.waitForFinished(20000));
    screen += terminal.Read();
    QVERIFY2(cli.Process.exitStatus() == QProcess::NormalExit && cli.Process.exitCode() == exitCode,
             screen);
    QCOMPARE(sim.Captured(), sent);
    if (!message.isEmpty()) {
        QVERIFY2(screen.contains(message + "\r\n"), screen);
    }
    QVERIFY2(!screen.contains(Secret) && !screen.contains("xxxx"), screen);
    QCOMPARE(Described(Settings(terminal.Master())), Described(before));
}

void PasswordTest::longPasswordFiles_data() {
    QTest::addColumn<bool>("fromStdin");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("sent");  // the password command, when the run is made
    QTest::addColumn<QByteArray>("error"); // standard error, when it is refused

    const QByteArray euro = "\xE2\x82\xAC", eAcute = "\xC3\xA9";
    const auto command = [](const QByteArray& bytes) { return "AT%UDL02=\"" + bytes + "\"\r"; };
    for (const bool fromStdin : {false, true}) {
        const QByteArray where = fromStdin ? "standard input" : "a file";
        const auto row = [&](const QByteArray& what) -> QTestData& {
            return QTest::newRow((where + ": " + what).constData());
        };
        // The limit counts the bytes on the line, not those of UTF-8.
        row("1400 euro signs, 4200 bytes of UTF-8, 1400 on the line")
            << fromStdin << euro.repeated(1400) + "\n"
            << 0 << command(QByteArray(1400, '\x80')) << QByteArray();
        row("2048 e-acute and CR LF, 4098 bytes")
            << fromStdin << eAcute.repeated(2048) + "\r\n"
            << 0 << command(QByteArray(2048, '\xE9')) << QByteArray();

        row("4084 euro signs and CR LF: the largest file")
            << fromStdin << euro.repeated(4084) + "\r\n"
            << 0 << command(QByteArray(4084, '\x80')) << QByteArray();
        row("4085 e-acute: one too many")
            << fromStdin << eAcute.repeated(4085) + "\n"
            << 2 << QByteArray()
            << QByteArray("zivive-cli: the APN password is 4085 characters long; the device "
                          "takes at most 4084\n");
        row("a byte more than the largest file")
            << fromStdin << euro.repeated(4084) + "x\r\n"
            << 2 << QByteArray()
            << (fromStdin ? QByteArray("zivive-cli: standard input") : QByteArray("{file}")) +
                   " is too large to hold a password: the device takes a password of at most "
                   "4084 characters\n";
    }
}

void PasswordTest::longPasswordFiles() {
    QFETCH(bool, fromStdin);
    QFETCH(QByteArray, file);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, error);

    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;
    const QString path = config.PrivateFile("password", file);
    QVERIFY(!path.isEmpty());
    const CliResult r = RunCli({"program", "--port", sim.Path(), "--apn", "internet", "--user",
                                "web", "--password-file", fromStdin ? "-" : path},
                               config, fromStdin ? file : QByteArray());
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == exitCode, r.Out + r.Err);
    error.replace("{file}", "zivive-cli: the password file " + QFile::encodeName(path));
    QCOMPARE(r.Err, error);
    QCOMPARE(sim.Captured(), sent.isEmpty() ? QByteArray() : ServerAndUser + sent);
}

void PasswordTest::fifoWithoutWriter_data() {
    QTest::addColumn<bool>("ctrlC"); // Ctrl-C (SIGINT) ends the wait; else a writer comes
    QTest::newRow("a writer comes after the notice: its password is sent") << false;
    QTest::newRow("Ctrl-C ends the wait: nothing sent") << true;
}

// A FIFO that nothing has open for writing is waited for, and said so after
// about a second.
void PasswordTest::fifoWithoutWriter() {
    QFETCH(bool, ctrlC);

    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;
    const QString fifo = config.Path() + "/password.fifo";
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    Cli cli({"program", "--port", sim.Path(), "--apn", "internet", "--user", "web",
             "--password-file", fifo},
            config);
    QElapsedTimer waited;
    waited.start();
    cli.Start();
    const QByteArray notice = "zivive-cli: warning: the password file " + QFile::encodeName(fifo) +
                              " is a FIFO that no program has open for writing: waiting for one "
                              "to write the password (Ctrl-C ends the wait)\n";
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += cli.Process.readAllStandardError()).contains(notice), 10000);
    QVERIFY2(waited.elapsed() >= 900, QByteArray::number(waited.elapsed()));
    QCOMPARE(cli.Process.state(), QProcess::Running);

    if (ctrlC) {
        QCOMPARE(::kill(static_cast<pid_t>(cli.Process.processId()), SIGINT), 0);
        QVERIFY(cli.Process.waitForFinished(5000));
        QCOMPARE(cli.Process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(cli.Process.exitCode(), SIGINT);
        QCOMPARE(sim.Captured(), QByteArray());
    } else {
        QFile writer(fifo);
        QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QCOMPARE(writer.write(Secret + "\n"), Secret.size() + 1);
        writer.close();
        const CliResult r = cli.Wait();
        QVERIFY2(r.Finished && r.ExitCode == 0, r.Out + err + r.Err);
        QCOMPARE(sim.Captured(), ServerAndUser + SecretSent);
    }
    QCOMPARE(err + cli.Process.readAllStandardError(), notice);
}

// bash's <(command) is a pipe that has its writer from the start: however
// long the command takes, it is read without a word.
void PasswordTest::processSubstitutionIsNotWaitedFor() {
    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config.Path());
    shell.setProcessEnvironment(env);
    // The writer takes longer than the second after which a FIFO without
    // one is said to be waited for.
    shell.start("/bin/bash", {"-c",
                              "exec \"$0\" program --port \"$1\" --apn internet --user web "
                              "--password-file <(sleep 1.5; printf '%s\\n' \"$2\")",
                              ZIVIVE_CLI, sim.Path(), QString::fromLatin1(Secret)});
    QVERIFY(shell.waitForFinished(20000));
    QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError());
    QCOMPARE(shell.readAllStandardError(), QByteArray());
    QCOMPARE(sim.Captured(), ServerAndUser + SecretSent);
}

QTEST_GUILESS_MAIN(PasswordTest)
#include "password_test.moc"
