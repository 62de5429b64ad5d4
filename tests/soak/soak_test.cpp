// A long series of runs through the real window, Timer1 and the serial adapter, each
// against a simulated device with a fault drawn at random, and the tool fed
// bad input. Set ZIVIVE_SEED to replay a series.

#include "ErrorBox.h"
#include "InputState.h"
#include "Simulator.h"
#include "StartUp.h"
#include "Zivive.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>
#include <random>

namespace {

// One device behaviour and what the tool must make of it.
struct Scenario {
    QString Name;
    QStringList SimArgs;
    QString Values[3];
    QByteArray Bytes[3];  // the values as the device must receive them
    QList<int> Steps;     // the steps of the commands the device must receive, in order
    bool Updated = false; // the run must end "Status: Updated"
    int Progress = 0;     // where the bar must stand at the end
    bool DeviceGone = false;
    QStringList Reason; // words the status line's reason must hold after a failure
};

// A piece of a value as typed and as the device's code page writes it.
struct Piece {
    QString Typed;
    QByteArray Sent;
};

// Values drawn from the code page's edges: space, quote, tilde, the euro sign,
// 8-bit letters, and the empty value.
void DrawValue(std::mt19937& rng, QString& typed, QByteArray& sent) {
    static const Piece pieces[] = {
        {"", ""},       {" ", " "},    {"\"", "\""},  {"~", "~"},
        {"€", "\x80"},  {"ÿ", "\xFF"}, {"é", "\xE9"}, {"internet", "internet"},
        {"a b", "a b"}, {"x", "x"}};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    for (int n = std::uniform_int_distribution<int>(0, 4)(rng); n > 0; --n) {
        const Piece& piece = pieces[pick(rng)];
        typed += piece.Typed;
        sent += piece.Sent;
    }
}

// The steps 1..last, each sent `times` times.
QList<int> Sends(int last, int times = 1) {
    QList<int> steps;
    for (int k = 1; k <= last; ++k) {
        for (int n = 0; n < times; ++n) {
            steps << k;
        }
    }
    return steps;
}

// How the reason names the value of a step, e.g. "APN user name (step 2 of 3".
QString ValueAt(int step) {
    static const char* const names[] = {"APN server", "APN user name", "APN password"};
    return QStringLiteral("%1 (step %2 of 3").arg(names[step - 1]).arg(step);
}

Scenario Draw(std::mt19937& rng) {
    Scenario s;
    for (int k = 0; k < 3; ++k) {
        DrawValue(rng, s.Values[k], s.Bytes[k]);
    }
    const int step = std::uniform_int_distribution<int>(1, 3)(rng);
    const QString valueName = ValueAt(step);
    switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
    case 0:
        s.Name = "on time";
        s.Steps = {1, 2, 3};
        s.Updated = true;
        s.Progress = 4;
        break;
    case 1: // each answer comes 600 ms late, after the resend: it pays the send
            // before, so every command goes twice, and the run ends at its seventh tick
        s.Name = "late 600 ms";
        s.SimArgs = {"--delay", "600"};
        s.Steps = Sends(3, 2);
        s.Updated = true;
        s.Progress = 4;
        break;
    case 2:
        s.Name = "silent";
        s.SimArgs = {"--default", "silent"};
        s.Steps = {1, 1};
        s.Progress = 1;
        s.Reason = {ValueAt(1)};
        break;
    case 3:
        s.Name = QStringLiteral("ERROR at step %1").arg(step);
        s.SimArgs = {"--step", QStringLiteral("%1=error").arg(step)};
        s.Steps = Sends(step) << step;
        s.Progress = step;
        s.Reason = {valueName, "refused"};
        break;
    case 4:
        s.Name = "echo with OK in the password, then ERROR";
        s.SimArgs = {"--echo", "--step", "3=error"};
        s.Values[2] = "BOOK";
        s.Bytes[2] = "BOOK";
        s.Steps = {1, 2, 3, 3};
        s.Progress = 3;
        s.Reason = {ValueAt(3), "refused"};
        break;
    case 5:
        s.Name = QStringLiteral("garbage at step %1").arg(step);
        s.SimArgs = {"--step", QStringLiteral("%1=garbage").arg(step)};
        s.Steps = Sends(step) << step;
        s.Progress = step;
        s.Reason = {valueName};
        break;
    case 6: { // late answers as in "late 600 ms", one step's refused: every
              // command up to it twice, and the run fails there
        static const char* const refusals[] = {"error", "+CME ERROR: 3", "+CMS ERROR: 500"};
        const QString refusal = refusals[std::uniform_int_distribution<int>(0, 2)(rng)];
        s.Name = QStringLiteral("late 600 ms, %1 at step %2").arg(refusal).arg(step);
        s.SimArgs = {"--delay", "600", "--step", QStringLiteral("%1=%2").arg(step).arg(refusal)};
        s.Steps = Sends(step, 2);
        s.Progress = step;
        s.Reason = {valueName, "refused"};
        // A password of one or two bytes, spaces not counted, cannot be
        // hidden in the device's words, so they are not quoted then.
        if (s.Bytes[2].size() == 0 || s.Bytes[2].size() - s.Bytes[2].count(' ') > 2) {
            s.Reason << '"' + (refusal == "error" ? "ERROR" : refusal) + '"';
        }
        break;
    }
    default: // the line closes right after the device answered command `step`:
             // the run cannot see that answer at a tick, so it fails there
        s.Name = QStringLiteral("line closed after command %1").arg(step);
        s.SimArgs = {"--close-after", QString::number(step)};
        s.Steps = Sends(step);
        s.Progress = step;
        s.DeviceGone = true;
        s.Reason = {valueName};
        break;
    }
    return s;
}

// The bytes the device must receive, written out without the tool's own code.
QByteArray Expected(const Scenario& s) {
    static const QByteArray prefixes[] = {"AT%UDL00=\"", "AT%UDL01=\"", "AT%UDL02=\""};
    QByteArray bytes;
    for (int step : s.Steps) {
        bytes += prefixes[step - 1] + s.Bytes[step - 1] + "\"\r";
    }
    return bytes;
}

class Soak : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir Config;

    void WriteConfig(const QString& name, const QByteArray& bytes) {
        QDir(Config.path()).mkpath("zivive-programmer");
        QFile file(Config.filePath("zivive-programmer/" + name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Presses Update and waits until the run is over and the button is back.
    // The inputs are locked while the run holds the port, and free again after.
    static void RunToEnd(TForm1& form) {
        form.UpdateBtn->click();
        QTRY_VERIFY_WITH_TIMEOUT(!form.UpdateBtn->isEnabled() || !form.ComPort->IsOpen(), 2000);
        if (form.ComPort->IsOpen()) {
            QCOMPARE(Inputs(form), Locked);
        }
        QTRY_VERIFY_WITH_TIMEOUT(form.UpdateBtn->isEnabled() && !form.ComPort->IsOpen(), 6000);
        QCOMPARE(Inputs(form), Unlocked);
    }

  private slots:
    void initTestCase() {
        QVERIFY(Config.isValid());
        qputenv("XDG_CONFIG_HOME", Config.path().toLocal8Bit());
    }

    void init() { QDir(Config.filePath("zivive-programmer")).removeRecursively(); }

    void manyRunsAgainstRandomFaults() {
        const QByteArray seedText = qgetenv("ZIVIVE_SEED");
        const unsigned seed = seedText.isEmpty() ? std::random_device{}() : seedText.toUInt();
        qInfo("ZIVIVE_SEED=%u", seed);
        std::mt19937 rng(seed);

        // Every simulator puts its line behind the same link, which Com1 opens.
        const QString link = Config.filePath("line");
        WriteConfig("ports.conf", "Com1=" + link.toLocal8Bit() + "\n");
        const std::unique_ptr<TForm1> form = StartUp();
        QVERIFY(!form->Errors()->Current());

        constexpr int Runs = 40;
        QMap<QString, int> seen;
        for (int run = 0; run < Runs; ++run) {
            const Scenario s = Draw(rng);
            ++seen[s.Name];
            const QString where =
                QStringLiteral("run %1 (%2), ZIVIVE_SEED=%3").arg(run).arg(s.Name).arg(seed);
            Simulator sim(s.SimArgs + QStringList{"--link", link});
            QVERIFY2(!sim.Path().isEmpty(), qPrintable(where));
            form->APNServer->setText(s.Values[0]);
            form->APNUserName->setText(s.Values[1]);
            form->APNPassword->setText(s.Values[2]);

            RunToEnd(*form);
            if (QTest::currentTestFailed()) {
                qWarning("%s", qPrintable(where));
                return;
            }
            const QString want = s.Updated ? "Status: Updated" : "Status: Failed";
            QVERIFY2(form->StatusLab->text() == want,
                     qPrintable(where + ": " + form->StatusLab->text()));
            QVERIFY2(form->ProgressBar1->value() == s.Progress, qPrintable(where));
            QVERIFY2(!form->ComPort->IsOpen(), qPrintable(where));
            QVERIFY2(sim.Captured() == Expected(s),
                     qPrintable(where + ": received " + sim.Captured().toPercentEncoding()));
            const QString reason = form->StatusLab->toolTip();
            QVERIFY2(reason.isEmpty() == s.Updated, qPrintable(where + ": reason " + reason));
            for (const QString& words : s.Reason) {
                QVERIFY2(reason.contains(words),
                         qPrintable(where + ": reason " + reason + "\nlacks: " + words));
            }

            QMessageBox* box = form->Errors()->Current();
            QVERIFY2(form->Errors()->Pending().isEmpty(), qPrintable(where));
            if (s.DeviceGone) {
                QVERIFY2(box != nullptr, qPrintable(where + ": no box for the lost device"));
                box->accept();
                QTRY_VERIFY(!form->Errors()->Current());
            } else {
                QVERIFY2(box == nullptr, qPrintable(where + ": " + (box ? box->text() : "")));
            }
        }
        QString mix;
        for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
            mix += QStringLiteral("%1 x%2; ").arg(it.key()).arg(it.value());
        }
        qInfo("%d runs: %s", Runs, qPrintable(mix));
    }

    // A value far longer than the line's buffer: each send is refused, the box
    // says why (once, though both sends fail), and the step fails at its third tick.
    void valueTooLongForTheLine() {
        Simulator sim({});
        WriteConfig("ports.conf", "Com1=" + sim.Path().toLocal8Bit() + "\n");
        const std::unique_ptr<TForm1> form = StartUp();
        form->APNServer->setText(QString(5000, u'a'));
        RunToEnd(*form);
        QCOMPARE(form->StatusLab->text(), QStringLiteral("Status: Failed"));
        QCOMPARE(form->ProgressBar1->value(), 1);
        QMessageBox* box = form->Errors()->Current();
        QVERIFY(box);
        QVERIFY2(box->text().contains("too long"), qPrintable(box->text()));
        QVERIFY(form->Errors()->Pending().isEmpty());
        QCOMPARE(sim.Captured(), QByteArray());
        box->accept();

        // The tool goes on: a value that fits is programmed.
        form->APNServer->setText("internet");
        RunToEnd(*form);
        QCOMPARE(form->StatusLab->text(), QStringLiteral("Status: Updated"));
    }

    // ports.conf entries that lead nowhere useful: each press gives a message
    // naming the entry, nothing else changes, and a good entry still works.
    void portsThatAreNotPorts_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("a directory") << "dir"
                                     << "Com2";
        QTest::newRow("a regular file") << "file"
                                        << "Com2";
        QTest::newRow("a missing path") << "missing"
                                        << "does not exist";
    }
    void portsThatAreNotPorts() {
        QFETCH(QString, target);
        QFETCH(QString, mentions);
        QDir(Config.path()).mkpath("dir");
        WriteConfig("../file", "not a port\n");
        Simulator sim({});
        WriteConfig("ports.conf", QStringLiteral("Com1=%1\nCom2=%2\n")
                                      .arg(sim.Path(), Config.filePath(target))
                                      .toLocal8Bit());
        const std::unique_ptr<TForm1> form = StartUp();
        QVERIFY(!form->Errors()->Current());

        form->PortCombo->setCurrentIndex(1);
        form->UpdateBtn->click();
        QMessageBox* box = form->Errors()->Current();
        QVERIFY(box);
        qInfo("%s", qPrintable(box->text()));
        QVERIFY2(box->text().contains(mentions), qPrintable(box->text()));
        QVERIFY2(box->text().contains(Config.filePath(target)), qPrintable(box->text()));
        QCOMPARE(form->StatusLab->text(), QStringLiteral("Status:"));
        QVERIFY(!form->ComPort->IsOpen());
        box->accept();

        form->PortCombo->setCurrentIndex(0);
        RunToEnd(*form);
        QCOMPARE(form->StatusLab->text(), QStringLiteral("Status: Updated"));
    }

    // An operator table that is binary garbage: the message names it, the
    // built-in table is offered, and a run still works.
    void operatorTableOfGarbage() {
        std::mt19937 rng(7);
        QByteArray garbage;
        for (int i = 0; i < 2048; ++i) {
            garbage += char(std::uniform_int_distribution<int>(0, 255)(rng));
        }
        WriteConfig("operators.tsv", garbage);
        Simulator sim({});
        WriteConfig("ports.conf", "Com1=" + sim.Path().toLocal8Bit() + "\n");
        const std::unique_ptr<TForm1> form = StartUp();
        QMessageBox* box = form->Errors()->Current();
        QVERIFY(box);
        QVERIFY2(box->text().contains("operators.tsv"), qPrintable(box->text()));
        QCOMPARE(form->OperatorCombo->count(), 7);
        box->accept();

        form->OperatorCombo->setCurrentIndex(2);
        emit form->OperatorCombo->activated(2);
        QCOMPARE(form->APNServer->text(), QStringLiteral("internet"));
        RunToEnd(*form);
        QCOMPARE(form->StatusLab->text(), QStringLiteral("Status: Updated"));
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Riduzo"));
    Soak soak;
    return QTest::qExec(&soak, argc, argv);
}

#include "soak_test.moc"
