#include "StartUp.h"

#include "Config.h"
#include "OperatorTable.h"
#include "PortMap.h"
#include "Zivive.h"

#include <QFont>

std::unique_ptr<TForm1> StartUp() {
    // The window's font is a Windows one. These come near it: the first one has
    // its line height and, mostly, its widths, so that the labels' texts fit.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("DejaVu Sans Condensed"),
                                QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("Arial")});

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
