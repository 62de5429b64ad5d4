#pragma once

// The commands of zivive-cli. Each returns the program's exit status.

#include "CommandLine.h"

#include <QStringList>

namespace zivive::cli {

// Parses `args` (without the program's name) and runs the command.
int Main(const QStringList& args);

int Program(const ProgramRequest& request);
int Operators();
int Presets(const PresetsRequest& request);

} // namespace zivive::cli
