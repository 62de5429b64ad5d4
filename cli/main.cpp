// zivive-cli: programs Zivive devices from a console or a script, lists the
// operator table and makes operator tables from the provider database.

#include "Cli.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zivive-cli"));
    return zivive::cli::Main(QCoreApplication::arguments().mid(1));
}
