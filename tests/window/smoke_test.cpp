// The real window on an X server (run under Xvfb with the xcb platform): it
// maps with its caption and icon, and a picture of it taken from the server
// is saved in the build folder.

#include "ErrorBox.h"
#include "StartUp.h"
#include "Zivive.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

class SmokeTest : public QObject {
    Q_OBJECT

  private slots:
    void realWindowMapsWithItsCaption();
};

void SmokeTest::realWindowMapsWithItsCaption() {
    QCOMPARE(QGuiApplication::platformName(), "xcb");
    QApplication::setApplicationName(QStringLiteral("Riduzo"));

    const std::unique_ptr<TForm1> form = StartUp();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(form->windowHandle()->isExposed());
    QCOMPARE(form->windowHandle()->title(), "Zivive Programmer V1.0");
    QCOMPARE(form->size(), QSize(398, 293));
    QVERIFY(!form->Errors()->Current()); // no configuration, nothing to report

    // The icon reaches the window manager as _NET_WM_ICON, in every size drawn.
    QVERIFY(!form->windowHandle()->icon().isNull());
    const QString xprop = QStandardPaths::findExecutable(QStringLiteral("xprop"));
    QVERIFY2(!xprop.isEmpty(), "xprop (x11-utils) is needed");
    QProcess query;
    query.start(xprop, {"-id", QString::number(form->winId()), "_NET_WM_ICON"});
    QVERIFY(query.waitForFinished(10000));
    const QString said = QString::fromLocal8Bit(query.readAllStandardOutput());
    QStringList sizes;
    for (const QRegularExpressionMatch& m :
         QRegularExpression(QStringLiteral("Icon \\((\\d+) x (\\d+)\\)")).globalMatch(said)) {
        sizes << m.captured(1) + "x" + m.captured(2);
    }
    QCOMPARE(sizes, (QStringList{"16x16", "32x32", "48x48", "64x64", "128x128"}));

    // What the X server shows of the window.
    const QImage shot = form->screen()->grabWindow(form->winId()).toImage();
    QCOMPARE(shot.size(), form->size() * form->devicePixelRatio());
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2) {
        for (int x = 0; x < shot.width(); x += 2) {
            colours.insert(shot.pixel(x, y));
        }
    }
    QVERIFY2(colours.size() > 8, "the picture is nearly blank");
    QVERIFY(shot.save(QStringLiteral(ZIVIVE_SCREENSHOT)));
    qInfo("saved %s", ZIVIVE_SCREENSHOT);
}

QTEST_MAIN(SmokeTest)
#include "smoke_test.moc"
