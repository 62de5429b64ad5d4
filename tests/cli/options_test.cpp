// The command-line conventions of the three programs, as a user or a script
// meets them: versions, each command's help, short options that do what the
// long ones do, "--", refusals with exit 2, the ports command against a
// ports.conf, and the operator table as JSON without its passwords.

#include "CliProcess.h"
#include "Simulator.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Distinctive enough that finding it in captured output can only mean a leak. The tests pass it on
// the command line, in a password file and in the operator table, and refused() and
// operatorsJson() then search the output for it.
const QByteArray Secret = "Opt-Secret-0xBADC0DE";

// zivive-programmer is built next to zivive-cli.
QString Programmer() {
    // Only the path is put together here, with no check that the file exists; versions() does that
    // and skips its row when the program is absent.
    return QFileInfo(QStringLiteral(ZIVIVE_CLI))
        .dir()
        .filePath(QStringLiteral("zivive-programmer"));
}

// `program` run with `args`, without a display: what needs one cannot start.
CliResult RunProgram(const QString& program, const QStringList& args) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QString::fromLatin1(name));
    }
    process.setProcessEnvironment(env);
    process.start(program, args);
    // Closing standard input gives a program that reads it an end of file at once, instead of
    // leaving it to wait until the timeout.
    process.closeWriteChannel();
    CliResult result;
    // False when the program did not start or still runs after 20 seconds. The exit code means
    // nothing then, so callers check Finished before ExitCode.
    result.Finished = process.waitForFinished(20000);
    // A crash becomes -1, so it cannot pass for one of the exit statuses 0 and 2 that the tests
    // expect.
    result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.Out = process.readAllStandardOutput();
    result.Err = process.readAllStandardError();
    return result;
}

// The lines of `text` without their breaks. A final line break makes split() return one empty
// piece after it, and just that one is dropped: "a\nb\n" gives two lines, "a\n\n" gives "a" and an
// empty line, and empty text gives none.
QByteArrayList Lines(const QByteArray& text) {
    QByteArrayList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// Fills in what a data row cannot know: rows are built before the test function starts its
// simulator and writes the password file. Placeholders are replaced inside an argument too, so
// "--port={port}" works as well as "{port}" alone. The list is taken by value, so the row's own
// copy keeps its placeholders.
QStringList Expand(QStringList args, const QString& port, const QString& passwordFile) {
    for (QString& arg : args) {
        arg.replace(QStringLiteral("{port}"), port);
        arg.replace(QStringLiteral("{password-file}"), passwordFile);
    }
    return args;
}

// Each line of `text` as a JSON object; an empty list when one is not.
QList<QJsonObject> JsonLines(const QByteArray& text) {
    // Empty output and one bad line both end in an empty list. Callers therefore check the number
    // of objects before they index into it.
    QList<QJsonObject> objects;
    for (const QByteArray& line : Lines(text)) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            return {};
        }
        objects << document.object();
    }
    return objects;
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot named with _data supplies the
// rows for the test of the same name. The class has no data members: a test that needs a
// configuration directory or a simulator makes its own, so no test depends on what another one
// left behind.
class OptionsTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void versions_data();
    void versions();
    void help_data();
    void help();
    void noArguments();
    void refused_data();
    void refused();
    void shortOptions_data();
    void shortOptions();
    void portsJson();
    void portsText();
    void portsConfBroken();
    void portsConfFromEditors();
    void operatorsJson();
};

// Runs before the tests; a failure here keeps Qt Test from running them, so a missing program
// shows up as one clear message rather than as many failed runs. zivive-programmer is not required
// here, since versions() can skip it.
void OptionsTest::initTestCase() {
    QVERIFY2(QFile::exists(ZIVIVE_CLI), ZIVIVE_CLI);
    QVERIFY2(QFile::exists(ZIVIVE_SIM), ZIVIVE_SIM);
}

// The order of the columns is the order in which each row streams its values, and versions()
// fetches them by these names.
void OptionsTest::versions_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");

    const QString cli = QStringLiteral(ZIVIVE_CLI);
    const QString sim = QStringLiteral(ZIVIVE_SIM);
    QTest::newRow("zivive-cli -V") << cli << QStringList{"-V"} << QByteArray("zivive-cli 1.0\n");
    QTest::newRow("zivive-cli --version")
        << cli << QStringList{"--version"} << QByteArray("zivive-cli 1.0\n");
    // No port or operator is given: the version has to be answered before the command asks for
    // what it needs.
    QTest::newRow("zivive-cli after a command")
        << cli << QStringList{"program", "--version"} << QByteArray("zivive-cli 1.0\n");
    QTest::newRow("zivive-sim -V") << sim << QStringList{"-V"} << QByteArray("zivive-sim 1.0\n");
    QTest::newRow("zivive-sim --version")
        << sim << QStringList{"--version"} << QByteArray("zivive-sim 1.0\n");
    // RunProgram takes the display variables away, so the graphical program must answer before it
    // tries to open a display.
    QTest::newRow("zivive-programmer -V")
        << Programmer() << QStringList{"-V"} << QByteArray("zivive-programmer 1.0\n");
    // A Qt option's value is passed over, the option after it is answered.
    QTest::newRow("zivive-programmer after a Qt option")
        << Programmer() << QStringList{"-platform", "offscreen", "--version"}
        << QByteArray("zivive-programmer 1.0\n");
}

// Each prints its name and version on standard output, and nothing else.
void OptionsTest::versions() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, out);

    // QSKIP leaves the test function for this row only; the rows of the other programs still run.
    if (!QFile::exists(program)) {
        QSKIP(qPrintable(program + " is not built"));
    }
    const CliResult r = RunProgram(program, args);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 0, r.Err);
    QCOMPARE(r.Out, out);
    QCOMPARE(r.Err, QByteArray());
}

// help() looks for these strings in both the full and the short usage, so a string belongs in
// `shown` only if both texts have it, spelled and spaced exactly so. The search is for a
// substring: "--port" in `notShown` would also be found inside a longer option that begins with
// it.
void OptionsTest::help_data() {
    QTest::addColumn<QString>("command"); // empty: the usage of every command
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("notShown"); // options of other commands

    const QStringList common{"-h, --help", "-V, --version"};
    QTest::newRow("program") << "program"
                             << QStringList{"Usage: zivive-cli program",
                                            "-p, --port <PORT>",
                                            "-o, --operator <NAME>",
                                            "--apn <APN>",
                                            "--user <USER>",
                                            "--password-file <FILE>",
                                            "-q, --quiet",
                                            "--json",
                                            "--log <FILE>",
                                            "--trace"} +
                                    common
                             << QStringList{"--country", "--database"};
    QTest::newRow("operators") << "operators"
                               << QStringList{"Usage: zivive-cli operators", "--json"} + common
                               << QStringList{"--port", "--country", "--trace"};
    QTest::newRow("ports") << "ports" << QStringList{"Usage: zivive-cli ports", "--json"} + common
                           << QStringList{"--port", "--country", "--trace"};
    QTest::newRow("presets") << "presets"
                             << QStringList{"Usage: zivive-cli presets", "--country <CC>",
                                            "--database <FILE>"} +
                                    common
                             << QStringList{"--port", "--json"};
    // The common options are not added here, because the help command's own usage must not list
    // --version.
    QTest::newRow("help") << "help" << QStringList{"Usage: zivive-cli help [COMMAND]", "-h, --help"}
                          << QStringList{"--port", "--json", "--version"};
    QTest::newRow("every command")
        << ""
        << QStringList{"zivive-cli program -p PORT", "zivive-cli operators [--json]",
                       "zivive-cli ports [--json]",  "zivive-cli presets --country CC",
                       "zivive-cli help [COMMAND]",  "zivive-cli -V|--version"} +
               common
        << QStringList{};
}

// Every way of asking for the full usage shows the same text, every way of
// asking for the short one (-h) the same shorter text: on standard output,
// exit 0, lines that fit a terminal of 80 columns, the short usage a screen
// of 24 lines at most.
void OptionsTest::help() {
    QFETCH(QString, command);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, notShown);

    // The different ways to ask for one text. With a command they include the option on either
    // side of it, and "--" before the command's name, which must not change the answer.
    const QList<QStringList> full = command.isEmpty()
                                        ? QList<QStringList>{{"help"}, {"--help"}, {"help", "--"}}
                                        : QList<QStringList>{{"help", command},
                                                             {command, "--help"},
                                                             {"--help", command},
                                                             {"help", "--", command}};
    const QList<QStringList> brief = command.isEmpty()
                                         ? QList<QStringList>{{"-h"}}
                                         : QList<QStringList>{{command, "-h"}, {"-h", command}};
    ConfigHome config;
    // Runs each way of asking and returns the text they share, or an empty array after a warning
    // that names the arguments at fault. QVERIFY cannot be used inside, as it leaves with a plain
    // return and this lambda has to return a value; the caller checks for empty instead.
    const auto shownAlike = [&](const QList<QStringList>& asked) {
        QByteArray first;
        for (const QStringList& args : asked) {
            const CliResult r = RunCli(args, config);
            const QByteArray what = args.join(u' ').toUtf8();
            if (!r.Finished || r.ExitCode != 0 || !r.Err.isEmpty()) {
                qWarning("%s: exit %d: %s", what.constData(), r.ExitCode, r.Err.constData());
                return QByteArray();
            }
            if (first.isNull()) {
                first = r.Out;
            }
            if (r.Out != first) {
                qWarning("%s shows another text:\n%s", what.constData(), r.Out.constData());
                return QByteArray();
            }
        }
        return first;
    };
    const QByteArray fullText = shownAlike(full);
    const QByteArray briefText = shownAlike(brief);
    QVERIFY(!fullText.isEmpty() && !briefText.isEmpty());
    // Without this the brief checks below could pass on a -h that simply prints the full text, if
    // that text were short enough.
    QVERIFY2(fullText != briefText, briefText);
    QVERIFY2(Lines(briefText).size() <= 24, briefText);
    QVERIFY2(briefText.contains("--help") && briefText.contains("man zivive-cli"), briefText);
    for (const QByteArray& text : {fullText, briefText}) {
        for (const QString& option : shown) {
            QVERIFY2(text.contains(option.toUtf8()), qPrintable(option + " missing in:\n" + text));
        }
        for (const QString& option : notShown) {
            QVERIFY2(!text.contains(option.toUtf8()), qPrintable(option + " shown in:\n" + text));
        }
        for (const QByteArray& line : Lines(text)) {
            // size() counts bytes, so the limit is 79 bytes a line; a character beyond ASCII would
            // count more than once.
            QVERIFY2(line.size() < 80 && !line.endsWith(' '), line);
        }
    }
}

// Without arguments nothing is done: the short usage goes to standard error,
// and the exit status is 2.
void OptionsTest::noArguments() {
    ConfigHome config;
    const CliResult none = RunCli({}, config);
    const CliResult brief = RunCli({"-h"}, config);
    QVERIFY(none.Finished && brief.Finished);
    QCOMPARE(none.ExitCode, 2);
    QCOMPARE(none.Out, QByteArray());
    // Keeps the comparison below from passing on two empty texts.
    QVERIFY(!brief.Out.isEmpty());
    // The same text as for -h, on the other stream: asked for, it is output; unasked, it is an
    // error message.
    QCOMPARE(none.Err, brief.Out);
}

// `message` is compared as the start of the error line, after the program's name. A row may
// therefore stop early: "no command \"frobnicate\"" would still match if more words followed it.
void OptionsTest::refused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    // Already has a port and an APN, so that what a row appends is the thing to be refused. Rows
    // about a missing value or a wrong command spell out their own arguments.
    const QStringList run{"program", "-p", "Com1", "--apn", "internet"};
    const QString secret = QString::fromLatin1(Secret);
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << "no command \"frobnicate\"";
    QTest::newRow("mistyped command")
        << QStringList{"prgoram"} << "no command \"prgoram\"; did you mean program?";
    QTest::newRow("mistyped option")
        << run + QStringList{"--trcae"} << "program has no option --trcae; did you mean --trace?";
    QTest::newRow("--count without --repeat")
        << run + QStringList{"--count", "2"} << "--count needs --repeat";
    QTest::newRow("help of an unknown command")
        << QStringList{"help", "frobnicate"} << "no command \"frobnicate\"";
    QTest::newRow("unknown long option")
        << run + QStringList{"--bogus"} << "program has no option --bogus";
    QTest::newRow("unknown short option among known ones")
        << QStringList{"operators", "-x"} << "operators has no option -x";
    QTest::newRow("a command's option before the command")
        << QStringList{"--json", "operators"} << "no option --json before the command";
    // `run` already holds -p Com1, so --port Com2 is a second value for the same option. The
    // message names the long form, whichever form came first.
    QTest::newRow("long and short form of one option")
        << run + QStringList{"--port", "Com2"} << "--port is given twice";
    QTest::newRow("flag twice") << QStringList{"ports", "--json", "--json"}
                                << "--json is given twice";
    QTest::newRow("argument") << QStringList{"operators", "extra"}
                              << "operators takes no argument \"extra\"";
    // After "--" even the name of a known option is a plain argument, and this command takes none.
    QTest::newRow("option after -- is an argument")
        << run + QStringList{"--", "--quiet"} << "program takes no argument \"--quiet\"";
    QTest::newRow("-- is never a value")
        << QStringList{"program", "-p", "Com1", "--apn", "--", "x"} << "--apn needs a value";
    // In the bundle -qp, q is a flag and p wants a value; as nothing follows the bundle, p is left
    // without one. The message names the short form that was typed.
    QTest::newRow("short option's value missing")
        << QStringList{"program", "--apn", "x", "-qp"} << "-p needs a value";
    QTest::newRow("flag with a value")
        << QStringList{"ports", "--json=yes"} << "--json takes no value";
    // An equals sign with nothing after it is an empty value, not a missing one, and gets a
    // message of its own.
    QTest::newRow("empty log file name")
        << run + QStringList{"--log="} << "--log needs a file name";
    // This row and the four after it spell the password option in different ways and places. All
    // carry the secret, so that refused() can check that the error line does not repeat it, and
    // all expect the same message.
    QTest::newRow("password option") << run + QStringList{"--password=" + secret}
                                     << "the password is never taken from the command line";
    QTest::newRow("password option, value apart")
        << run + QStringList{"--password", secret}
        << "the password is never taken from the command line";
    // A short option may have its value glued on, as in -pCom99, so this could be read as -p with
    // the port "assword=..." and the secret echoed as part of a port name. The expected message
    // shows that the password check has to come before that reading.
    QTest::newRow("password option with one dash")
        << run + QStringList{"-password=" + secret}
        << "the password is never taken from the command line";
    QTest::newRow("password option after --")
        << run + QStringList{"--", "--password=" + secret}
        << "the password is never taken from the command line";
    QTest::newRow("password option before the command")
        << QStringList{"--password=" + secret, "program"}
        << "the password is never taken from the command line";
}

// Exit 2 with one line on standard error that points to the help, nothing on
// standard output, and never a password from the command line echoed.
void OptionsTest::refused() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);

    ConfigHome config;
    const CliResult r = RunCli(args, config);
    QVERIFY(r.Finished);
    // Both streams go into the failure message, since an accepted command would have written to
    // standard output.
    QVERIFY2(r.ExitCode == 2, r.Out + r.Err);
    QCOMPARE(r.Out, QByteArray());
    QVERIFY2(r.Err.startsWith("zivive-cli: " + message.toUtf8()), r.Err);
    // One line break in all, and that at the very end, means exactly one line.
    QVERIFY2(r.Err.endsWith(" (see zivive-cli help)\n") && r.Err.count('\n') == 1, r.Err);
    // Holds by itself for rows without the secret; it is the password rows that put it to the
    // test.
    QVERIFY2(!r.Err.contains(Secret), r.Err);
}

// Each row has one long form and several short or glued forms that must match it. {port} and
// {password-file} are filled in by Expand() when the test runs.
void OptionsTest::shortOptions_data() {
    QTest::addColumn<QStringList>("longArgs");
    QTest::addColumn<QList<QStringList>>("shortArgs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // part of standard output; "" for none at all

    const QStringList values{"--apn", "internet", "--password-file", "{password-file}"};
    // The table of entries ends at Com16, as portsJson() shows, so Com99 is refused with exit 2
    // and nothing on standard output.
    QTest::newRow("-p: entry out of range")
        << QStringList{"program", "--port", "Com99", "--apn", "x"}
        << QList<QStringList>{{"program", "-p", "Com99", "--apn", "x"},
                              {"program", "-pCom99", "--apn", "x"},
                              {"program", "--apn", "x", "--port=Com99"}}
        << 2 << "";
    QTest::newRow("-o: operator not in the table")
        << QStringList{"program", "--port", "{port}", "--operator", "Nowhere"}
        << QList<QStringList>{{"program", "-p", "{port}", "-o", "Nowhere"},
                              {"program", "-oNowhere", "--port={port}"}}
        << 2 << "";
    QTest::newRow("-p: a whole run")
        << QStringList{"program", "--port", "{port}"} + values
        << QList<QStringList>{QStringList{"program", "-p", "{port}"} + values} << 0 << "Updated";
    // In -qp the last letter of the bundle takes the next argument as its value. The empty `out`
    // demands that a quiet run which succeeds prints nothing at all.
    QTest::newRow("-q: a quiet run")
        << QStringList{"program", "--port", "{port}", "--quiet"} + values
        << QList<QStringList>{QStringList{"program", "-q", "-p", "{port}"} + values,
                              QStringList{"program", "-qp", "{port}"} + values}
        << 0 << "";
}

// A short option, glued or bundled, does exactly what its long form does.
void OptionsTest::shortOptions() {
    QFETCH(QStringList, longArgs);
    QFETCH(QList<QStringList>, shortArgs);
    QFETCH(int, exitCode);
    QFETCH(QString, out);

    // One simulator serves the long form and then every short form in turn. Their outputs are
    // compared as a whole, so a later run must print the same as the first one on the same line.
    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;
    const QString passwordFile = config.PrivateFile("password", Secret);
    // The long form is judged against the row first; only then does it serve as the reference for
    // the others. Otherwise forms that all fail alike would pass.
    const CliResult expected = RunCli(Expand(longArgs, sim.Path(), passwordFile), config);
    QVERIFY(expected.Finished);
    QVERIFY2(expected.ExitCode == exitCode, expected.Out + expected.Err);
    if (out.isEmpty()) {
        QCOMPARE(expected.Out, QByteArray());
    } else {
        QVERIFY2(expected.Out.contains(out.toUtf8()), expected.Out);
    }
    for (const QStringList& args : shortArgs) {
        const CliResult r = RunCli(Expand(args, sim.Path(), passwordFile), config);
        QVERIFY(r.Finished);
        QCOMPARE(r.ExitCode, expected.ExitCode);
        QCOMPARE(r.Out, expected.Out);
        // Error texts must agree too, so a message may not depend on whether -p or --port was
        // typed.
        QCOMPARE(r.Err, expected.Err);
    }
}

// Com2 mapped to a simulator's line, Com3 to a path that does not exist, Com5
// to its own default device, the others left to their default device.
void OptionsTest::portsJson() {
    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;
    const QString missing = config.Path() + "/no-such-device";
    // The file also tries the syntax: a comment line, a lower-case name and blanks around the
    // equals sign. Com5 is given the very device it has by default, which shows that "from"
    // reports where the entry was found and not whether the device differs.
    QVERIFY(config.Write("ports.conf", "# mine\nCom2=" + QFile::encodeName(sim.Path()) +
                                           "\ncom3 = " + QFile::encodeName(missing) +
                                           "\nCom5=/dev/ttyS4\n"));

    const CliResult r = RunCli({"ports", "--json"}, config);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 0, r.Err);
    QCOMPARE(r.Err, QByteArray());
    // JsonLines() gives an empty list for one bad line, so equal counts mean that every line was
    // an object.
    const QList<QJsonObject> objects = JsonLines(r.Out);
    QVERIFY2(!objects.isEmpty() && objects.size() == Lines(r.Out).size(), r.Out);

    // The ports present first, then the sixteen entries in order.
    qsizetype devices = 0;
    // How many ports are present depends on the machine, so they are counted rather than expected.
    // Afterwards `devices` is the index of Com1: with two ports present, Com1 is objects[2] and
    // Com16 is objects[17].
    while (devices < objects.size() && objects[devices]["kind"].toString() == u"device") {
        const QJsonObject& port = objects[devices++];
        // QJsonObject sorts its keys, so this checks which members there are but not their order;
        // the comparisons of raw lines at the end check the order.
        QCOMPARE(port.keys(), (QStringList{"by_id", "description", "device", "kind", "manufacturer",
                                           "serial_number"}));
        QVERIFY(port["device"].toString().startsWith("/dev/"));
        QVERIFY(port["by_id"].isNull() ||
                port["by_id"].toString().startsWith("/dev/serial/by-id/"));
        QVERIFY(port["description"].isString() && port["manufacturer"].isString() &&
                port["serial_number"].isString());
    }
    QCOMPARE(objects.size() - devices, 16);
    for (int n = 1; n <= 16; ++n) {
        const QJsonObject& entry = objects[devices + n - 1];
        QCOMPARE(entry.keys(), (QStringList{"device", "entry", "from", "kind", "present"}));
        QCOMPARE(entry["kind"].toString(), QStringLiteral("entry"));
        QCOMPARE(entry["entry"].toString(), QStringLiteral("Com%1").arg(n));
        // Com2 and Com3 are compared as whole lines below.
        if (n == 2 || n == 3) {
            continue;
        }
        // Entries count from 1 and the serial devices from 0: Com1 is /dev/ttyS0, Com16 is
        // /dev/ttyS15.
        const QString device = QStringLiteral("/dev/ttyS%1").arg(n - 1);
        QCOMPARE(entry["device"].toString(), device);
        QCOMPARE(entry["from"].toString(),
                 n == 5 ? QStringLiteral("ports.conf") : QStringLiteral("default"));
        // Whether a default device exists differs between machines, so the expected value is asked
        // of the file system here.
        QCOMPARE(entry["present"].toBool(), QFileInfo::exists(device));
    }
    // Members in their order, as a script that reads the text sees them.
    const QByteArrayList lines = Lines(r.Out);
    // `devices` is the index of Com1, so Com2 stands at devices + 1 and Com3 at devices + 2.
    QCOMPARE(lines[devices + 1], "{\"kind\":\"entry\",\"entry\":\"Com2\",\"device\":\"" +
                                     sim.Path().toUtf8() +
                                     "\",\"from\":\"ports.conf\",\"present\":true}");
    QCOMPARE(lines[devices + 2], "{\"kind\":\"entry\",\"entry\":\"Com3\",\"device\":\"" +
                                     missing.toUtf8() +
                                     "\",\"from\":\"ports.conf\",\"present\":false}");
}

void OptionsTest::portsText() {
    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;
    const QString missing = config.Path() + "/no-such-device";
    // The comment line right above Com4 is what makes its entry automatic; Com2 and Com3 have none
    // and are listed as coming from ports.conf.
    QVERIFY(config.Write("ports.conf", "Com2=" + QFile::encodeName(sim.Path()) +
                                           "\nCom3=" + QFile::encodeName(missing) +
                                           "\n# Modem (Maker), first seen: given Com4\nCom4=" +
                                           QFile::encodeName(missing) + "-4\n"));

    const CliResult r = RunCli({"ports"}, config);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 0, r.Err);
    QCOMPARE(r.Err, QByteArray());
    // The words of the line that starts with `entry`, or an empty list when there is none, which
    // then fails the comparison. simplified() folds the padding between columns into single
    // blanks, so a path with a blank in it would fall apart into two words. A blank line still
    // splits into one empty word, so first() has something to return.
    const auto row = [&](const QByteArray& entry) {
        for (const QByteArray& line : Lines(r.Out)) {
            const QByteArrayList words = line.simplified().split(' ');
            if (words.first() == entry) {
                return words;
            }
        }
        return QByteArrayList();
    };
    QCOMPARE(row("Com2"), (QByteArrayList{"Com2", sim.Path().toUtf8(), "ports.conf", "yes"}));
    QCOMPARE(row("Com3"), (QByteArrayList{"Com3", missing.toUtf8(), "ports.conf", "no"}));
    QCOMPARE(row("Com16"), (QByteArrayList{"Com16", "/dev/ttyS15", "default",
                                           QFileInfo::exists("/dev/ttyS15") ? "yes" : "no"}));
    // A line the program wrote for an adapter it saw first is marked, and the mark explained.
    QCOMPARE(row("Com4"), (QByteArrayList{"Com4", missing.toUtf8() + "-4", "automatic", "no"}));
    // The line break in front makes sure the explanation begins a line of its own and is not taken
    // from a table row.
    QVERIFY2(r.Out.contains("\nautomatic: the entry was given to an adapter when it was first "
                            "seen"),
             r.Out);
}

// A broken ports.conf is named in warnings; the entries it still maps are
// listed, the others as their default, and the command succeeds.
void OptionsTest::portsConfBroken() {
    ConfigHome config;
    QVERIFY(config.Write("ports.conf", "Com2 /dev/ttyUSB0\nCom4=/dev/zivive-none\n"
                                       "Com4=/dev/other\nCom5=/dev/\x1b[31mred\n"
                                       "Com6=/dev/\xe2\x80\xae"
                                       "evil\n"));

    const CliResult r = RunCli({"ports", "--json"}, config);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 0, r.Err);
    const QByteArrayList warnings = Lines(r.Err);
    QCOMPARE(warnings.size(), 4);
    for (const char* words :
         {"ports.conf line 1", "ports.conf line 3", "ports.conf line 4", "ports.conf line 5"}) {
        QVERIFY2(r.Err.contains(QByteArray("zivive-cli: warning: ") + config.Path().toUtf8() +
                                "/zivive-programmer/" + words),
                 r.Err);
    }
    // Neither an escape sequence nor a change of writing direction reaches the terminal.
    for (const QByteArray& raw : {QByteArray("\x1b"), QByteArray("\xe2\x80\xae")}) {
        // Standard output is searched as well, because a refused device name could also turn up in
        // the list of entries.
        QVERIFY2(!r.Err.contains(raw) && !r.Out.contains(raw), r.Out + r.Err);
    }
    QVERIFY2(r.Err.contains("line 5: invisible character U+202E"), r.Err);
    const QList<QJsonObject> objects = JsonLines(r.Out);
    QVERIFY2(objects.size() >= 16, r.Out);
    // The entries are the last sixteen objects, behind however many ports the machine has, so
    // entries[n - 1] is Com n.
    const QList<QJsonObject> entries = objects.mid(objects.size() - 16);
    // Com2 had no usable line and falls back to its default; Com4 below keeps the first of its two
    // mappings; Com5, whose device name was refused, falls back as well.
    QCOMPARE(entries[1]["device"].toString(), QStringLiteral("/dev/ttyS1"));
    QCOMPARE(entries[3]["device"].toString(), QStringLiteral("/dev/zivive-none"));
    QCOMPARE(entries[3]["from"].toString(), QStringLiteral("ports.conf"));
    QCOMPARE(entries[3]["present"].toBool(), false);
    QCOMPARE(entries[4]["device"].toString(), QStringLiteral("/dev/ttyS4"));
}

// What editors write: a byte order mark before the first line is no
// character of it, and a UTF-16 file is one warning, not one a line.
void OptionsTest::portsConfFromEditors() {
    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    ConfigHome config;
    // The byte order mark is a literal of its own, since the "C" of Com2 would otherwise be read
    // as part of the escape \xBF. The line ends in \r\n, and the carriage return must not become
    // part of the device's name.
    QVERIFY(config.Write("ports.conf", "\xEF\xBB\xBF"
                                       "Com2=" +
                                           QFile::encodeName(sim.Path()) + "\r\n"));
    const CliResult marked = RunCli({"ports", "--json"}, config);
    QVERIFY(marked.Finished);
    QVERIFY2(marked.ExitCode == 0, marked.Err);
    QCOMPARE(marked.Err, QByteArray());
    QVERIFY2(marked.Out.contains("{\"kind\":\"entry\",\"entry\":\"Com2\",\"device\":\"" +
                                 sim.Path().toUtf8() +
                                 "\",\"from\":\"ports.conf\",\"present\":true}\n"),
             marked.Out);

    // FF FE is the byte order mark of little-endian UTF-16, in which an ASCII character is its own
    // byte followed by a zero: "C" becomes 43 00. The zeros are appended one at a time because a
    // QByteArray made from a plain literal ends at the first zero.
    QByteArray utf16("\xFF\xFE");
    for (const char c : QByteArray("Com2=/dev/ttyUSB0\r\nCom3=/dev/ttyUSB1\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    QVERIFY(config.Write("ports.conf", utf16));
    const CliResult wide = RunCli({"ports", "--json"}, config);
    QVERIFY(wide.Finished);
    QVERIFY2(wide.ExitCode == 0, wide.Err);
    // Comparing the whole of standard error proves that the two lines of the file give one warning
    // between them.
    QCOMPARE(wide.Err, "zivive-cli: warning: " + config.Path().toUtf8() +
                           "/zivive-programmer/ports.conf: is UTF-16 text; save it as UTF-8 "
                           "(Notepad: Save as, Encoding UTF-8; PowerShell: Set-Content -Encoding "
                           "UTF8 instead of > or Out-File)\n");
    // Com2 is back at its default, so nothing of the file was used. The text stops before
    // "present", whose value depends on the machine.
    QVERIFY2(wide.Out.contains("{\"kind\":\"entry\",\"entry\":\"Com2\",\"device\":\"/dev/"
                               "ttyS1\",\"from\":\"default\","),
             wide.Out);
}

// One object a row in table order, with whether a password is set, never the
// password; text that needs escaping comes back whole.
void OptionsTest::operatorsJson() {
    ConfigHome config;
    // Home has a password. The second row has none, but brings quotes, a backslash and a character
    // beyond ASCII. The third has nothing but its caption, so empty fields must come out as empty
    // strings.
    QVERIFY(config.Write("operators.tsv", "Caption\tAPNServer\tAPNUserName\tAPNPassword\n"
                                          "Home\tinternet\tweb\t" +
                                              Secret +
                                              "\n"
                                              "Caf\xC3\xA9 \"Net\"\tcafe.example\tback\\slash\t\n"
                                              "Open\t\t\t\n"));

    const CliResult r = RunCli({"operators", "--json"}, config);
    QVERIFY(r.Finished);
    QVERIFY2(r.ExitCode == 0, r.Err);
    QCOMPARE(r.Err, QByteArray());
    QVERIFY2(!r.Out.contains(Secret), r.Out);
    // Compared as text to fix the order of the members and the escaping: quotes and backslashes
    // are escaped, while the accented letter stays as its UTF-8 bytes. The header line of the
    // table gives no object.
    QCOMPARE(Lines(r.Out),
             (QByteArrayList{"{\"caption\":\"Home\",\"apn_server\":\"internet\",\"apn_user\":"
                             "\"web\",\"apn_password_set\":true}",
                             "{\"caption\":\"Caf\xC3\xA9 \\\"Net\\\"\",\"apn_server\":\"cafe."
                             "example\",\"apn_user\":\"back\\\\slash\",\"apn_password_set\":false}",
                             "{\"caption\":\"Open\",\"apn_server\":\"\",\"apn_user\":\"\","
                             "\"apn_password_set\":false}"}));
    // Reading the lines back with a JSON parser shows that the escapes stand for the original
    // text.
    const QList<QJsonObject> rows = JsonLines(r.Out);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1]["caption"].toString(), QString::fromUtf8("Caf\xC3\xA9 \"Net\""));
    QCOMPARE(rows[1]["apn_user"].toString(), QStringLiteral("back\\slash"));

    // The same rows as the plain list.
    const CliResult plain = RunCli({"operators"}, config);
    QCOMPARE(plain.ExitCode, 0);
    QCOMPARE(Lines(plain.Out).size(), rows.size());
}

// Gives the test a main() with a QCoreApplication, so it needs no display. The moc output is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(OptionsTest)
#include "options_test.moc"
