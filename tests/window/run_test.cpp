// Whole programming runs through the real serial port against zivive-sim on a
// pseudo-terminal. Ticks are delivered by the test (Timer1 is stopped), each
// after the simulator's answer to the previous send has arrived; one test
// leaves Timer1 running. The bytes the device must receive are written out
// here as they go on the wire.

#include "ErrorBox.h"
#include "InputState.h"
#include "MemoryScan.h"
#include "OperatorTable.h"
#include "PortMap.h"
#include "Pty.h"
#include "SerialLine.h"
#include "Simulator.h"
#include "VisibleBoxes.h"
#include "Zivive.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSocketNotifier>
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

// The command lines of the values most runs here send.
const QByteArray Server = "AT%UDL00=\"internet\"\r";
const QByteArray User = "AT%UDL01=\"web\"\r";
const QByteArray Password = "AT%UDL02=\"pass\"\r";
// The simulator's answers: "\r\nOK\r\n", "\r\nERROR\r\n".
constexpr int Ok = 6, Error = 9;

// What the user may change: the three values, the port and the operator.
QStringList Choices(const TForm1& form) {
    return {form.APNServer->text(), form.APNUserName->text(), form.APNPassword->text(),
            form.PortCombo->currentText(), form.OperatorCombo->currentText()};
}

// The user types into each box and steps each chooser on with the keyboard.
void TryToChange(TForm1& form) {
    for (QLineEdit* box : {form.APNServer, form.APNUserName, form.APNPassword}) {
        QTest::keyClicks(box, "x");
        QTest::keyClick(box, Qt::Key_Backspace);
    }
    for (QComboBox* chooser : {form.PortCombo, form.OperatorCombo}) {
        QTest::keyClick(chooser, Qt::Key_Down);
    }
}

// The window with Com1 on a fresh simulator and Com2 on no device, Timer1 stopped.
class Bench {
  public:
    explicit Bench(const QStringList& simArgs, bool timer = false) : Sim(simArgs) {
        zivive::PortMap ports;
        ports.Map(1, Sim.Path().toStdString());
        ports.Map(2, "/dev/zivive-no-such-device");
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

    // Why the run shown failed, as the status line tells it; empty when it says nothing.
    QString Reason() const {
        const QString tip = Form->StatusLab->toolTip();
        return tip == Form->StatusLab->accessibleDescription() ? tip
                                                               : "tool tip and description differ";
    }

    // Ticks until the run lets go of the port, each tick after the answer to its
    // send (`answerBytes` long) has arrived, then once more: Update is enabled again.
    void Finish(qint64 answerBytes) {
        for (int tick = 0; tick < 8 && Form->ComPort->IsOpen(); ++tick) {
            const qint64 before = Received;
            Form->Timer1Timer();
            if (Form->ComPort->IsOpen()) {
                QTRY_COMPARE(Received, before + answerBytes);
            }
        }
        Form->Timer1Timer();
    }

    Simulator Sim;
    std::unique_ptr<TForm1> Form;
    qint64 Received = 0;
};

// A device on a pseudo-terminal that answers each command line with `chatter`
// bytes of text lines, then OK, as fast as the port takes them.
class ChattyDevice : public QObject {
  public:
    explicit ChattyDevice(qsizetype chatter) : Chatter_(chatter) {}

    bool IsValid() const { return Pty_.IsValid(); }
    const QString& Path() const { return Pty_.Path(); }
    // Command lines heard so far.
    int Commands() const { return Commands_; }

    // Starts listening; the port must be open (a master whose slave is
    // closed reads as hung up).
    void Listen() {
        Heard_ = new QSocketNotifier(Pty_.Master(), QSocketNotifier::Read, this);
        Room_ = new QSocketNotifier(Pty_.Master(), QSocketNotifier::Write, this);
        Room_->setEnabled(false);
        connect(Heard_, &QSocketNotifier::activated, this, [this] {
            const QByteArray got = Pty_.Read();
            Heard_->setEnabled(!got.isEmpty()); // nothing: the port let go of the line
            for (const char c : got) {
                if (c == '\r') {
                    ++Commands_;
                    for (qsizetype line = 0; line < Chatter_; line += 64) {
                        Outbox_ += QByteArray(62, char('a' + line % 26)) + "\r\n";
                    }
                    Outbox_ += "\r\nOK\r\n";
                }
            }
            Push();
        });
        connect(Room_, &QSocketNotifier::activated, this, &ChattyDevice::Push);
    }

  private:
    void Push() {
        const ssize_t n = ::write(Pty_.Master(), Outbox_.constData(), std::size_t(Outbox_.size()));
        if (n > 0) {
            Outbox_.remove(0, n);
        }
        Room_->setEnabled(!Outbox_.isEmpty());
    }

    Pty Pty_;
    qsizetype Chatter_;
    int Commands_ = 0;
    QByteArray Outbox_;
    QSocketNotifier* Heard_ = nullptr;
    QSocketNotifier* Room_ = nullptr;
};

} // namespace

class RunTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void successfulRun();
    void enterPressesUpdate_data();
    void enterPressesUpdate();
    void heldEnterStartsOneRun();
    void noSecretLeftAfterARun();
    void closingMidRunReleasesThePort();
    void runs_data();
    void runs();
    void valueEditedDuringRun();
    void refusedSendQueuesNothing();
    void portCannotBeOpened_data();
    void portCannotBeOpened();
    void portCannotBeOpenedAfterARun_data();
    void portCannotBeOpenedAfterARun();
    void changesClearAFinishedResult_data();
    void changesClearAFinishedResult();
    void deviceGoneMidRun();
    void realTimerRunsToTheEnd_data();
    void realTimerRunsToTheEnd();
    void closingTheWindowEndsTheApplication();
    void deviceTextBeforeAnOnTimeOk();
};

void RunTest::initTestCase() {
    QApplication::setApplicationName(QStringLiteral("Riduzo"));
    QVERIFY2(QFile::exists(ZIVIVE_SIM), ZIVIVE_SIM);
}

void RunTest::successfulRun() {
    Bench b({});
    QVERIFY(!b.Sim.Path().isEmpty());
    b.SetValues("web.café", "tulipbed", "pa€\"s");
    const QByteArray commands[] = {"AT%UDL00=\"web.caf\xE9\"\r", "AT%UDL01=\"tulipbed\"\r",
                                   "AT%UDL02=\"pa\x80\"s\"\r"};
    const QColor text = b.Form->palette().color(QPalette::WindowText);
    QCOMPARE(b.Shown(), (Snapshot{"Status:", text, 0, true, false}));

    b.Form->UpdateBtn->click();
    QCOMPARE(b.Shown(), (Snapshot{"Status: Programming", Green, 0, true, true}));

    QCOMPARE(b.Form->StatusLab->accessibleName(), "Status: Programming");

    QByteArray sent;
    for (int step = 1; step <= 3; ++step) {
        b.Form->Timer1Timer();
        QCOMPARE(b.Shown(), (Snapshot{"Status: Programming", Green, step, false, true}));
        // What a screen reader says of the bar follows it.
        QCOMPARE(b.Form->ProgressBar1->accessibleName(),
                 QStringLiteral("Progress, step %1 of 4").arg(step));
        sent += commands[step - 1];
        QTRY_COMPARE(b.Sim.Captured(), sent);
        QTRY_COMPARE(b.Received, Ok * step);
    }
    b.Form->Timer1Timer();
    QCOMPARE(b.Shown(), (Snapshot{"Status: Updated", Green, 4, false, false}));
    b.Form->Timer1Timer();
    QCOMPARE(b.Shown(), (Snapshot{"Status: Updated", Green, 4, true, false}));
    QCOMPARE(b.Form->StatusLab->accessibleName(), "Status: Updated");
    QCOMPARE(b.Form->ProgressBar1->accessibleName(), "Progress, step 4 of 4");
    QCOMPARE(b.Sim.Captured(), sent);
    QVERIFY(VisibleBoxes(*b.Form).isEmpty());
}

void RunTest::enterPressesUpdate_data() {
    QTest::addColumn<QString>("widget"); // where the key goes, by object name
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("keypad");
    QTest::addColumn<bool>("midRun"); // pressed after the first step, Update disabled

    QTest::newRow("Return in APN Server") << "APNServer" << int(Qt::Key_Return) << false << false;
    QTest::newRow("keypad Enter in APN User Name")
        << "APNUserName" << int(Qt::Key_Enter) << true << false;
    QTest::newRow("Return in APN Password")
        << "APNPassword" << int(Qt::Key_Return) << false << false;
    QTest::newRow("Return on the Update button")
        << "UpdateBtn" << int(Qt::Key_Return) << false << false;
    QTest::newRow("keypad Enter on the Update button")
        << "UpdateBtn" << int(Qt::Key_Enter) << true << false;
    QTest::newRow("Return in APN Server, Update disabled")
        << "APNServer" << int(Qt::Key_Return) << false << true;
    QTest::newRow("Return on the disabled Update button")
        << "UpdateBtn" << int(Qt::Key_Return) << false << true;
}

// Enter presses Update from each value box and from the button, while the
// button could be pressed; mid-run it does nothing more than a click would.
void RunTest::enterPressesUpdate() {
    QFETCH(QString, widget);
    QFETCH(int, key);
    QFETCH(bool, keypad);
    QFETCH(bool, midRun);

    Bench b({});
    QVERIFY(!b.Sim.Path().isEmpty());
    b.SetValues("internet", "web", "pass");
    QApplication::setActiveWindow(b.Form.get());
    QVERIFY(QTest::qWaitForWindowActive(b.Form.get()));
    auto* target = b.Form->findChild<QWidget*>(widget);
    QVERIFY(target);
    const Qt::KeyboardModifiers modifiers = keypad ? Qt::KeypadModifier : Qt::NoModifier;

    if (!midRun) {
        target->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), target);
        QTest::keyClick(target, Qt::Key(key), modifiers);
        QCOMPARE(b.Shown(), (Snapshot{"Status: Programming", Green, 0, true, true}));
        b.Form->Timer1Timer();
        QTRY_COMPARE(b.Sim.Captured(), Server);
        return;
    }
    b.Form->UpdateBtn->click();
    b.Form->Timer1Timer();
    QTRY_COMPARE(b.Received, Ok);
    const Snapshot during{"Status: Programming", Green, 1, false, true};
    QCOMPARE(b.Shown(), during);
    QTest::keyClick(target, Qt::Key(key), modifiers);
    QCOMPARE(b.Shown(), during);
    QCOMPARE(b.Sim.Captured(), Server);
}

// A held-down Enter starts one run: its repeats press nothing, with no press
// before them, during the run, or once the run has ended and Update may be
// pressed again.
void RunTest::heldEnterStartsOneRun() {
    Bench b({});
    QVERIFY(!b.Sim.Path().isEmpty());
    b.SetValues("internet", "web", "pass");
    QApplication::setActiveWindow(b.Form.get());
    QVERIFY(QTest::qWaitForWindowActive(b.Form.get()));
    QWidget* box = b.Form->APNUserName;
    box->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), box);
    const auto enter = [box](bool repeat) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"),
                        repeat);
        QApplication::sendEvent(box, &press);
    };

    enter(true);
    const QColor text = b.Form->palette().color(QPalette::WindowText);
    QCOMPARE(b.Shown(), (Snapshot{"Status:", text, 0, true, false}));
    enter(false);
    QCOMPARE(b.Shown(), (Snapshot{"Status: Programming", Green, 0, true, true}));
    for (int step = 1; step <= 3; ++step) {
        b.Form->Timer1Timer();
        QTRY_COMPARE(b.Received, Ok * step);
        enter(true);
    }
    b.Form->Timer1Timer();
    b.Form->Timer1Timer();
    const Snapshot updated{"Status: Updated", Green, 4, true, false};
    QCOMPARE(b.Shown(), updated);
    enter(true);
    QCOMPARE(b.Shown(), updated);
    QCOMPARE(b.Sim.Captured(), Server + User + Password);
}

// After a run, with the password box cleared, no copy of the password in
// the device's code page is left in the process: not the command that
// carried it, not the device's echo of it, not the text read from the box.
void RunTest::noSecretLeftAfterARun() {
    // Long enough to live on the heap wherever it is copied; held here only as UTF-16.
    const QString password = QStringLiteral("Wq4-heap-sized-secret-7Zx");
    const QString command = QStringLiteral("AT%UDL02=\"") + password;
    Bench b({"--echo"});
    b.SetValues("internet", "web", password);
    b.Form->UpdateBtnClick();
    // Each command comes back as its echo, then OK.
    for (const qint64 echo : {Server.size(), User.size(), 12 + password.size()}) {
        const qint64 before = b.Received;
        b.Form->Timer1Timer();
        QTRY_COMPARE(b.Received, before + echo + Ok);
    }
    b.Form->Timer1Timer();
    QCOMPARE(b.Form->StatusLab->text(), QStringLiteral("Status: Updated"));
    b.Form->APNPassword->clear();
    // Copies of the whole command, then of the password anywhere.
    QCOMPARE(QList<int>({CountInOwnMemory(command), CountInOwnMemory(password)}),
             QList<int>({0, 0}));
}

// Closing the window mid-run lets go of the line at once: another opener
// (here a second adapter, as zivive-cli would be) gets it.
void RunTest::closingMidRunReleasesThePort() {
    Bench b({});
    b.SetValues("internet", "web", "pass");
    b.Form->UpdateBtnClick();
    b.Form->Timer1Timer();
    QTRY_COMPARE(b.Received, Ok);
    QVERIFY(b.Form->ComPort->IsOpen());
    b.Form.reset();

    zivive::PortMap ports;
    ports.Map(1, b.Sim.Path().toStdString());
    zivive::ComPort next(ports);
    next.Open(1);
    QVERIFY(next.IsOpen());
    next.PutString("AT%UDL00=\"x\"\r");
    QTRY_COMPARE(b.Sim.Captured(), Server + "AT%UDL00=\"x\"\r");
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
    // Words the status line's reason must hold; none: it must say nothing.
    QTest::addColumn<QStringList>("reason");

    const QByteArray book = "AT%UDL02=\"BOOK\"\r";
    const int cme = 17; // "\r\n+CME ERROR: 3\r\n"
    const int echo1 = int(Server.size()) + Ok, echo2 = int(User.size()) + Ok;

    QTest::newRow("silent device: each command twice, fails at step 1")
        << QStringList{"--default", "silent"} << "pass" << QList<QByteArray>{Server, Server}
        << QList<int>{0, 0} << "Status: Failed" << Red << 1
        << QStringList{"did not answer", "APN server", "step 1"};
    QTest::newRow("ERROR at the password step: resent once, fails at step 3")
        << QStringList{"--step", "3=error"} << "pass"
        << QList<QByteArray>{Server, User, Password, Password} << QList<int>{Ok, Ok, Error, Error}
        << "Status: Failed" << Red << 3
        << QStringList{"refused", "APN password", "step 3", "ERROR"};
    QTest::newRow("+CME ERROR: 3 at the user name step: resent once, fails at step 2")
        << QStringList{"--step", "2=+CME ERROR: 3"} << "pass"
        << QList<QByteArray>{Server, User, User} << QList<int>{Ok, cme, cme} << "Status: Failed"
        << Red << 2 << QStringList{"refused", "APN user name", "step 2", "\"+CME ERROR: 3\""};
    QTest::newRow("echoing device, password BOOK answered with ERROR: fails")
        << QStringList{"--echo", "--step", "3=error"} << "BOOK"
        << QList<QByteArray>{Server, User, book, book}
        << QList<int>{echo1, echo2, int(book.size()) + Error, int(book.size()) + Error}
        << "Status: Failed" << Red << 3 << QStringList{"refused", "APN password", "ERROR"};
    // The device's words are quoted with the password hidden in them, in any case.
    const QByteArray keeper = "AT%UDL02=\"Book-Keeper\"\r";
    const int refusal = 40; // "\r\n+CME ERROR: BAD PASSWORD BOOK-KEEPER\r\n"
    QTest::newRow("refusal repeating the password in capitals: hidden in the reason")
        << QStringList{"--step", "3=+CME ERROR: BAD PASSWORD BOOK-KEEPER"} << "Book-Keeper"
        << QList<QByteArray>{Server, User, keeper, keeper} << QList<int>{Ok, Ok, refusal, refusal}
        << "Status: Failed" << Red << 3
        << QStringList{"refused", "APN password", "\"+CME ERROR: BAD PASSWORD ***\""};
    // ... and with line noise (here a NUL) between its bytes.
    const int noisy = 41; // "\r\n+CME ERROR: BAD PASSWORD BOOK\0-KEEPER\r\n"
    QTest::newRow("refusal repeating the password with a NUL inside: hidden in the reason")
        << QStringList{"--step", R"(3=bytes:\r\n+CME ERROR: BAD PASSWORD BOOK\x00-KEEPER\r\n)"}
        << "Book-Keeper" << QList<QByteArray>{Server, User, keeper, keeper}
        << QList<int>{Ok, Ok, noisy, noisy} << "Status: Failed" << Red << 3
        << QStringList{"refused", "APN password", "\"+CME ERROR: BAD PASSWORD ***\""};
    QTest::newRow("echoing device that accepts: updated")
        << QStringList{"--echo"} << "BOOK" << QList<QByteArray>{Server, User, book}
        << QList<int>{echo1, echo2, int(book.size()) + Ok} << "Status: Updated" << Green << 4
        << QStringList{};
    // The OK to the resend pays the first send, so every later answer pays the
    // send before it: each later command goes twice too.
    QTest::newRow("first send unanswered, the resend accepted: every command twice, updated")
        << QStringList{"--reply", "1=silent"} << "pass"
        << QList<QByteArray>{Server, Server, User, User, Password, Password}
        << QList<int>{0, Ok, Ok, Ok, Ok, Ok} << "Status: Updated" << Green << 4 << QStringList{};
}

void RunTest::runs() {
    QFETCH(QStringList, simArgs);
    QFETCH(QString, password);
    QFETCH(QList<QByteArray>, sends);
    QFETCH(QList<int>, answers);
    QFETCH(QString, caption);
    QFETCH(QColor, colour);
    QFETCH(int, progress);
    QFETCH(QStringList, reason);

    Bench b(simArgs);
    QVERIFY(!b.Sim.Path().isEmpty());
    b.SetValues("internet", "web", password);
    QCOMPARE(Inputs(*b.Form), Unlocked);
    b.Form->UpdateBtn->click();
    QCOMPARE(Inputs(*b.Form), Locked);
    const QStringList chosen = Choices(*b.Form);
    TryToChange(*b.Form);
    QCOMPARE(Choices(*b.Form), chosen);

    QByteArray sent;
    qint64 answered = 0;
    int n = 0;
    for (int tick = 0; tick < 8 && b.Form->ComPort->IsOpen(); ++tick) {
        b.Form->Timer1Timer();
        if (b.Form->ComPort->IsOpen()) { // the tick sent a command
            QCOMPARE(Inputs(*b.Form), Locked);
            QVERIFY2(n < sends.size(), "more sends than expected");
            sent += sends[n];
            answered += answers[n++];
            QTRY_COMPARE(b.Sim.Captured(), sent);
            QTRY_COMPARE(b.Received, answered);
        }
    }
    QCOMPARE(n, sends.size());
    QCOMPARE(b.Shown(), (Snapshot{caption, colour, progress, false, false}));
    QCOMPARE(Inputs(*b.Form), Unlocked);
    b.Form->Timer1Timer();
    QCOMPARE(b.Shown(), (Snapshot{caption, colour, progress, true, false}));
    QCOMPARE(b.Sim.Captured(), sent);
    QVERIFY(VisibleBoxes(*b.Form).isEmpty()); // a refusal is an outcome, not an error

    const QString said = b.Reason();
    QCOMPARE(said.isEmpty(), reason.isEmpty());
    // (The short passwords of the other rows are words of the reason itself.)
    QVERIFY2(password.size() < 8 || !said.contains(password, Qt::CaseInsensitive),
             qPrintable(said));
    for (const QString& words : reason) {
        QVERIFY2(said.contains(words), qPrintable(said + "\nlacks: " + words));
    }
    // The next press starts afresh: no reason from the run before.
    b.Form->UpdateBtn->click();
    QCOMPARE(b.Shown(), (Snapshot{"Status: Programming", Green, 0, true, true}));
    QCOMPARE(b.Reason(), QString());
}

void RunTest::valueEditedDuringRun() {
    // The first send of the user name goes unanswered, so it is sent again; the
    // OK to the resend pays the first, so the password goes twice as well.
    Bench b({"--reply", "2=silent"});
    QVERIFY(!b.Sim.Path().isEmpty());
    b.SetValues("internet", "web", "pass");
    b.Form->UpdateBtn->click();

    b.Form->Timer1Timer(); // server
    QTRY_COMPARE(b.Received, Ok);
    b.Form->APNUserName->setText("web2");
    b.Form->Timer1Timer(); // user name, as edited
    QTRY_COMPARE(b.Sim.Captured(), Server + "AT%UDL01=\"web2\"\r");
    b.Form->APNUserName->setText("web3");
    b.Form->Timer1Timer(); // resent, as edited again
    QTRY_COMPARE(b.Received, 2 * Ok);
    b.Form->APNServer->setText("too.late");
    b.Form->APNPassword->setText("pass2");
    b.Form->Timer1Timer(); // password, as edited
    QTRY_COMPARE(b.Received, 3 * Ok);
    b.Form->APNPassword->setText("pass3");
    b.Form->Timer1Timer(); // resent, as edited again
    QTRY_COMPARE(b.Received, 4 * Ok);
    b.Form->Timer1Timer();

    QCOMPARE(b.Form->StatusLab->text(), "Status: Updated");
    QCOMPARE(b.Sim.Captured(), Server + "AT%UDL01=\"web2\"\rAT%UDL01=\"web3\"\r"
                                        "AT%UDL02=\"pass2\"\rAT%UDL02=\"pass3\"\r");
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
        answered += Ok;
        QTRY_COMPARE(b.Received, answered);
    }
    b.Form->Timer1Timer();
    QCOMPARE(b.Form->StatusLab->text(), "Status: Updated");
    QCOMPARE(b.Sim.Captured(), "AT%UDL00=\"" + QByteArray(4084, 'x') + "\"\r" + User + Password);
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
    ports.Map(2, held ? sim.Path().toStdString() : "/dev/zivive-no-such-device");
    TForm1 form(zivive::BuiltInOperators(), ports);
    form.Timer1->stop();
    form.show();
    zivive::posix::SerialLine other;
    if (held) {
        other.Open(sim.Path().toStdString());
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
    QCOMPARE(Inputs(form), Unlocked);
    form.Timer1Timer(); // an idle tick changes nothing
    QCOMPARE(form.StatusLab->text(), "Status:");
    QVERIFY(form.UpdateBtn->isEnabled());
}

// A press that cannot open the port leaves no earlier result on screen.
void RunTest::portCannotBeOpenedAfterARun_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("answerBytes");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("progress");

    QTest::newRow("after Updated") << QStringList{} << Ok << "Status: Updated" << Green << 4;
    QTest::newRow("after a refusal")
        << QStringList{"--step", "1=error"} << Error << "Status: Failed" << Red << 1;
}

void RunTest::portCannotBeOpenedAfterARun() {
    QFETCH(QStringList, simArgs);
    QFETCH(int, answerBytes);
    QFETCH(QString, caption);
    QFETCH(QColor, colour);
    QFETCH(int, progress);

    Bench b(simArgs);
    QVERIFY(!b.Sim.Path().isEmpty());
    b.SetValues("internet", "web", "pass");
    b.Form->UpdateBtn->click();
    b.Finish(answerBytes);
    if (QTest::currentTestFailed()) {
        return;
    }
    const Snapshot ended{caption, colour, progress, true, false};
    QCOMPARE(b.Shown(), ended);
    QCOMPARE(b.Reason().isEmpty(), caption == "Status: Updated");

    b.Form->PortCombo->setCurrentIndex(1); // the program's choice: the result stays
    QCOMPARE(b.Shown(), ended);
    b.Form->UpdateBtn->click();
    const QList<QMessageBox*> shown = VisibleBoxes(*b.Form);
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0]->text().contains("Cannot open Com2"), qPrintable(shown[0]->text()));
    const Snapshot idle{"Status:", b.Form->palette().color(QPalette::WindowText), 0, true, false};
    QCOMPARE(b.Shown(), idle);
    QCOMPARE(b.Reason(), QString());
    QCOMPARE(Inputs(*b.Form), Unlocked);
    b.Form->Timer1Timer();
    QCOMPARE(b.Shown(), idle);
}

namespace {
enum class Change {
    PortStepped,      // the user steps the port chooser on with the keyboard
    OperatorStepped,  // the same with the operator chooser
    ServerTyped,      // the user types a character into the server box
    UserErased,       // the user erases one from the user name box
    PasswordTyped,    // the user types into the password box
    PortSelected,     // the program selects another port
    OperatorSelected, // the program selects another operator
    ServerSet,        // the program puts a text into the server box
};
} // namespace

// Once a run is over, a change by the user makes its result stale: the status
// line and the bar go back to how they were at start. The program's own
// changes do not.
void RunTest::changesClearAFinishedResult_data() {
    QTest::addColumn<bool>("updated"); // the run ends updated, else refused at step 1
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("clears");

    QTest::newRow("failed, the user picks another port")
        << false << int(Change::PortStepped) << true;
    QTest::newRow("failed, the user picks an operator")
        << false << int(Change::OperatorStepped) << true;
    QTest::newRow("failed, the user types in the server box")
        << false << int(Change::ServerTyped) << true;
    QTest::newRow("failed, the user erases in the user name box")
        << false << int(Change::UserErased) << true;
    QTest::newRow("updated, the user types in the password box")
        << true << int(Change::PasswordTyped) << true;
    QTest::newRow("updated, the user picks another port")
        << true << int(Change::PortStepped) << true;
    QTest::newRow("failed, the program selects a port")
        << false << int(Change::PortSelected) << false;
    QTest::newRow("failed, the program selects an operator")
        << false << int(Change::OperatorSelected) << false;
    QTest::newRow("failed, the program sets a value") << false << int(Change::ServerSet) << false;
    QTest::newRow("updated, the program selects a port")
        << true << int(Change::PortSelected) << false;
}

void RunTest::changesClearAFinishedResult() {
    QFETCH(bool, updated);
    QFETCH(int, change);
    QFETCH(bool, clears);

    Bench b(updated ? QStringList{} : QStringList{"--step", "1=error"});
    QVERIFY(!b.Sim.Path().isEmpty());
    b.SetValues("internet", "web", "pass");
    b.Form->UpdateBtn->click();
    b.Finish(updated ? Ok : Error);
    if (QTest::currentTestFailed()) {
        return;
    }
    const Snapshot ended = updated ? Snapshot{"Status: Updated", Green, 4, true, false}
                                   : Snapshot{"Status: Failed", Red, 1, true, false};
    QCOMPARE(b.Shown(), ended);
    const QString reason = b.Reason();
    QCOMPARE(reason.isEmpty(), updated);

    TForm1& form = *b.Form;
    const QStringList before = Choices(form);
    switch (Change(change)) {
    case Change::PortStepped:
        QTest::keyClick(form.PortCombo, Qt::Key_Down);
        break;
    case Change::OperatorStepped:
        QTest::keyClick(form.OperatorCombo, Qt::Key_Down);
        break;
    case Change::ServerTyped:
        QTest::keyClicks(form.APNServer, "x");
        break;
    case Change::UserErased:
        QTest::keyClick(form.APNUserName, Qt::Key_Backspace);
        break;
    case Change::PasswordTyped:
        QTest::keyClicks(form.APNPassword, "y");
        break;
    case Change::PortSelected:
        form.PortCombo->setCurrentIndex(1);
        break;
    case Change::OperatorSelected:
        form.OperatorCombo->setCurrentIndex(2);
        break;
    case Change::ServerSet:
        form.APNServer->setText("other");
        break;
    }
    QVERIFY2(Choices(form) != before, "the change changed nothing");
    const Snapshot idle{"Status:", form.palette().color(QPalette::WindowText), 0, true, false};
    QCOMPARE(b.Shown(), clears ? idle : ended);
    QCOMPARE(b.Reason(), clears ? QString() : reason);
}

void RunTest::deviceGoneMidRun() {
    Bench b({"--close-after", "1"});
    QVERIFY(!b.Sim.Path().isEmpty());
    QSignalSpy lost(b.Form->ComPort, &zivive::ComPort::DeviceLost);
    b.SetValues("internet", "web", "pass");
    b.Form->UpdateBtn->click();
    QCOMPARE(Inputs(*b.Form), Locked);

    b.Form->Timer1Timer(); // the server command is answered, then the line closes
    QTRY_COMPARE(b.Form->StatusLab->text(), "Status: Failed");
    QCOMPARE(b.Shown(), (Snapshot{"Status: Failed", Red, 1, false, false}));
    QCOMPARE(b.Form->StatusLab->accessibleName(), "Status: Failed");
    QCOMPARE(Inputs(*b.Form), Unlocked);
    QVERIFY2(b.Reason().contains("lost") && b.Reason().contains("APN server"),
             qPrintable(b.Reason()));
    QCOMPARE(lost.count(), 1);
    QCOMPARE(VisibleBoxes(*b.Form).size(), 1);
    QVERIFY2(VisibleBoxes(*b.Form)[0]->text().startsWith("Lost the connection to Com1"),
             qPrintable(VisibleBoxes(*b.Form)[0]->text()));

    // Everything that could report the loss again has its chance: the far end
    // is gone for good, the ticks go on, and a second sign of the loss comes
    // late, in other words than the first.
    QTRY_VERIFY(!b.Sim.IsRunning());
    for (int tick = 0; tick < 3; ++tick) {
        b.Form->Timer1Timer();
    }
    emit b.Form->ComPort->DeviceLost("Lost the connection to Com1: the line was hung up.");
    QCOMPARE(b.Shown(), (Snapshot{"Status: Failed", Red, 1, true, false}));
    QCOMPARE(VisibleBoxes(*b.Form).size(), 1);
    QVERIFY(b.Form->Errors()->Pending().isEmpty());
}

void RunTest::realTimerRunsToTheEnd_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<int>("lastTick"); // the tick after the press that ends the run

    QTest::newRow("device on time: the fourth tick")
        << QStringList{} << Server + User + Password << 4;
    // Every answer comes after the resend and pays the send before it.
    QTest::newRow("every answer 600 ms late: every command twice, the seventh tick")
        << QStringList{"--delay", "600"} << Server + Server + User + User + Password + Password
        << 7;
}

void RunTest::realTimerRunsToTheEnd() {
    QFETCH(QStringList, simArgs);
    QFETCH(QByteArray, wire);
    QFETCH(int, lastTick);

    Bench b(simArgs, true);
    QVERIFY(!b.Sim.Path().isEmpty());
    QVERIFY(b.Form->Timer1->isActive());
    b.SetValues("internet", "web", "pass");

    QElapsedTimer clock;
    clock.start();
    b.Form->UpdateBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(b.Form->StatusLab->text(), QString("Status: Updated"),
                              lastTick * zivive::TickMs + 3000);
    const qint64 updated = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(b.Form->UpdateBtn->isEnabled(), 2000);
    qInfo("Updated after %lld ms, Update enabled again after %lld ms", updated, clock.elapsed());

    // The first tick comes at most one period after the press, the last one
    // (lastTick - 1) periods later.
    QVERIFY2(updated >= (lastTick - 1) * zivive::TickMs - 50, qPrintable(QString::number(updated)));
    QCOMPARE(b.Shown(), (Snapshot{"Status: Updated", Green, 4, true, false}));
    QCOMPARE(b.Sim.Captured(), wire);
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
    zivive::posix::SerialLine other;
    other.Open(b.Sim.Path().toStdString()); // throws while the line is still held
    QVERIFY(other.IsOpen());
}

// 100 KB of text before each OK, with Timer1 running: the port hands the
// bytes on in chunks, so the OK is in the run's hands before the next tick and
// the run ends Updated. The port holds the line on one descriptor, and on
// none once the run is over.
void RunTest::deviceTextBeforeAnOnTimeOk() {
    ChattyDevice device(100 * 1024);
    QVERIFY(device.IsValid());
    zivive::PortMap ports;
    ports.Map(1, device.Path().toStdString());
    TForm1 form(zivive::BuiltInOperators(), ports);
    QVERIFY(form.Timer1->isActive());
    form.show();
    form.APNServer->setText("internet");
    form.APNUserName->setText("web");
    form.APNPassword->setText("pass");

    form.UpdateBtn->click();
    QVERIFY(form.ComPort->IsOpen());
    device.Listen();
    QTRY_COMPARE(device.Commands(), 2);
    QCOMPARE(DescriptorsOn(device.Path()), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!form.ComPort->IsOpen(), 10000);
    QCOMPARE(form.StatusLab->text(), "Status: Updated");
    QCOMPARE(device.Commands(), 3);
    QCOMPARE(DescriptorsOn(device.Path()), 0);
}

QTEST_MAIN(RunTest)
#include "run_test.moc"
