#pragma once

// The commands of zivive-cli. Each returns the program's exit status.

#include "CommandLine.h"
#include "OperatorTable.h"

#include <string>
#include <string_view>
#include <vector>

namespace zivive::cli {

class Console;

// Parses `args` (without the program's name, UTF-8) and runs the command.
int Main(const std::vector<std::string>& args);

int Program(const ProgramRequest& request);
// Prints "MESSAGE (see zivive-cli help)" and returns ExitUsage.
int UsageFailure(Console& console, const std::string& message);
// The user's operators.tsv, or the built-in table.
LoadedOperators LoadTable();
int Operators(const OperatorsRequest& request);
int Ports(const PortsRequest& request);
int Presets(const PresetsRequest& request);

// Whether QT_LOGGING_RULES-style `rules` turn on the line's trace (the
// category "zivive.serial" at debug level); the last rule that matches wins.
bool TraceRuled(std::string_view rules);

} // namespace zivive::cli
