#include "StartUp.h"

#include "OperatorTable.h"
#include "PortsFile.h"
#include "UserTable.h"
#include "Zivive.h"

#include <QApplication>

std::unique_ptr<TForm1> StartUp() {
    // The first line edit lays out its empty text in the application's font
    // before it takes the window's: with the two the same, one font is loaded, not two.
    QApplication::setFont(TForm1::WindowFont());

    // The user's files found and read without std::filesystem, which nothing
    // else at start-up needs.
    const std::string folder = zivive::posix::ConfigFolder();
    zivive::LoadedOperators operators =
        zivive::LoadOperatorsFrom(zivive::posix::ReadUserTable(folder));
    zivive::PortMap ports = zivive::LoadPortMap(zivive::posix::PortsConfIn(folder));
    const QString portErrors = QString::fromStdString(ports.ErrorText());

    auto Form1 = std::make_unique<TForm1>(std::move(operators.Rows), std::move(ports));
    // Where the captions did not fit, the window narrowed its font: the
    // application takes the same one.
    if (Form1->font() != QApplication::font()) {
        QApplication::setFont(Form1->font());
    }
    Form1->ShowCentred();
    if (operators.Error) {
        Form1->ShowError(*operators.Error);
    }
    if (!portErrors.isEmpty()) {
        Form1->ReportError(portErrors);
    }
    return Form1;
}
