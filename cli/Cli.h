#pragma once

// The commands of zivive-cli. Each returns the program's exit status.

#include "CommandLine.h"
#include "OperatorTable.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QStringList>

#include <utility>

namespace zivive::cli {

class Console;

// Parses `args` (without the program's name) and runs the command.
int Main(const QStringList& args);

int Program(const ProgramRequest& request);
// Prints "MESSAGE (see zivive-cli help)" and returns ExitUsage.
int UsageFailure(Console& console, const QString& message);
// The user's operators.tsv, or the built-in table.
LoadedOperators LoadTable();
int Operators(const OperatorsRequest& request);
int Ports(const PortsRequest& request);
int Presets(const PresetsRequest& request);

// One JSON object on a line of its own, its members in the order given:
// strings, booleans, numbers or null. A control character in a string is
// written as an escape, so that it never reaches a terminal as it is.
QByteArray JsonLine(const QList<std::pair<QString, QJsonValue>>& members);

} // namespace zivive::cli
