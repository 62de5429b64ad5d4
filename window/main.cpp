// Zivive Programmer: stores the APN server, user name and password in a Zivive
// over a serial line.

#include "StartUp.h"
#include "Zivive.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Names the application; the error box takes its caption from it.
    QApplication::setApplicationName(QStringLiteral("Riduzo"));
    const std::unique_ptr<TForm1> Form1 = StartUp();
    return QApplication::exec();
}
