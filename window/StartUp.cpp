#include "StartUp.h"

#include "Config.h"
#include "OperatorTable.h"
#include "PortMap.h"
#include "Zivive.h"

#include <QApplication>

std::unique_ptr<TForm1> StartUp() {
    // The first line edit lays out its empty text in the application's font
    // before it takes the window's: with the two the same, one font is loaded, not two.
    QApplication::setFont(TForm1::WindowFont());

    zivive::LoadedOperators operators = zivive::LoadOperators(zivive::ConfigDir());
    zivive::PortMap ports = zivive::PortMap::Load(zivive::PortsConfPath());
    const QStringList portErrors = ports.Errors();

    auto Form1 = std::make_unique<TForm1>(std::move(operators.Rows), std::move(ports));
    Form1->ShowCentred();
    if (operators.Error) {
        Form1->ShowError(*operators.Error);
    }
    if (!portErrors.isEmpty()) {
        Form1->ReportError(portErrors.join(u'\n'));
    }
    return Form1;
}
