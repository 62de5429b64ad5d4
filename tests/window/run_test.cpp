// Whole programming runs through the real serial port against zivive-sim on a
// pseudo-terminal. Ticks are delivered by the test (Timer1 is stopped), each
// after the simulator's answer to the previous send has arrived; one test
// leaves Timer1 running.

#include "Commands.h"
#include "ErrorBox.h"
#include "OperatorTable.h"
#include "PortMap.h"
#include "Simulator.h"
#include "VisibleBoxes.h"
#include "Zivive.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSerialPort>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {

const QColor Green(0x00, 0x80, 0x00);
const QColor Red(0xFF, 0x00, 0x00);

// What the window shows of a run.
struct Snapshot {
    QString Caption;
    QColor Colour;
    int Progress;
    bool UpdateEnabled;
    bool Open;

    bool operator==(const Snapshot&) const = default;
};

char* toString(const Snapshot& s) {
    return QTest::toString(QStringLiteral("{\"%1\", %2, progress %3, update %4, port %5}")
                               .arg(s.Caption, s.Colour.name())
                               .arg(s.Progress)
                               .arg(s.UpdateEnabled ? "enabled" : "disabled")
                               .arg(s.Open ? "open" : "closed"));
}

QByteArray Command(int step, const QByteArray& value) {
    return QByteArray::fromStdString(zivive::BuildCommand(step, value.toStdString()));
}

// The window with Com1 on a fresh simulator, Timer1 stopped.
class Bench {
  public:
    explicit Bench(const QStringList& simArgs, bool timer = false) : Sim(simArgs) {
        zivive::PortMap ports;
        ports.Map(1, Sim.Path());
        Form = std::make_unique<TForm1>(zivive::BuiltInOperators(), ports);
        if (!timer) {
            Form->Timer1->stop();
        }
        // Connected after the window's own handler: when this count moves, the run has the bytes.
        QObject::connect(Form->ComPort, &zivive::ComPort::TriggerAvail, Form.get(),
                         [this](zivive::ComPort*, quint16 Count) { Received += Count; });
        Form->show();
    }

    void SetValues(const QString& server, const QString& user, const QString& password) {
        Form->APNServer->setText(server);
        Form->APNUserName->setText(user);
        Form->APNPassword->setText(password);
    }

    Snapshot Shown() const {
        return {Form->StatusLab->text(), Form->StatusLab->palette().color(QPalette::WindowText),
                Form->ProgressBar1->value(), Form->UpdateBtn->isEnabled(), Form->ComPort->IsOpen()};
    }

    Simulator Sim;
    std::unique_ptr<TForm1> Form;
    qint64 Received = 0;
};

} // namespace

class RunTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void successfulRun();
    void runs_data();
    void runs();
    void valueEditedDuringRun();
    void refusedSendQueuesNothing();
    void portCannotBeOpened_data();
    void portCannotBeOpened();
    void deviceGoneMidRun();
    void realTimerRunsToTheEnd();
    void closingTheWindowEndsTheApplication();
};

void RunTest::initTestCase() {
    QApplication::setApplicationName(QStringLiteral("Riduzo"));
    QVERIFY2(QFile::exists(ZIVIVE_SIM), ZIVIVE_SIM);
}

void RunTest::successfulRun() {
    Bench b({});
    QVERIFY(!b.Sim.Path().isEmpty());
    b.SetValues("web.café", "tulipbed", "pa€\"s");
    const QByteArray commands[] = {Command(1, "web.caf\xE9"), Command(2, "tulipbed"),
                                   Command(3, "pa\x80\"s")};
    const QColor text = b.Form->palette().color(QPalette::WindowText);
    QCOMPARE(b.Shown(), (Snapshot{"Status:", text, 0, true, false}));

    b.Form->UpdateBtn->click();
    QCOMPARE(b.Shown(), (Snapshot{"Status: Programming", Green, 0, true, true}));

    QByteArray sent;
    for (int step = 1; step <= 3; ++step) {
        b.Form->Timer1Timer();
        QCOMPARE(b.Shown(), (Snapshot{"Status: Programming", Green, step, false, true}));
        sent += commands[step - 1];
        QTRY_COMPARE(b.Sim.Captured(), sent);
        QTRY_COMPARE(b.Received, 6 * step); // "\r\nOK\r\n"
    }
    b.Form->Timer1Timer();
    QCOMPARE(b.Shown(), (Snapshot{"Status: Updated", Green, 4, false, false}));
    b.Form->Timer1Timer();
    QCOMPARE(b.Shown(), (Snapshot{"Status: Updated", Green, 4, true, false}));
    QCOMPARE(b.Sim.Captured(), sent);
    QVERIFY(VisibleBoxes(*b.Form).isEmpty());
}

void RunTest::runs_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("password");
    // Each send in order, with the number of bytes the simulator answers it with.
    QTest::addColumn<QList<QByteArray>>("sends");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("progress");

    const QByteArray c1 = Command(1, "internet"), c2 = Command(2, "web");
    const QByteArray pw = Command(3, "pass"), book = Command(3, "BOOK");
    const int ok = 6, error = 9; // "\r\nOK\r\n", "\r\nERROR\r\n"

    QTest::newRow("silent device: each command twice, fails at step 1")
        << QStringList{"--default", "silent"} << "pass" << QList<QByteArray>{c1, c1}
        << QList<int>{0, 0} << "Status: Failed" << Red << 1;
    QTest::newRow("ERROR at the password step: resent once, fails at step 3")
        << QStringList{"--step", "3=error"} << "pass" << QList<QByteArray>{c1, c2, pw, pw}
        << QList<int>{ok, ok, error, error} << "Status: Failed" << Red << 3;
    QTest::newRow("echoing device, password BOOK answered with ERROR: fails")
        << QStringList{"--echo", "--step", "3=error"} << "BOOK"
        << QList<QByteArray>{c1, c2, book, book}
        << QList<int>{int(c1.size()) + ok, int(c2.size()) + ok, int(book.size()) + error,
                      int(book.size()) + error}
        << "Status: Failed" << Red << 3;
    QTest::newRow("echoing device that accepts: updated")
        << QStringList{"--echo"} << "BOOK" << QList<QByteArray>{c1, c2, book}
        << QList<int>{int(c1.size()) + ok, int(c2.size()) + ok, int(book.size()) + ok}
        << "Status: Updated" << Green << 4;
    QTest::newRow("first send unanswered, the resend accepted: updated")
        << QStringList{"--reply", "1=silent"} << "pass" << QList<QByteArray>{c1, c1, c2, pw}
        << QList<int>{0, ok, ok, ok} << "Status: Updated" << Green << 4;
}

void RunTest::runs() {
    QFETCH(QStringList, simArgs);
    QFETCH(QString, password);
    QFETCH(QList<QByteArray>, sends);
    QFETCH(QList<int>, answers);
    QFETCH(QString, caption);
    QFETCH(QColor, colour);
    QFETCH(int, progress);

    Bench b(simArgs);
    QVERIFY(!b.Sim.Path().isEmpty());
    b.SetValues("internet", "web", password);
    b.Form->UpdateBtn->click();

    QByteArray sent;
    qint64 answered = 0;
    int n = 0;
    for (int tick = 0; tick < 8 && b.Form->ComPort->IsOpen(); ++tick) {
        b.Form->Timer1Timer();
        if (b.Form->ComPort->IsOpen()) { // the tick sent a command
            QVERIFY2(n < sends.size(), "more sends than expected");
            sent += sends[n];
            answered += answers[n++];
            QTRY_COMPARE(b.Sim.Captured(), sent);
            QTRY_COMPARE(b.Received, answered);
        }
    }
    QCOMPARE(n, sends.size());
    QCOMPARE(b.Shown(), (Snapshot{caption, colour, progress, false, false}));
    b.Form->Timer1Timer();
    QCOMPARE(b.Shown(), (Snapshot{caption, colour, progress, true, false}));
    QCOMPARE(b.Sim.Captured(), sent);
    QVERIFY(VisibleBoxes(*b.Form).isEmpty()); // a refusal is an outcome, not an error
}

void RunTest::valueEditedDuringRun() {
    // The first send of the user name goes unanswered, so it is sent again.
    Bench b({"--reply", "2=silent"});
    QVERIFY(!b.Sim.Path().isEmpty());
    b.SetValues("internet", "web", "pass");
    b.Form->UpdateBtn->click();

    b.Form->Timer1Timer(); // server
    QTRY_COMPARE(b.Received, 6);
    b.Form->APNUserName->setText("web2");
    b.Form->Timer1Timer(); // user name, as edited
    QTRY_COMPARE(b.Sim.Captured(), Command(1, "internet") + Command(2, "web2"));
    b.Form->APNUserName->setText("web3");
    b.Form->Timer1Timer(); // resent, as edited again
    QTRY_COMPARE(b.Received, 12);
    b.Form->APNServer->setText("too.late");
    b.Form->APNPassword->setText("pass2");
    b.Form->Timer1Timer(); // password, as edited
    QTRY_COMPARE(b.Received, 18);
    b.Form->Timer1Timer();

    QCOMPARE(b.Form->StatusLab->text(), "Status: Updated");
    QCOMPARE(b.Sim.Captured(), Command(1, "internet") + Command(2, "web2") + Command(2, "web3") +
                                   Command(3, "pass2"));
}

void RunTest::refusedSendQueuesNothing() {
    Bench b({});
    QVERIFY(!b.Sim.Path().isEmpty());
    // 4085 characters make a command of 4097 bytes: one more than the line holds.
    b.SetValues(QString(4085, 'x'), "web", "pass");
    b.Form->UpdateBtn->click();

    b.Form->Timer1Timer();
    const QList<QMessageBox*> shown = VisibleBoxes(*b.Form);
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0]->text().contains("too long for the line's buffer"),
             qPrintable(shown[0]->text()));
    QCOMPARE(b.Form->StatusLab->text(), "Status: Programming");
    QVERIFY(b.Form->ComPort->IsOpen());

    // The user shortens the value; the next tick sends it, and the run goes on to the end.
    b.SetValues(QString(4084, 'x'), "web", "pass");
    qint64 answered = 0;
    for (int step = 1; step <= 3; ++step) {
        b.Form->Timer1Timer();
        answered += 6;
        QTRY_COMPARE(b.Received, answered);
    }
    b.Form->Timer1Timer();
    QCOMPARE(b.Form->StatusLab->text(), "Status: Updated");
    QCOMPARE(b.Sim.Captured(),
             Command(1, QByteArray(4084, 'x')) + Command(2, "web") + Command(3, "pass"));
}

void RunTest::portCannotBeOpened_data() {
    QTest::addColumn<bool>("held");
    QTest::addColumn<QStringList>("mustSay");
    QTest::newRow("device missing") << false
                                    << QStringList{"Cannot open Com2", "/dev/zivive-no-such-device",
                                                   "does not exist", "ports.conf"};
    QTest::newRow("port held by another program")
        << true << QStringList{"Cannot open Com2", "busy", "Another program"};
}

void RunTest::portCannotBeOpened() {
    QFETCH(bool, held);
    QFETCH(QStringList, mustSay);

    Simulator sim({});
    QVERIFY(!sim.Path().isEmpty());
    zivive::PortMap ports;
    ports.Map(2, held ? sim.Path() : "/dev/zivive-no-such-device");
    TForm1 form(zivive::BuiltInOperators(), ports);
    form.Timer1->stop();
    form.show();
    QSerialPort other(sim.Path());
    if (held) {
        QVERIFY(other.open(QIODevice::ReadWrite));
    }
    const Snapshot before{"Status:", form.palette().color(QPalette::WindowText), 0, true, false};

    form.PortCombo->setCurrentIndex(1);
    form.UpdateBtn->click();
    const QList<QMessageBox*> shown = VisibleBoxes(form);
    QCOMPARE(shown.size(), 1);
    for (const QString& words : mustSay) {
        QVERIFY2(shown[0]->text().contains(words),
                 qPrintable(shown[0]->text() + "\nlacks: " + words));
    }
    const Snapshot after{
        form.StatusLab->text(), form.StatusLab->palette().color(QPalette::WindowText),
        form.ProgressBar1->value(), form.UpdateBtn->isEnabled(), form.ComPort->IsOpen()};
    QCOMPARE(after, before);
    form.Timer1Timer(); // an idle tick changes nothing
    QCOMPARE(form.StatusLab->text(), "Status:");
    QVERIFY(form.UpdateBtn->isEnabled());
}

void RunTest::deviceGoneMidRun() {
    Bench b({"--close-after", "1"});
    QVERIFY(!b.Sim.Path().isEmpty());
    b.SetValues("internet", "web", "pass");
    b.Form->UpdateBtn->click();

    b.Form->Timer1Timer(); // the server command is answered, then the line closes
    QTRY_COMPARE(b.Form->StatusLab->text(), "Status: Failed");
    QCOMPARE(b.Shown(), (Snapshot{"Status: Failed", Red, 1, false, false}));
    QCOMPARE(VisibleBoxes(*b.Form).size(), 1);
    QVERIFY2(VisibleBoxes(*b.Form)[0]->text().startsWith("Lost the connection to Com1"),
             qPrintable(VisibleBoxes(*b.Form)[0]->text()));

    for (int tick = 0; tick < 3; ++tick) {
        b.Form->Timer1Timer();
    }
    QTest::qWait(100); // let anything else the line has to say arrive
    QCOMPARE(b.Shown(), (Snapshot{"Status: Failed", Red, 1, true, false}));
    QCOMPARE(VisibleBoxes(*b.Form).size(), 1);
    QVERIFY(b.Form->Errors()->Pending().isEmpty());
}

void RunTest::realTimerRunsToTheEnd() {
    Bench b({}, true);
    QVERIFY(!b.Sim.Path().isEmpty());
    QVERIFY(b.Form->Timer1->isActive());
    b.SetValues("internet", "web", "pass");

    QElapsedTimer clock;
    clock.start();
    b.Form->UpdateBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(b.Form->StatusLab->text(), QString("Status: Updated"), 5000);
    const qint64 updated = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(b.Form->UpdateBtn->isEnabled(), 2000);
    qInfo("Updated after %lld ms, Update enabled again after %lld ms", updated, clock.elapsed());

    // The fourth tick after the press ends the run: at least three periods of 500 ms.
    QVERIFY2(updated >= 1450, qPrintable(QString::number(updated)));
    QCOMPARE(b.Shown(), (Snapshot{"Status: Updated", Green, 4, true, false}));
    QCOMPARE(b.Sim.Captured(), Command(1, "internet") + Command(2, "web") + Command(3, "pass"));
}

void RunTest::closingTheWindowEndsTheApplication() {
    Bench b({});
    QVERIFY(!b.Sim.Path().isEmpty());
    b.Form->UpdateBtn->click(); // a run holds the port
    QVERIFY(b.Form->ComPort->IsOpen());

    QTimer::singleShot(0, b.Form.get(), &QWidget::close);
    QTimer guard; // in case the loop did not end with the window
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, &QCoreApplication::quit);
    guard.start(5000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(guard.isActive()); // the event loop ended because the window closed

    b.Form.reset(); // the window goes, and the port closes with it
    QSerialPort other(b.Sim.Path());
    QVERIFY(other.open(QIODevice::ReadWrite));
}

QTEST_MAIN(RunTest)
#include "run_test.moc"
