// The main window as created, its layout when resized, the operator picks,
// the edit boxes' character rule, the error box and the start-up.

#include "CodePage.h"
#include "ErrorBox.h"
#include "FifoRescue.h"
#include "OperatorTable.h"
#include "PortMap.h"
#include "PortsFile.h"
#include "StartUp.h"
#include "VisibleBoxes.h"
#include "Zivive.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// The port chooser's tooltip for an entry that opens `device` on this machine.
QString ToolTip(const QString& device) {
    // The expected text depends on the machine, so existence is tested when the check runs. A PC
    // with a /dev/ttyS0 gives "Opens /dev/ttyS0", one without it adds the note. No adapter name is
    // added, so this fits entries whose device is not described by the list of ports present.
    return "Opens " + device +
           (QFileInfo::exists(device) ? QString() : QStringLiteral(" (no device there now)"));
}

// The shipped presets and one row of our own whose values need the code page.
zivive::OperatorTable Operators() {
    // The row of our own goes last, so the shipped rows keep their places: with Custom at 0 and
    // Tesco-Mobile at 6, it is entry 7 of the operator chooser.
    zivive::OperatorTable table = zivive::BuiltInOperators();
    // A \x escape takes in as many hex digits as follow it. Each one here is followed by a space,
    // the closing quote, a "u" or an "s"; a letter from a to f there would become part of the
    // number.
    table.push_back({"Caf\xE9 Net", "apn.caf\xE9", "\x80user", "p\xE9ss\"q"});
    return table;
}

// The form has no parent, so the returned pointer owns it and deletes it when the test function
// ends, also when a failed check returns early.
std::unique_ptr<TForm1> MakeForm(zivive::PortMap ports = {}) {
    return std::make_unique<TForm1>(Operators(), std::move(ports));
}

// The order is server, user name, password; the lists of typed and expected texts in the tests
// rely on it.
QStringList Boxes(const TForm1& form) {
    return {form.APNServer->text(), form.APNUserName->text(), form.APNPassword->text()};
}

// Types `text` key by key, as a keyboard that has every character would.
void Type(QWidget* widget, const QString& text) {
    // Splitting by code point keeps a character outside the BMP as one key press; going by QChar
    // would send its two surrogate halves as separate keys.
    for (const uint c : text.toUcs4()) {
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
        // The key code says nothing about the character, so what arrives in the box comes from the
        // event's text alone and no keyboard layout plays a part.
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, one, Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, one, Qt::NoModifier);
    }
}

// The next message may come up only once the event loop has run, so callers wait with QTRY_COMPARE
// before they look at the boxes again.
void CloseBox(QMessageBox* box) {
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
}

// The steps depend on each other: the folder is made first, then the file is opened, then written,
// and the first failure ends it with false. The QFile closes as the function returns, so the bytes
// are in the file before the caller starts the code that reads it.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(bytes) == bytes.size();
}

// The most memory this process has held resident so far, in bytes.
qint64 PeakResident() {
    // VmHWM is the kernel's high-water mark for resident memory. It does not fall when memory is
    // freed, so a short burst is still seen afterwards.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // The line reads like "VmHWM:    1234 kB": six characters are cut off, the rest is
            // trimmed and split, and the first part, 1234, times 1024 gives 1263616 bytes. A line
            // with no number gives 0.
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    // Neither this -1 nor a 0 from a malformed line can pass for a low reading, because the caller
    // also asks for a value above 0.
    return -1;
}

// A file that cannot be opened gives a marker instead of empty bytes, so a comparison does not
// take it for an empty file.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unread)");
}

// `text` with the time each comment the program wrote gives as "TIME" where
// it is the clock's now (within a minute); other times stay as they are.
QByteArray Timed(QByteArray text) {
    // The group holds the date, the time and " UTC", 23 characters such as "2026-12-30 10:03:00
    // UTC". The words around it must match too, so a date elsewhere in the file is left alone.
    static const QRegularExpression given(
        QStringLiteral(", first seen (\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC): given"));
    QString shown = QString::fromUtf8(text);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The search goes on one character after the start of the last match. That point lies before
    // the replaced time, so the shorter "TIME" does not shift it, and the same comment cannot
    // match twice.
    for (QRegularExpressionMatch match = given.match(shown); match.hasMatch();
         match = given.match(shown, match.capturedStart() + 1)) {
        // Taking off the last 4 characters, " UTC", leaves the 19 that the format describes.
        QDateTime when = QDateTime::fromString(match.captured(1).chopped(4),
                                               QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // fromString reads the digits as local time. This relabels the same digits as UTC without
        // converting them; otherwise the difference below would be out by the machine's offset
        // from UTC.
        when.setTimeSpec(Qt::UTC);
        // The difference may have either sign and up to 60 seconds counts, which leaves room for a
        // slow test run. A text that is no real date is left as it stands.
        if (when.isValid() && std::abs(when.secsTo(now)) <= 60) {
            shown.replace(match.capturedStart(1), match.capturedLength(1), QStringLiteral("TIME"));
        }
    }
    return shown.toUtf8();
}

const QString FtdiById =
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0");
// This reads FtdiById while it is being built, so it must stay below it: constants of one source
// file are set up in the order they are defined.
const zivive::PresentPort Ftdi{
    "/dev/ttyUSB0", FtdiById.toStdString(), "FT232R USB UART", "FTDI", "A1B2C3", {}, false, {}, {}};

// What the port chooser says of entry `index`: its tooltip and its
// description for a screen reader.
QStringList Described(const QComboBox& combo, int index) {
    // The tests expect the same words in both roles, so a text changed in only one of them fails.
    return {combo.itemData(index, Qt::ToolTipRole).toString(),
            combo.itemData(index, Qt::AccessibleDescriptionRole).toString()};
}

// Opens the port chooser's list, as a click would, and closes it again.
void OpenPortList(QComboBox& combo) {
    // Opening is what makes the window look at the ports, and it is done by a direct call, so no
    // click position matters. Tests that check whether the list is open call showPopup()
    // themselves, since this helper leaves it closed either way.
    combo.showPopup();
    combo.hidePopup();
}

// These are object names, looked up with findChild(), which also searches inside Panel1. The tests
// of fonts and of resizing go through the whole list, so a new control listed here is held to
// their rules too.
const char* const Controls[] = {"APNServer", "Label1", "APNUserName",  "Label2",    "APNPassword",
                                "Label3",    "Panel1", "UpdateBtn",    "PortCombo", "OperatorCombo",
                                "Label4",    "Label5", "ProgressBar1", "StatusLab"};

} // namespace

// Qt Test runs the private slots as tests in the order declared: initTestCase() once at the start,
// cleanup() after each test or row, and each _data() slot to fill the rows for its namesake. Each
// test makes its own form, but the process is shared: the clipboard, the peak of memory and
// XDG_CONFIG_HOME carry over from one test to the next. Any test that calls StartUp() must
// therefore set its own configuration folder first.
class FormTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void controls_data();
    void controls();
    void windowAsCreated();
    void fontsAndColours();
    void tabOrder();
    void resizing_data();
    void resizing();
    void updateButtonPicture();
    void picksFillTheBoxes_data();
    void picksFillTheBoxes();
    void programSelectionFillsNothing();
    void boxesTakeOnlyCodePageCharacters_data();
    void boxesTakeOnlyCodePageCharacters();
    void errorBox();
    void escapeDismissesTheErrorBox();
    void startUpReportsFaultyFiles();
    void startUpWithAPortsConfThatIsNoFile_data();
    void startUpWithAPortsConfThatIsNoFile();
    void portChooserLooksAtThePortsEachTimeItOpens();
    void portChooserTellsWhenPortsConfCannotBeSaved();
    void portChooserAgreesWithTheFileWhenAnEntryIsGivenAgain();
};

void FormTest::initTestCase() {
    // errorBox() expects this name as the title of the message box, so it has to be set before any
    // test runs.
    QApplication::setApplicationName(QStringLiteral("Riduzo"));
}

void FormTest::cleanup() {
    // The test's own form is already deleted by now. This closes other top-level windows that are
    // still there, which could take the focus from the next test.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        w->close();
    }
}

// The name of a row is also the object name of the control it checks, so renaming a row changes
// what is looked up. Geometry is relative to the parent: UpdateBtn at (8, 8) in Panel1 lies at (8,
// 216) in the window, as the panel starts at 208.
void FormTest::controls_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    QTest::newRow("Label1") << "QLabel"
                            << "Form1" << QRect(16, 32, 59, 13) << "APN Server:";
    QTest::newRow("APNServer") << "QLineEdit"
                               << "Form1" << QRect(112, 24, 265, 21) << "";
    QTest::newRow("Label2") << "QLabel"
                            << "Form1" << QRect(16, 64, 81, 13) << "APN User Name:";
    QTest::newRow("APNUserName") << "QLineEdit"
                                 << "Form1" << QRect(112, 56, 265, 21) << "";
    QTest::newRow("Label3") << "QLabel"
                            << "Form1" << QRect(16, 96, 74, 13) << "APN Password:";
    QTest::newRow("APNPassword") << "QLineEdit"
                                 << "Form1" << QRect(112, 88, 265, 21) << "";
    // The panel ends at the window's lower edge: 208 + 85 = 293, the height that windowAsCreated()
    // expects.
    QTest::newRow("Panel1") << "QFrame"
                            << "Form1" << QRect(0, 208, 398, 85) << "";
    QTest::newRow("UpdateBtn") << "QToolButton"
                               << "Panel1" << QRect(8, 8, 97, 49) << "Update Zivive";
    QTest::newRow("Label4") << "QLabel"
                            << "Panel1" << QRect(112, 13, 46, 13) << "Com Port:";
    QTest::newRow("PortCombo") << "QComboBox"
                               << "Panel1" << QRect(160, 8, 73, 21) << "Com1";
    QTest::newRow("Label5") << "QLabel"
                            << "Panel1" << QRect(112, 37, 44, 13) << "Operator:";
    QTest::newRow("OperatorCombo") << "QComboBox"
                                   << "Panel1" << QRect(160, 32, 225, 21) << "Custom";
    QTest::newRow("StatusLab") << "QLabel"
                               << "Panel1" << QRect(240, 8, 48, 16) << "Status:";
    QTest::newRow("ProgressBar1") << "QProgressBar"
                                  << "Panel1" << QRect(8, 64, 377, 17) << "";
}

void FormTest::controls() {
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    const auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto* control = form->findChild<QWidget*>(QTest::currentDataTag());
    QVERIFY(control);
    // inherits() accepts subclasses, so a control may be of a class derived from the one named in
    // the row.
    QVERIFY2(control->inherits(kind.toLatin1()), control->metaObject()->className());
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QVERIFY(control->isVisible());
    if (auto* label = qobject_cast<QLabel*>(control)) {
        QCOMPARE(label->text(), text);
        // A label is as wide as its caption in the font at hand, never narrower than designed.
        geometry.setWidth(std::max(geometry.width(), label->sizeHint().width()));
        QCOMPARE(control->geometry(), geometry);
    } else {
        QCOMPARE(control->geometry(), geometry);
    }
    // Panel1 and ProgressBar1 fit none of these casts, so the empty text in their rows is not
    // compared with anything.
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        QCOMPARE(edit->text(), text);
    } else if (auto* button = qobject_cast<QToolButton*>(control)) {
        QCOMPARE(button->text(), text);
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        QCOMPARE(combo->currentText(), text);
        QVERIFY(!combo->isEditable());
    }
}

void FormTest::windowAsCreated() {
    zivive::PortMap ports;
    // One mapped entry among unmapped ones shows that both kinds of device reach the chooser at
    // the right place: Com3 is item 2.
    ports.Map(3, "/dev/ttyUSB0");
    const auto form = MakeForm(ports);

    QCOMPARE(form->objectName(), "Form1");
    QCOMPARE(form->metaObject()->className(), "TForm1");
    QCOMPARE(form->windowTitle(), "Zivive Programmer V1.0");
    QCOMPARE(form->size(), QSize(398, 293));
    QVERIFY(form->isWindow());

    QCOMPARE(form->APNPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(form->Panel1->frameShape(), QFrame::Panel);
    QCOMPARE(form->Panel1->frameShadow(), QFrame::Sunken);
    QCOMPARE(form->UpdateBtn->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);

    QCOMPARE(form->PortCombo->count(), 16);
    for (int i = 0; i < 16; ++i) {
        QCOMPARE(form->PortCombo->itemText(i), QStringLiteral("Com%1").arg(i + 1));
    }
    // Items count from 0 and Com numbers from 1. An unmapped entry has the ttyS device one below
    // its number: Com1 has /dev/ttyS0 and Com16 has /dev/ttyS15.
    QCOMPARE(form->PortCombo->itemData(0, Qt::ToolTipRole).toString(), ToolTip("/dev/ttyS0"));
    QCOMPARE(form->PortCombo->itemData(2, Qt::ToolTipRole).toString(), ToolTip("/dev/ttyUSB0"));
    QCOMPARE(form->PortCombo->itemData(15, Qt::ToolTipRole).toString(), ToolTip("/dev/ttyS15"));
    QStringList captions;
    for (int i = 0; i < form->OperatorCombo->count(); ++i) {
        captions << form->OperatorCombo->itemText(i);
    }
    // The last caption was given as the byte E9 and must come out as "é", so the table's bytes are
    // converted through the code page and not read as UTF-8.
    QCOMPARE(captions, (QStringList{"Custom", "UK-O2", "Vodafone", "Orange", "Virgin Mobile",
                                    "T-Mobile", "Tesco-Mobile", "Café Net"}));

    // The state as created.
    QCOMPARE(form->PortCombo->currentIndex(), 0);
    QCOMPARE(form->OperatorCombo->currentIndex(), 0);
    QCOMPARE(Boxes(*form), (QStringList{"", "", ""}));
    QCOMPARE(form->StatusLab->text(), "Status:");
    QCOMPARE(form->ProgressBar1->minimum(), 0);
    QCOMPARE(form->ProgressBar1->maximum(), 4);
    QCOMPARE(form->ProgressBar1->value(), 0);
    QVERIFY(form->UpdateBtn->isEnabled());
    QCOMPARE(form->ComPort->objectName(), "ComPort");
    QVERIFY(!form->ComPort->IsOpen());
    QCOMPARE(form->Timer1->objectName(), "Timer1");
    // The form has not been shown here, so the timer runs from creation and does not wait for the
    // window to appear.
    QVERIFY(form->Timer1->isActive());
    QCOMPARE(form->Timer1->interval(), 500);
    // Qt's default, a coarse timer, may be 5 percent out, which is 25 ms at this interval.
    QCOMPARE(form->Timer1->timerType(), Qt::PreciseTimer);
    QVERIFY(!form->Timer1->isSingleShot());
}

void FormTest::fontsAndColours() {
    const auto form = MakeForm();
    // The form sets its font itself and does not take it from the application, so the result does
    // not hang on the desktop's settings.
    QVERIFY(form->testAttribute(Qt::WA_SetFont));
    // "MS Sans Serif" where it is installed; otherwise the nearest family the
    // test machine has (the package list installs it).
    const QString family = QFontDatabase::families().contains("MS Sans Serif")
                               ? "MS Sans Serif"
                               : "DejaVu Sans Condensed";
    QCOMPARE(form->font().family(), family);
    // The family asked for is the one drawn with, and it has a glyph for every
    // character of the code page: no other font is merged in.
    QCOMPARE(QFontInfo(form->font()).family(), family);
    // With merging on, Qt would draw a missing character from some other font without a word; with
    // it off, the glyph check below tells what the user really sees.
    QCOMPARE(form->font().styleStrategy(), QFont::NoFontMerging);
    const QFontMetrics metrics(form->font());
    // The counter is an int because a char cannot go past 0xFF, so the loop would not end. Byte
    // values whose character has no byte of its own in the code page are passed over.
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        const char32_t c = zivive::FromCodePageByte(static_cast<char>(byte));
        if (zivive::HasCodePageByte(c)) {
            QVERIFY2(metrics.inFontUcs4(c), qPrintable(QString::number(byte, 16)));
        }
    }
    QCOMPARE(form->font().pixelSize(), 11);
    QCOMPARE(form->font().bold(), false);
    QCOMPARE(form->font().italic(), false);

    for (const char* name : Controls) {
        auto* control = form->findChild<QWidget*>(name);
        QVERIFY2(control, name);
        // StatusLab alone has a font of its own, 13 pixels and bold. The others must not have one
        // set, so that a change of the form's font reaches them.
        const bool own = QByteArray(name) == "StatusLab";
        QVERIFY2(control->testAttribute(Qt::WA_SetFont) == own, name);
        QCOMPARE(control->font().family(), family);
        QCOMPARE(control->font().pixelSize(), own ? 13 : 11);
        QCOMPARE(control->font().bold(), own);
    }
    QCOMPARE(form->StatusLab->palette().color(QPalette::WindowText),
             form->palette().color(QPalette::WindowText));
    QCOMPARE(form->ProgressBar1->focusPolicy(), Qt::NoFocus);
}

void FormTest::tabOrder() {
    const auto form = MakeForm();
    form->show();
    // Tab moves the focus only in an active window, so the form is activated and waited for before
    // any key is sent.
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->APNServer->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), form->APNServer);

    QStringList order;
    // Six presses for six stops: the last one must come back to APNServer, where it began, which
    // shows that the chain is closed and nothing else takes the focus. The focus widget is asked
    // for anew each time, since each press moves it.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(order, (QStringList{"APNUserName", "APNPassword", "UpdateBtn", "PortCombo",
                                 "OperatorCombo", "APNServer"}));
}

void FormTest::resizing_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("wider and taller") << QSize(640, 480);
    QTest::newRow("narrower and shorter") << QSize(300, 250);
    QTest::newRow("back to the designed size") << QSize(398, 293);
}

void FormTest::resizing() {
    QFETCH(QSize, size);
    // Each row has a new form at the designed size, so the rows do not build on one another.
    const auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Taken after the window is shown, when the labels have the width their captions need in the
    // font at hand; the designed numbers could differ from these.
    QMap<QString, QRect> before;
    for (const char* name : Controls) {
        before[name] = form->findChild<QWidget*>(name)->geometry();
    }

    form->resize(size);
    QTRY_COMPARE(form->size(), size);
    // The panel keeps its height of 85, sticks to the lower edge and spans the window: at 640 x
    // 480 it is at (0, 395) and 640 wide.
    QCOMPARE(form->Panel1->geometry(), QRect(0, size.height() - 85, size.width(), 85));
    // The bar keeps 8 pixels free on the left and 13 on the right: 398 - 21 = 377 as designed, 619
    // in a window 640 wide and 279 in one 300 wide.
    QCOMPARE(form->ProgressBar1->geometry(), QRect(8, 64, size.width() - 8 - 13, 17));
    for (const char* name : Controls) {
        if (QByteArray(name) != "Panel1" && QByteArray(name) != "ProgressBar1") {
            // Controls in the panel are measured from the panel, so they move along with it while
            // their geometry stays the same. Those above it stay at the window's upper left.
            QCOMPARE(form->findChild<QWidget*>(name)->geometry(), before[name]);
        }
    }
}

void FormTest::updateButtonPicture() {
    const auto form = MakeForm();
    const QIcon icon = form->UpdateBtn->icon();
    QCOMPARE(form->UpdateBtn->iconSize(), QSize(16, 16));
    const QImage normal = icon.pixmap(16, 16, QIcon::Normal).toImage();
    const QImage disabled = icon.pixmap(16, 16, QIcon::Disabled).toImage();
    QCOMPARE(normal.size(), QSize(16, 16));
    QCOMPARE(disabled.size(), QSize(16, 16));

    // Counts the pixels that pass a test. Counts with a margin let the drawing change in detail
    // and still hold it to its colours.
    const auto count = [](const QImage& image, auto&& test) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                n += test(image.pixelColor(x, y)) ? 1 : 0;
            }
        }
        return n;
    };
    const auto clear = [](const QColor& c) { return c.alpha() == 0; };
    const auto red = [](const QColor& c) {
        return c.alpha() == 255 && c.red() > 200 && c.green() < 60 && c.blue() < 60;
    };
    // Equal parts of red, green and blue, with limits that leave out near-black and near-white, so
    // an outline or a highlight does not count as the grey mark.
    const auto grey = [](const QColor& c) {
        return c.alpha() == 255 && c.red() == c.green() && c.green() == c.blue() && c.red() > 60 &&
               c.red() < 200;
    };
    for (const QImage& image : {normal, disabled}) {
        QVERIFY(clear(image.pixelColor(0, 15))); // the background is drawn clear
        // The picture has 16 x 16 = 256 pixels, so more than 128 is more than half.
        QVERIFY(count(image, clear) > 128);      // and it is most of the picture
    }
    QVERIFY(count(normal, red) >= 20); // a red check mark
    QCOMPARE(count(disabled, red), 0); // the disabled one has no red
    QVERIFY(count(disabled, grey) >= 20);
}

// "entry" is the index in the operator chooser; in the rows for the arrow keys it is also the
// number of presses of Down, as the chooser starts at 0.
void FormTest::picksFillTheBoxes_data() {
    QTest::addColumn<bool>("mouse");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QStringList>("typed"); // what the boxes hold before the pick
    QTest::addColumn<QStringList>("expected");

    const QStringList typed{"my.apn", "me", "secret"};
    // Boxes with text in them before the pick show that the empty cells of a preset are written
    // too, and do not leave the user's old name and password behind.
    QTest::newRow("mouse: Orange empties user name and password")
        << true << 3 << typed << QStringList{"orangeinternet", "", ""};
    QTest::newRow("mouse: Custom empties all three")
        << true << 0 << typed << QStringList{"", "", ""};
    QTest::newRow("mouse: a row of our own, code-page characters")
        << true << 7 << QStringList{"", "", ""} << QStringList{"apn.café", "€user", "péss\"q"};
    QTest::newRow("arrow keys: down to Vodafone, each step a pick")
        << false << 2 << typed << QStringList{"internet", "web", "web"};
    QTest::newRow("arrow keys: down to Orange")
        << false << 3 << QStringList{"", "", ""} << QStringList{"orangeinternet", "", ""};
}

void FormTest::picksFillTheBoxes() {
    QFETCH(bool, mouse);
    QFETCH(int, entry);
    QFETCH(QStringList, typed);
    QFETCH(QStringList, expected);

    const auto form = MakeForm();
    form->show();
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    form->APNServer->setText(typed[0]);
    form->APNUserName->setText(typed[1]);
    form->APNPassword->setText(typed[2]);
    QComboBox* combo = form->OperatorCombo;

    if (mouse) {
        if (entry == 0) { // so that Custom is a change of entry
            // A selection made by the program fills no boxes, as programSelectionFillsNothing()
            // checks, so the typed texts are still there for the click to clear.
            combo->setCurrentIndex(1);
        }
        QTest::mouseClick(combo, Qt::LeftButton);
        QAbstractItemView* view = combo->view();
        QTRY_VERIFY(view->isVisible());
        // Over to the entry, then a click on it.
        const QPoint item = view->visualRect(view->model()->index(entry, 0)).center();
        // The pointer first stops 12 pixels beside the middle of the entry, then moves onto it.
        // For the first entry that point is below and for the others above, so it stays inside the
        // list.
        QTest::mouseMove(view->viewport(), item + QPoint(0, entry == 0 ? 12 : -12));
        QTest::mouseMove(view->viewport(), item);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item);
        // The list closes when the pick is taken, so the boxes may be read after this.
        QTRY_VERIFY(!view->isVisible());
    } else {
        combo->setFocus();
        QStringList server;
        for (int i = 0; i < entry; ++i) {
            // On a closed list that cannot be edited, Down goes to the next entry at once, and
            // that counts as a pick by the user.
            QTest::keyClick(combo, Qt::Key_Down);
            server << form->APNServer->text();
        }
        // Every step filled the boxes with its own row: the last but one shows the row before.
        if (entry >= 2) {
            // server[i] is the text after i + 1 presses, which is row i + 1. For Orange, entry 3,
            // server[1] was read after two presses and must be Vodafone's, row 2.
            QCOMPARE(server[entry - 2],
                     QString::fromLatin1(zivive::BuiltInOperators()[entry - 1].APNServer.c_str()));
        }
    }
    QCOMPARE(combo->currentIndex(), entry);
    QCOMPARE(Boxes(*form), expected);
}

void FormTest::programSelectionFillsNothing() {
    const auto form = MakeForm();
    form->OperatorCombo->setCurrentIndex(2);
    // FormCreate() is run again with an operator already chosen, so a fill done while the form is
    // set up would show here.
    form->FormCreate();
    QCOMPARE(Boxes(*form), (QStringList{"", "", ""}));
    // With text in the box, a fill would be noticed whatever it wrote, also one with an empty
    // value.
    form->APNServer->setText("typed");
    form->OperatorCombo->setCurrentIndex(3);
    QCOMPARE(Boxes(*form), (QStringList{"typed", "", ""}));
}

// Typing and pasting differ. Each typed character is judged alone, so "xΩy" still adds "x" and
// "y"; a paste is taken whole or not at all, so the same text adds nothing.
void FormTest::boxesTakeOnlyCodePageCharacters_data() {
    QTest::addColumn<bool>("paste");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");     // the box's text afterwards ("ab" before)
    QTest::addColumn<QByteArray>("sentBytes"); // what a send takes from the box

    // One byte for each character: the euro sign is 80, "é" is E9 and "ÿ" is FF. In UTF-8 the euro
    // sign alone would take three bytes.
    QTest::newRow("type: euro sign and accents have bytes")
        << false << "€éÿ\""
        << "ab€éÿ\"" << QByteArray("ab\x80\xE9\xFF\"");
    QTest::newRow("type: omega has none") << false << "xΩy"
                                          << "abxy" << QByteArray("abxy");
    QTest::newRow("paste: euro sign and accents have bytes")
        << true << "€ é"
        << "ab€ é" << QByteArray("ab\x80 \xE9");
    QTest::newRow("paste: omega refuses the whole paste") << true << "xΩy"
                                                          << "ab" << QByteArray("ab");
    QTest::newRow("paste: a control character refuses it") << true << "x\ty"
                                                           << "ab" << QByteArray("ab");
    QTest::newRow("paste: a character outside the BMP refuses it") << true << "x\U0001F600"
                                                                   << "ab" << QByteArray("ab");
}

void FormTest::boxesTakeOnlyCodePageCharacters() {
    QFETCH(bool, paste);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(QByteArray, sentBytes);

    const auto form = MakeForm();
    form->show();
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    const QLineEdit* boxes[] = {form->APNServer, form->APNUserName, form->APNPassword};
    // SettingValue() counts from 1: 1 is the server, 2 the user name and 3 the password, while the
    // array starts at 0.
    for (int step = 1; step <= 3; ++step) {
        auto* box = const_cast<QLineEdit*>(boxes[step - 1]);
        box->setFocus();
        // "ab" is typed first, so a refused input must leave the earlier text alone, and an
        // accepted one must go in after it.
        Type(box, "ab");
        if (paste) {
            QApplication::clipboard()->setText(input);
            box->paste();
        } else {
            Type(box, input);
        }
        QCOMPARE(box->text(), expected);
        // The password box is masked only on the screen; the value for sending holds the real
        // characters.
        QCOMPARE(QByteArray::fromStdString(form->SettingValue(step)), sentBytes);
    }
}

void FormTest::errorBox() {
    const auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    form->ReportError("Port trouble");
    // No waiting here: the first message must be up by the time ReportError() returns.
    QList<QMessageBox*> shown = VisibleBoxes(*form);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0]->icon(), QMessageBox::Critical);
    QCOMPARE(shown[0]->windowTitle(), "Riduzo");
    QCOMPARE(shown[0]->text(), "Port trouble");
    QCOMPARE(shown[0]->windowModality(), Qt::ApplicationModal);

    // The same text again is dropped; others wait for the box to close, each once.
    form->ShowError("Port trouble");
    form->ShowError("Send trouble");
    form->ReportError("Send trouble");
    form->ReportError("Port trouble");
    QCOMPARE(VisibleBoxes(*form).size(), 1);
    // The queue holds only what is still to come. "Port trouble" is on show and therefore not in
    // it, and "Send trouble" was given twice but waits once.
    QCOMPARE(form->Errors()->Pending(), QStringList{"Send trouble"});

    CloseBox(shown[0]);
    QTRY_COMPARE(VisibleBoxes(*form).size(), 1);
    QCOMPARE(VisibleBoxes(*form)[0]->text(), "Send trouble");
    // A message leaves the queue as it comes up, so it is either current or pending, not both.
    QVERIFY(form->Errors()->Pending().isEmpty());

    CloseBox(VisibleBoxes(*form)[0]);
    QTRY_COMPARE(VisibleBoxes(*form).size(), 0);
    QVERIFY(!form->Errors()->Current());
    QVERIFY(form->isVisible()); // the window stays and goes on

    form->ReportError("Port trouble"); // once closed, the same text shows again
    QCOMPARE(VisibleBoxes(*form).size(), 1);
}

// Escape closes the box as OK does; the next message waiting comes up.
void FormTest::escapeDismissesTheErrorBox() {
    const auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->ReportError("Port trouble");
    form->ReportError("Send trouble");
    QMessageBox* box = form->Errors()->Current();
    QVERIFY(box);
    QApplication::setActiveWindow(box);
    QVERIFY(QTest::qWaitForWindowActive(box));
    // The key goes to the widget with the focus, so the focus must have moved from the form into
    // the box; otherwise the form would get the Escape.
    QTRY_VERIFY(box->isAncestorOf(QApplication::focusWidget()));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // After closing, the old pointer is only compared and not used, because the box may be deleted
    // by then.
    QTRY_VERIFY(form->Errors()->Current() != box);
    QCOMPARE(VisibleBoxes(*form).size(), 1);
    QCOMPARE(VisibleBoxes(*form)[0]->text(), "Send trouble");
    QTest::keyClick(VisibleBoxes(*form)[0], Qt::Key_Escape);
    QTRY_COMPARE(VisibleBoxes(*form).size(), 0);
    QVERIFY(!form->Errors()->Current());
    QVERIFY(form->isVisible());
}

void FormTest::startUpReportsFaultyFiles() {
    QTemporaryDir config;
    QVERIFY(config.isValid());
    // StartUp() finds its files through this variable, so it must be set, and the files written,
    // before the call. It stays set for the rest of the process.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QString ports = config.filePath("zivive-programmer/ports.conf");
    QVERIFY(
        WriteFile(ports, "# adapters\nCom2=/dev/ttyUSB9\nCom2:/dev/ttyUSB8\nCom5=/dev/ttyACM0\n"));
    // The row has three cells under a heading of four. One such row has the whole file refused,
    // unlike ports.conf, where the other lines still count.
    QVERIFY(WriteFile(config.filePath("zivive-programmer/operators.tsv"),
                      "Caption\tAPNServer\tAPNUserName\tAPNPassword\nMine\tmy.apn\tme\n"));

    // The form comes back already shown, which is why no test calls show() after StartUp().
    const std::unique_ptr<TForm1> form = StartUp();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(QApplication::font(), form->font());
    const QRect screen = form->screen()->availableGeometry();
    // The length adds the distances across and down. Two pixels leave room for halves lost when an
    // odd width or height is centred.
    QVERIFY((form->frameGeometry().center() - screen.center()).manhattanLength() <= 2);

    // The good lines of ports.conf count.
    QCOMPARE(form->PortCombo->itemData(1, Qt::ToolTipRole).toString(), ToolTip("/dev/ttyUSB9"));
    QCOMPARE(form->PortCombo->itemData(4, Qt::ToolTipRole).toString(), ToolTip("/dev/ttyACM0"));
    // The refused operators.tsv leaves the built-in presets.
    QCOMPARE(form->OperatorCombo->count(), int(zivive::BuiltInOperators().size()));

    // Both faults are reported, one box at a time.
    const QList<QMessageBox*> shown = VisibleBoxes(*form);
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0]->text().contains("operators.tsv"), qPrintable(shown[0]->text()));
    // The box keeps the desktop's font, not the window's.
    QCOMPARE(shown[0]->font().key(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).key());
    // The fault in operators.tsv comes up first and the one in ports.conf waits behind it, named
    // with its file and line.
    QCOMPARE(form->Errors()->Pending().size(), 1);
    QVERIFY2(form->Errors()->Pending()[0].startsWith(ports + " line 3: "),
             qPrintable(form->Errors()->Pending()[0]));
}

void FormTest::startUpWithAPortsConfThatIsNoFile_data() {
    QTest::addColumn<QString>("shape");
    QTest::newRow("a FIFO: no waiting for a writer") << "fifo";
    QTest::newRow("a link to /dev/zero: nothing read") << "zero";
}

// A ports.conf that is no file neither holds the window back nor fills the
// memory: the window comes up at once with the usual devices, and says why.
void FormTest::startUpWithAPortsConfThatIsNoFile() {
    QFETCH(QString, shape);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QString ports = config.filePath("zivive-programmer/ports.conf");
    QVERIFY(QDir().mkpath(QFileInfo(ports).path()));
    const QByteArray name = QFile::encodeName(ports);
    // Both calls return 0 on success, and each row has a fresh folder, so the name is still free.
    QCOMPARE(shape == "fifo" ? ::mkfifo(name.constData(), 0600)
                             : ::symlink("/dev/zero", name.constData()),
             0);

    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<TForm1> form;
    {
        // The inner braces end the rescue as soon as StartUp() has returned; the form is declared
        // outside them so that it lives on.
        const FifoRescue rescue(ports);
        form = StartUp();
    }
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // The second covers reading the configuration, building the window and getting it onto the
    // screen.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    // Reading /dev/zero to its end would take far more than this; an
    // AddressSanitizer build needs about twice a plain one's memory.
#ifdef __SANITIZE_ADDRESS__
    constexpr qint64 MostResident = 200 * 1024 * 1024;
#else
    // The peak belongs to the whole process, so it includes what the tests before this one used,
    // and the limit has to leave room for them.
    constexpr qint64 MostResident = 100 * 1024 * 1024;
#endif
    QVERIFY2(PeakResident() > 0 && PeakResident() < MostResident,
             qPrintable(QString::number(PeakResident())));

    QCOMPARE(form->PortCombo->itemData(0, Qt::ToolTipRole).toString(), ToolTip("/dev/ttyS0"));
    const QList<QMessageBox*> shown = VisibleBoxes(*form);
    QCOMPARE(shown.size(), 1);
    // The message names the file but no line, since nothing was read from it.
    QCOMPARE(shown[0]->text(), ports + ": is not a regular file");
}

// Each time the port list opens the ports are looked at again: an adapter
// plugged in between two openings gets the lowest free entry and its line in
// ports.conf, and the entry's tooltip and description name it.
void FormTest::portChooserLooksAtThePortsEachTimeItOpens() {
    QTemporaryDir config;
    QVERIFY(config.isValid());
    const QString file = config.filePath("zivive-programmer/ports.conf");
    // The last line has no line break at its end, so the program must add one before its own
    // lines; otherwise its comment would run on from the device of Com1.
    const QByteArray mine = "# mine\nCom1=/dev/ttyACM7";
    QVERIFY(WriteFile(file, mine));
    const auto form = MakeForm(zivive::LoadPortMap(file.toStdString()));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // The PC's own first port, and nothing at /dev/ttyS1 (Com2's own device).
    std::vector<zivive::PresentPort> present{{"/dev/ttyS0", "", "", "", "", {}, false, {}, {}}};
    // The list is captured by reference, so a change to it below is what the next opening sees.
    form->ComPort->SetPresentPorts([&present] { return present; });

    OpenPortList(*form->PortCombo);
    const QString nothing = "Opens /dev/ttyS1 (no device there now)";
    // On a PC that has a /dev/ttyS1 the words would be different, so they are compared only where
    // the device is missing.
    if (!QFileInfo::exists("/dev/ttyS1")) {
        QCOMPARE(Described(*form->PortCombo, 1), (QStringList{nothing, nothing}));
    }
    // A serial port of the PC itself is given no entry, so the file stays the same to the byte,
    // still without a line break at its end.
    QCOMPARE(ReadFile(file), mine);

    present.push_back(Ftdi);
    OpenPortList(*form->PortCombo);
    const QString ftdi = "Opens " + FtdiById + ": FT232R USB UART (FTDI)";
    // Com1 is taken by the user's line, though nothing is present there. Com2 has just its usual
    // device and no line in the file, so it counts as free and is the lowest.
    QCOMPARE(Described(*form->PortCombo, 1), (QStringList{ftdi, ftdi}));
    QCOMPARE(Timed(ReadFile(file)),
             mine + "\n# FT232R USB UART (FTDI), first seen TIME: given Com2\nCom2=" +
                 FtdiById.toUtf8() + "\n");
    QCOMPARE(form->PortCombo->count(), 16);
    QCOMPARE(form->PortCombo->itemText(1), QStringLiteral("Com2"));
    QCOMPARE(Described(*form->PortCombo, 0)[0], ToolTip("/dev/ttyACM7"));

    // Pulled out, the adapter keeps its entry, which says nothing is there now.
    present.pop_back();
    OpenPortList(*form->PortCombo);
    const QString gone = "Opens " + FtdiById + " (no device there now)";
    QCOMPARE(Described(*form->PortCombo, 1), (QStringList{gone, gone}));
    // Opening the list with the adapter gone neither removes its line nor adds a second. The
    // comment says "given Com2" with no equals sign, so it is not counted.
    QCOMPARE(ReadFile(file).count("Com2="), 1);
    QVERIFY(VisibleBoxes(*form).isEmpty());
}

// Sixteen units, each with its own adapter, took Com1..Com16; unit 3 has
// gone and unit 20 comes: Com3 is given to it again. The chooser's
// tooltips say what the file now maps, entry by entry, and the box tells
// the user that Com3 opens another adapter than it did.
void FormTest::portChooserAgreesWithTheFileWhenAnEntryIsGivenAgain() {
    const auto byId = [](int unit) {
        return "/dev/serial/by-id/usb-Zivive_Unit_modem_U" + QString::number(unit) + "-if00-port0";
    };
    const auto unit = [&byId](int number) {
        return zivive::PresentPort{"/dev/ttyUSB" + std::to_string(number),
                                   byId(number).toStdString(),
                                   "Unit modem",
                                   "Zivive",
                                   "U" + std::to_string(number),
                                   {},
                                   true,
                                   {},
                                   {}};
    };
    QTemporaryDir config;
    QVERIFY(config.isValid());
    const QString file = config.filePath("zivive-programmer/ports.conf");
    QByteArray before;
    // Each entry has its own minute, 10:01 to 10:16, with a zero put before the numbers below 10.
    // These fixed times let Timed() tell the old comments from one written during the test.
    for (int n = 1; n <= 16; ++n) {
        before +=
            "# Unit modem (Zivive), first seen 2026-12-30 10:" + QByteArray(n < 10 ? "0" : "") +
            QByteArray::number(n) + ":00 UTC: given Com" + QByteArray::number(n) + "\nCom" +
            QByteArray::number(n) + "=" + byId(n).toUtf8() + "\n";
    }
    QVERIFY(WriteFile(file, before));
    const auto form = MakeForm(zivive::LoadPortMap(file.toStdString()));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    std::vector<zivive::PresentPort> present;
    for (int n = 1; n <= 16; ++n) {
        present.push_back(unit(n));
    }
    form->ComPort->SetPresentPorts([&present] { return present; });
    OpenPortList(*form->PortCombo);
    // All sixteen adapters are known already, so opening the list changes nothing and reports
    // nothing.
    QCOMPARE(ReadFile(file), before);
    QVERIFY(VisibleBoxes(*form).isEmpty());

    // Index 2 is unit 3. All sixteen entries are mapped now, so unit 20 can get one only if it is
    // taken from an adapter that is not present.
    present.erase(present.begin() + 2);
    present.push_back(unit(20));
    // The list is not closed by hand here, because the check further down is that it did not stay
    // open.
    form->PortCombo->showPopup();
    QByteArray after = before;
    const QByteArray old =
        "# Unit modem (Zivive), first seen 2026-12-30 10:03:00 UTC: given Com3\nCom3=" +
        byId(3).toUtf8() + "\n";
    // replace() does nothing when the text is not found, so this makes sure the expected result
    // really gets its change.
    QVERIFY(after.contains(old));
    // The comment and its line are exchanged where they stand; the fifteen other entries keep
    // their place, their times and their devices.
    after.replace(old, "# Unit modem (Zivive), first seen TIME: given Com3\nCom3=" +
                           byId(20).toUtf8() + "\n");
    QCOMPARE(Timed(ReadFile(file)), after);

    // Entry by entry, the chooser says what the file maps now.
    const zivive::PortMap now = zivive::LoadPortMap(file.toStdString());
    for (int n = 1; n <= 16; ++n) {
        const QString device = QString::fromStdString(now.Device(n));
        // All units have the same description, so only the by-id link shows which one an entry
        // opens.
        const QString tip = "Opens " + device + ": Unit modem (Zivive)";
        QCOMPARE(Described(*form->PortCombo, n - 1), (QStringList{tip, tip}));
    }
    QCOMPARE(Described(*form->PortCombo, 2)[0], "Opens " + byId(20) + ": Unit modem (Zivive)");

    // Told once, and the list stays closed for it.
    QVERIFY(!form->PortCombo->view()->isVisible());
    QTRY_COMPARE(VisibleBoxes(*form).size(), 1);
    const QList<QMessageBox*> shown = VisibleBoxes(*form);
    QCOMPARE(shown[0]->text(), "Com3 now opens Unit modem (Zivive), at " + byId(20) +
                                   "; before, it opened Unit modem (Zivive), at " + byId(3) +
                                   ", which is not plugged in now; written to " + file + ".");
    CloseBox(shown[0]);
    QTRY_COMPARE(VisibleBoxes(*form).size(), 0);
    // The ports are the same as before and unit 20 has its entry now, so there is nothing left to
    // change or to tell.
    OpenPortList(*form->PortCombo);
    QVERIFY(VisibleBoxes(*form).isEmpty());
}

// A ports.conf that cannot be written: the adapter still has its entry for
// the run, and the user is told once, with the file and the system's reason;
// the list stays closed for that message.
void FormTest::portChooserTellsWhenPortsConfCannotBeSaved() {
    QTemporaryDir config;
    QVERIFY(config.isValid());
    // An ordinary file stands where the path needs a folder, so saving fails with "Not a
    // directory" whoever runs the test; a folder without write permission would not stop root.
    QVERIFY(WriteFile(config.filePath("plain"), ""));
    const QString file = config.filePath("plain/ports.conf");
    // The map has no entries but knows the path it would be saved to, which the message then
    // names.
    const auto form = MakeForm(zivive::PortMap::Missing(file.toStdString()));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->ComPort->SetPresentPorts([] { return std::vector{Ftdi}; });

    form->PortCombo->showPopup();
    QVERIFY(!form->PortCombo->view()->isVisible());
    const QString ftdi = "Opens " + FtdiById + ": FT232R USB UART (FTDI)";
    // With nothing mapped, the lowest free entry is Com1, item 0. It is kept in the window's map
    // although the file could not be written.
    QCOMPARE(Described(*form->PortCombo, 0), (QStringList{ftdi, ftdi}));
    const QList<QMessageBox*> shown = VisibleBoxes(*form);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0]->text(), "Com1 opens FT232R USB UART (FTDI), at " + FtdiById +
                                   ", for now.\n" + file +
                                   " could not be saved (Not a directory); it is left as it "
                                   "was. To keep this entry, add to it: Com1=" +
                                   FtdiById);
    CloseBox(shown[0]);
    QTRY_COMPARE(VisibleBoxes(*form).size(), 0);

    // Told once: the list opens from now on.
    form->PortCombo->showPopup();
    QVERIFY(form->PortCombo->view()->isVisible());
    form->PortCombo->hidePopup();
    QVERIFY(VisibleBoxes(*form).isEmpty());
    // The entry is unchanged at the second opening, so the adapter is still known for this run and
    // is not given another one.
    QCOMPARE(Described(*form->PortCombo, 0), (QStringList{ftdi, ftdi}));
}

// This form of main() makes a QApplication, which widgets need before the first of them is
// created.
QTEST_MAIN(FormTest)
#include "form_test.moc"
