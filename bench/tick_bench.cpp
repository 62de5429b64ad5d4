// Drives whole runs through the real window, timer and serial port: presses
// Update, waits for the run to end, and again, RUNS times. The simulator on
// the other end of the line logs when each command arrives.
//
//   zivive-tick-bench RUNS      (ports.conf in $XDG_CONFIG_HOME maps Com1)

#include "StartUp.h"
#include "Zivive.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Riduzo"));
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    const std::unique_ptr<TForm1> form = StartUp();

    int started = 0, updated = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool idle = form->UpdateBtn->isEnabled() &&
                          form->StatusLab->text() != QLatin1String("Status: Programming");
        if (!idle) {
            return;
        }
        if (started > 0 && form->StatusLab->text() == QLatin1String("Status: Updated")) {
            ++updated;
        }
        if (started == runs) {
            QApplication::quit();
            return;
        }
        ++started;
        form->UpdateBtn->click();
    });
    poll.start(20);
    QApplication::exec();
    std::printf("%d runs, %d updated\n", started, updated);
    return updated == runs ? 0 : 1;
}
