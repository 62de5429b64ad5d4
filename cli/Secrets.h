#pragma once

// The APN password in zivive-cli's memory: kept out of core dumps while the
// program holds it, and overwritten before the memory that held it is let go.

#include "QtText.h"

#include <QByteArray>
#include <QString>

namespace zivive::cli {

// From now on the process writes no core dump and other processes of the
// same user cannot read its memory.
void KeepOutOfCoreDumps();

// Overwrite all the memory a string or a QByteArray owns, then empty it.
using zivive::Wipe;

} // namespace zivive::cli
