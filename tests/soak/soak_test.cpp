// A long series of runs through the real window, Timer1 and QSerialPort, each
// against a simulated device with a fault drawn at random, and the tool fed
// bad input. Set ZIVIVE_SEED to replay a series.

#include "CodePage.h"
#include "Commands.h"
#include "ErrorBox.h"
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
    QList<int> Steps;     // the steps of the commands the device must receive, in order
    bool Updated = false; // the run must end "Status: Updated"
    int Progress = 0;     // where the bar must stand at the end
    bool DeviceGone = false;
};

// Values drawn from the code page's edges: space, quote, tilde, the euro sign,
// 8-bit letters, and the empty value.
QString RandomValue(std::mt19937& rng) {
    static const QStringList pieces = {"", " ", "\"", "~", "€", "ÿ", "é", "internet", "a b", "x"};
    std::uniform_int_distribution<qsizetype> pick(0, pieces.size() - 1);
    QString v;
    for (int n = std::uniform_int_distribution<int>(0, 4)(rng); n > 0; --n) {
        v += pieces[pick(rng)];
    }
    return v;
}

Scenario Draw(std::mt19937& rng) {
    Scenario s;
    for (QString& v : s.Values) {
        v = RandomValue(rng);
    }
    const int step = std::uniform_int_distribution<int>(1, 3)(rng);
    const auto upTo = [](int last) {
        QList<int> steps;
        for (int k = 1; k <= last; ++k) {
            steps << k;
        }
        return steps;
    };
    switch (std::uniform_int_distribution<int>(0, 6)(rng)) {
    case 0:
        s.Name = "on time";
        s.Steps = {1, 2, 3};
        s.Updated = true;
        s.Progress = 4;
        break;
    case 1: // each answer comes 600 ms late: the server command goes twice, then
            // every late answer counts for the step current when it is tested
        s.Name = "late 600 ms";
        s.SimArgs = {"--delay", "600"};
        s.Steps = {1, 1, 2, 3};
        s.Updated = true;
        s.Progress = 4;
        break;
    case 2:
        s.Name = "silent";
        s.SimArgs = {"--default", "silent"};
        s.Steps = {1, 1};
        s.Progress = 1;
        break;
    case 3:
        s.Name = QStringLiteral("ERROR at step %1").arg(step);
        s.SimArgs = {"--step", QStringLiteral("%1=error").arg(step)};
        s.Steps = upTo(step) << step;
        s.Progress = step;
        break;
    case 4:
        s.Name = "echo with OK in the password, then ERROR";
        s.SimArgs = {"--echo", "--step", "3=error"};
        s.Values[2] = "BOOK";
        s.Steps = {1, 2, 3, 3};
        s.Progress = 3;
        break;
    case 5:
        s.Name = QStringLiteral("garbage at step %1").arg(step);
        s.SimArgs = {"--step", QStringLiteral("%1=garbage").arg(step)};
        s.Steps = upTo(step) << step;
        s.Progress = step;
        break;
    default: // the line closes right after the device answered command `step`:
             // the run cannot see that answer at a tick, so it fails there
        s.Name = QStringLiteral("line closed after command %1").arg(step);
        s.SimArgs = {"--close-after", QString::number(step)};
        s.Steps = upTo(step);
        s.Progress = step;
        s.DeviceGone = true;
        break;
    }
    return s;
}

QByteArray Expected(const Scenario& s) {
    QByteArray bytes;
    for (int step : s.Steps) {
        const auto value = zivive::Utf8ToCodePage(s.Values[step - 1].toStdString());
        bytes += QByteArray::fromStdString(zivive::BuildCommand(step, value.value()));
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
    static void RunToEnd(TForm1& form) {
        form.UpdateBtn->click();
        QTRY_VERIFY_WITH_TIMEOUT(!form.UpdateBtn->isEnabled() || !form.ComPort->IsOpen(), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(form.UpdateBtn->isEnabled() && !form.ComPort->IsOpen(), 6000);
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
