// zivive-cli: programs Zivive devices from a console or a script, lists the
// operator table and makes operator tables from the provider database.

#include "Cli.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char* argv[]) {
    // Output to a pipe whose reader has gone (| head -n 1) is dropped: a run
    // goes on to its end, and the exit status still tells how it ended.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zivive-cli"));
    return zivive::cli::Main(QCoreApplication::arguments().mid(1));
}
