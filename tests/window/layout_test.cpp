// The window's captions fit the places the layout gives them in whatever
// fonts are installed: ctest runs this with the test machine's fonts and with
// font configurations that hold one family alone (ZIVIVE_ONLY_FAMILY), such as
// DejaVu Sans without its condensed face, as a system with just
// fonts-dejavu-core has. Each run leaves a picture of the window with its
// longest status caption (ZIVIVE_SCREENSHOT).

#include "OperatorTable.h"
#include "PortMap.h"
#include "ProgrammingRun.h"
#include "Zivive.h"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

QString Describe(const QWidget* widget) {
    const QRect r = widget->geometry();
    return QStringLiteral("%1 (%2,%3 %4x%5)")
        .arg(widget->objectName())
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

// Where the layout puts each control that does not follow the font.
struct Place {
    const char* Name;
    QRect Geometry;
};
const Place Designed[] = {
    {"APNServer", {112, 24, 265, 21}},   {"APNUserName", {112, 56, 265, 21}},
    {"APNPassword", {112, 88, 265, 21}}, {"UpdateBtn", {8, 8, 97, 49}},
    {"PortCombo", {160, 8, 73, 21}},     {"OperatorCombo", {160, 32, 225, 21}},
    {"ProgressBar1", {8, 64, 377, 17}},
};

} // namespace

class LayoutTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void captionsFit_data();
    void captionsFit();
    void controlsStayWhereDesigned();
    void picture();
};

void LayoutTest::initTestCase() {
    const QStringList families = QFontDatabase::families();
    qInfo("font families: %s", qPrintable(families.join(", ")));
    // A run with one family must really have that one alone (besides Qt's
    // generic names), or it proves nothing.
    if (const QString only = qEnvironmentVariable("ZIVIVE_ONLY_FAMILY"); !only.isEmpty()) {
        for (const QString& family : families) {
            QVERIFY2(family == only || QFontInfo(QFont(family)).family() == only,
                     qPrintable(family));
        }
        QCOMPARE(QFontInfo(TForm1::WindowFont()).family(), only);
    }
}

void LayoutTest::captionsFit_data() {
    QTest::addColumn<zivive::RunPhase>("phase");
    QTest::newRow("idle") << zivive::RunPhase::Idle;
    QTest::newRow("programming") << zivive::RunPhase::Programming;
    QTest::newRow("updated") << zivive::RunPhase::Updated;
    QTest::newRow("failed") << zivive::RunPhase::Failed;
}

// Every label shows its whole caption, ends before the control it names, and
// every control lies inside the window (the panel's inside its frame).
void LayoutTest::captionsFit() {
    QFETCH(zivive::RunPhase, phase);
    TForm1 form(zivive::BuiltInOperators(), zivive::PortMap());
    zivive::RunState state;
    state.Phase = phase;
    form.Show(state);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.StatusLab->text(), QString::fromUtf8(zivive::StatusCaption(phase)));

    for (const QLabel* label :
         {form.Label1, form.Label2, form.Label3, form.Label4, form.Label5, form.StatusLab}) {
        const QFontMetrics metrics(label->font());
        const int text = metrics.horizontalAdvance(label->text());
        qInfo("%s: text %d wide in %s %dpx stretch %d", qPrintable(Describe(label)), text,
              qPrintable(QFontInfo(label->font()).family()), label->font().pixelSize(),
              label->font().stretch());
        QVERIFY2(text <= label->width(), qPrintable(Describe(label)));
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(Describe(label)));
        QVERIFY2(metrics.height() <= label->height(), qPrintable(Describe(label)));
        // The caption is drawn in the window's family, not in one put in its place.
        QCOMPARE(QFontInfo(label->font()).family(), QFontInfo(form.font()).family());
        // Nothing beside it in its parent is under it.
        for (const QWidget* other :
             label->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (other != label && other->isVisible() && !other->isAncestorOf(label)) {
                QVERIFY2(!label->geometry().intersects(other->geometry()),
                         qPrintable(Describe(label) + " overlaps " + Describe(other)));
            }
        }
    }
    for (const QWidget* control : form.findChildren<QWidget*>()) {
        if (!control->isVisible() || control->isWindow()) {
            continue;
        }
        const QWidget* parent = control->parentWidget();
        const QRect room = parent == form.Panel1 ? form.Panel1->contentsRect() : parent->rect();
        QVERIFY2(room.contains(control->geometry()),
                 qPrintable(Describe(control) + " is not inside " + Describe(parent)));
    }
}

// The captions are fitted by their font, not by moving what they name.
void LayoutTest::controlsStayWhereDesigned() {
    TForm1 form(zivive::BuiltInOperators(), zivive::PortMap());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(398, 293));
    for (const Place& place : Designed) {
        const auto* control = form.findChild<QWidget*>(place.Name);
        QVERIFY2(control, place.Name);
        QCOMPARE(control->geometry(), place.Geometry);
    }
}

void LayoutTest::picture() {
    const QString path = qEnvironmentVariable("ZIVIVE_SCREENSHOT");
    if (path.isEmpty()) {
        QSKIP("ZIVIVE_SCREENSHOT names no file");
    }
    TForm1 form(zivive::BuiltInOperators(), zivive::PortMap());
    zivive::RunState state;
    state.Phase = zivive::RunPhase::Programming;
    state.Progress = 2;
    form.Show(state);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.grab().save(path));
    qInfo("saved %s", qPrintable(path));
}

QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
