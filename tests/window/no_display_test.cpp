// zivive-programmer started where no display server answers says so in one
// line and exits with status 1; a platform fault of another kind still ends
// with Qt's own words.

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray NoDisplay = "zivive-programmer: no display: set DISPLAY or WAYLAND_DISPLAY, "
                             "or use zivive-cli for the command line\n";

// A display number no X server of this machine listens on.
constexpr const char* FreeDisplay = ":999";

} // namespace

class NoDisplayTest : public QObject {
    Q_OBJECT

  private slots:
    void startWithout_data();
    void startWithout();
};

void NoDisplayTest::startWithout_data() {
    // "NAME=value" sets a variable, "-NAME" removes it.
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("saysNoDisplay");
    const QStringList none{"-DISPLAY", "-WAYLAND_DISPLAY", "-QT_QPA_PLATFORM"};
    QTest::newRow("no display named") << none << true;
    QTest::newRow("DISPLAY names no server")
        << QStringList{"DISPLAY=" + QString::fromLatin1(FreeDisplay), "-WAYLAND_DISPLAY",
                       "-QT_QPA_PLATFORM"}
        << true;
    QTest::newRow("a Wayland session whose compositor is gone")
        << QStringList{"-DISPLAY", "WAYLAND_DISPLAY=zivive-no-compositor",
                       "XDG_SESSION_TYPE=wayland", "-QT_QPA_PLATFORM"}
        << true;
    QTest::newRow("the platform asked for does not exist")
        << QStringList{"-DISPLAY", "-WAYLAND_DISPLAY", "QT_QPA_PLATFORM=zivive-none"} << false;
}

void NoDisplayTest::startWithout() {
    QFETCH(QStringList, environment);
    QFETCH(bool, saysNoDisplay);
    QVERIFY2(!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(&FreeDisplay[1])),
             "an X server listens on the display meant to be free");

    QTemporaryDir config;
    QVERIFY(config.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    for (const QString& change : environment) {
        if (change.startsWith(u'-')) {
            env.remove(change.mid(1));
        } else {
            env.insert(change.section(u'=', 0, 0), change.section(u'=', 1));
        }
    }
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ZIVIVE_PROGRAMMER), {});
    QVERIFY(program.waitForStarted());
    QVERIFY(program.waitForFinished(60000));
    const QByteArray said = program.readAllStandardError();

    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    if (saysNoDisplay) {
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QCOMPARE(said, NoDisplay);
    } else {
        // Qt names the platform it could not find and aborts, as it always did.
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QVERIFY2(said.contains("zivive-none"), said.constData());
        QVERIFY2(!said.contains("zivive-programmer: no display"), said.constData());
    }
}

QTEST_GUILESS_MAIN(NoDisplayTest)
#include "no_display_test.moc"
