#pragma once

// The commands of zivive-cli. Each returns the program's exit status.

#include "CommandLine.h"
#include "OperatorTable.h"

#include <QStringList>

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

} // namespace zivive::cli
