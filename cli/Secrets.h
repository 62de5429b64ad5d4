#pragma once

// The APN password in zivive-cli's memory: kept out of core dumps while the
// program holds it, and overwritten before the memory that held it is let go.

#include "Wipe.h"

#include <QByteArray>
#include <QString>

namespace zivive::cli {

// From now on the process writes no core dump and other processes of the
// same user cannot read its memory.
void KeepOutOfCoreDumps();

// Overwrite all the memory `text` owns, its spare capacity too (which holds
// what a shorter value left behind), then empty it. Strings are the core's.
using zivive::Wipe;
void Wipe(QByteArray& text) noexcept;

} // namespace zivive::cli
