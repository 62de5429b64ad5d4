// What assistive technology and other palettes meet: the names and relations
// a screen reader reads, the status line's colours on light and dark windows,
// and the window's icon. A picture of the window on a dark palette is left in
// the build folder.

#include "OperatorTable.h"
#include "PortMap.h"
#include "Zivive.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <memory>

namespace {

std::unique_ptr<TForm1> MakeForm() {
    return std::make_unique<TForm1>(zivive::BuiltInOperators(), zivive::PortMap());
}

// Relative luminance and contrast ratio as WCAG 2 defines them.
double Luminance(const QColor& c) {
    const auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Fusion's palette with the window `background`, and text that reads on it,
// as a desktop theme gives.
QPalette Themed(const QColor& background) {
    const bool dark = Contrast(background, Qt::white) > Contrast(background, Qt::black);
    const QColor text = dark ? QColor(0xE0, 0xE0, 0xE0) : QColor(Qt::black);
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, dark ? background.darker(130) : QColor(Qt::white));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, background.lighter(120));
    palette.setColor(QPalette::ButtonText, text);
    return palette;
}

QColor StatusText(const TForm1& form) {
    return form.StatusLab->palette().color(QPalette::WindowText);
}

// Draws the state of a run in `phase`, as the run would have the window draw it.
void ShowPhase(TForm1& form, zivive::RunPhase phase) {
    zivive::RunState state;
    state.Phase = phase;
    form.Show(state);
}

} // namespace

class AccessTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void accessibleNames_data();
    void accessibleNames();
    void statusColours_data();
    void statusColours();
    void statusColourFollowsPaletteChanges();
    void windowIcon();
    void darkPicture();
};

void AccessTest::initTestCase() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());
}

void AccessTest::accessibleNames_data() {
    QTest::addColumn<QString>("name");        // the widget's accessible name
    QTest::addColumn<QString>("readName");    // what the accessible interface reads out
    QTest::addColumn<int>("role");            // QAccessible::Role
    QTest::addColumn<QString>("label");       // the label that names it, by object name
    QTest::addColumn<QString>("description"); // words the description holds; "" for none

    const int edit = QAccessible::EditableText;
    QTest::newRow("Form1") << ""
                           << "Zivive Programmer V1.0" << int(QAccessible::Window) << ""
                           << "";
    QTest::newRow("APNServer") << "APN Server"
                               << "APN Server" << edit << "Label1"
                               << "";
    QTest::newRow("APNUserName") << "APN User Name"
                                 << "APN User Name" << edit << "Label2"
                                 << "";
    QTest::newRow("APNPassword") << "APN Password"
                                 << "APN Password" << edit << "Label3"
                                 << "";
    // On Linux, Qt reads a combo box's entry as its name; the label relation
    // and the description say what it chooses.
    const QString portRead = QGuiApplication::platformName() == "windows" ? "Port" : "Com1";
    const QString operatorRead =
        QGuiApplication::platformName() == "windows" ? "Operator" : "Custom";
    QTest::newRow("PortCombo") << "Port" << portRead << int(QAccessible::ComboBox) << "Label4"
                               << "serial port";
    QTest::newRow("OperatorCombo")
        << "Operator" << operatorRead << int(QAccessible::ComboBox) << "Label5"
        << "operator";
    QTest::newRow("UpdateBtn") << ""
                               << "Update Zivive" << int(QAccessible::Button) << ""
                               << "";
    QTest::newRow("ProgressBar1") << "Progress, step 0 of 4"
                                  << "Progress, step 0 of 4" << int(QAccessible::ProgressBar) << ""
                                  << "";
    QTest::newRow("StatusLab") << "Status:"
                               << "Status:" << int(QAccessible::StaticText) << ""
                               << "";
}

void AccessTest::accessibleNames() {
    QFETCH(QString, name);
    QFETCH(QString, readName);
    QFETCH(int, role);
    QFETCH(QString, label);
    QFETCH(QString, description);

    const auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto* widget = form->objectName() == QTest::currentDataTag()
                       ? form.get()
                       : form->findChild<QWidget*>(QTest::currentDataTag());
    QVERIFY(widget);
    QCOMPARE(widget->accessibleName(), name);

    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(read);
    QCOMPARE(read->text(QAccessible::Name), readName);
    QCOMPARE(int(read->role()), role);
    if (description.isEmpty()) {
        QCOMPARE(read->text(QAccessible::Description), QString());
    } else {
        QVERIFY2(read->text(QAccessible::Description).contains(description),
                 qPrintable(read->text(QAccessible::Description)));
    }

    QStringList labelledBy;
    for (const auto& [other, relation] : read->relations(QAccessible::Label)) {
        labelledBy << other->object()->objectName();
    }
    QCOMPARE(labelledBy, label.isEmpty() ? QStringList() : QStringList{label});
    if (!label.isEmpty()) {
        QCOMPARE(form->findChild<QLabel*>(label)->buddy(), widget);
    }
    if (widget == form->APNPassword) {
        QVERIFY(read->state().passwordEdit);
    }
}

void AccessTest::statusColours_data() {
    QTest::addColumn<QColor>("window"); // invalid: Fusion's light palette as it is
    QTest::newRow("Fusion, light") << QColor();
    QTest::newRow("light grey #c0c0c0") << QColor(0xC0, 0xC0, 0xC0);
    QTest::newRow("dark #2b2b2b") << QColor(0x2B, 0x2B, 0x2B);
    QTest::newRow("Fusion's dark #353535") << QColor(0x35, 0x35, 0x35);
    QTest::newRow("black #000000") << QColor(0x00, 0x00, 0x00);
    QTest::newRow("mid-dark #5a5a5a") << QColor(0x5A, 0x5A, 0x5A);
    QTest::newRow("dark blue #1e2a44") << QColor(0x1E, 0x2A, 0x44);
    // On either side of where white text gets more contrast than black.
    QTest::newRow("just darker than the middle #737373") << QColor(0x73, 0x73, 0x73);
    QTest::newRow("just lighter than the middle #777777") << QColor(0x77, 0x77, 0x77);
}

void AccessTest::statusColours() {
    QFETCH(QColor, window);
    const auto form = MakeForm();
    if (window.isValid()) {
        form->setPalette(Themed(window));
    }
    const QColor background = form->palette().color(QPalette::Window);
    // Light where dark text has more contrast than white: the designed colours stay.
    const bool light = Contrast(background, Qt::black) >= Contrast(background, Qt::white);

    const struct {
        zivive::RunPhase Phase;
        zivive::StatusColour Colour;
        QColor Designed;
        const char* Name;
    } states[] = {
        {zivive::RunPhase::Programming, zivive::StatusColour::Green, QColor(0x00, 0x80, 0x00),
         "green"},
        {zivive::RunPhase::Failed, zivive::StatusColour::Red, QColor(0xFF, 0x00, 0x00), "red"}};
    for (const auto& state : states) {
        ShowPhase(*form, state.Phase);
        const QColor shown = StatusText(*form);
        const double contrast = Contrast(shown, background);
        qInfo("%s on %s: %s, contrast %.2f:1", state.Name, qPrintable(background.name()),
              qPrintable(shown.name()), contrast);
        if (light) {
            QCOMPARE(shown, state.Designed);
        } else {
            QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
            // Still leaning to the colour it stands for, not plain white (near
            // the middle grey nothing else reads: there it is a pale tint).
            const bool green = state.Colour == zivive::StatusColour::Green;
            const int own = green ? shown.green() : shown.red();
            QVERIFY2(own > shown.blue() && own > (green ? shown.red() : shown.green()),
                     qPrintable(shown.name()));
        }
    }
    ShowPhase(*form, zivive::RunPhase::Idle);
    QCOMPARE(StatusText(*form), form->palette().color(QPalette::WindowText));
}

// The colour is worked out again when the palette changes, whether the
// window's own or the application's.
void AccessTest::statusColourFollowsPaletteChanges() {
    const auto form = MakeForm();
    const QPalette light = QApplication::palette();
    const QColor dark(0x2B, 0x2B, 0x2B);

    ShowPhase(*form, zivive::RunPhase::Programming);
    QCOMPARE(StatusText(*form), QColor(0x00, 0x80, 0x00));
    form->setPalette(Themed(dark));
    QVERIFY(Contrast(StatusText(*form), dark) >= 4.5);
    form->setPalette(QPalette());
    QCOMPARE(StatusText(*form), QColor(0x00, 0x80, 0x00));

    // The application's palette reaches the window by a posted event.
    ShowPhase(*form, zivive::RunPhase::Failed);
    QApplication::setPalette(Themed(dark));
    QTRY_COMPARE(form->palette().color(QPalette::Window), dark);
    QVERIFY(Contrast(StatusText(*form), dark) >= 4.5);
    ShowPhase(*form, zivive::RunPhase::Idle);
    QCOMPARE(StatusText(*form), QColor(0xE0, 0xE0, 0xE0));
    ShowPhase(*form, zivive::RunPhase::Failed);
    QApplication::setPalette(light);
    QTRY_COMPARE(form->palette().color(QPalette::Window), light.color(QPalette::Window));
    QCOMPARE(StatusText(*form), QColor(0xFF, 0x00, 0x00));
    ShowPhase(*form, zivive::RunPhase::Idle);
    QCOMPARE(StatusText(*form), light.color(QPalette::WindowText));
}

void AccessTest::windowIcon() {
    const auto form = MakeForm();
    const QIcon icon = form->windowIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(),
             (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}}));
    for (const QSize& size : icon.availableSizes()) {
        const QImage image = icon.pixmap(size).toImage();
        QCOMPARE(image.size(), size);
        // A drawing: partly covered, with more than a couple of colours.
        int covered = 0;
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                covered += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
                colours.insert(image.pixel(x, y));
            }
        }
        const int area = size.width() * size.height();
        QVERIFY2(covered > area / 4 && covered < area, qPrintable(QString::number(covered)));
        QVERIFY(colours.size() > 4);
    }
}

// The window after a good run on a dark palette, for the accessibility notes in docs/.
void AccessTest::darkPicture() {
    const auto form = MakeForm();
    form->setPalette(Themed(QColor(0x35, 0x35, 0x35)));
    form->OperatorCombo->setCurrentIndex(2);
    form->APNServer->setText(QStringLiteral("internet"));
    form->APNUserName->setText(QStringLiteral("web"));
    form->APNPassword->setText(QStringLiteral("web"));
    zivive::RunState updated;
    updated.Phase = zivive::RunPhase::Updated;
    updated.Progress = 4;
    form->Show(updated);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const QImage shot = form->grab().toImage();
    QCOMPARE(shot.size(), form->size() * form->devicePixelRatio());
    QVERIFY(shot.save(QStringLiteral(ZIVIVE_DARK_SCREENSHOT)));
    qInfo("saved %s", ZIVIVE_DARK_SCREENSHOT);
}

QTEST_MAIN(AccessTest)
#include "access_test.moc"
