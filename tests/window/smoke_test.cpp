// The real window on an X server (run under Xvfb with the xcb platform): it
// maps with its caption, and a picture of it taken from the server is saved
// in the build folder.

#include "ErrorBox.h"
#include "StartUp.h"
#include "Zivive.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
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
