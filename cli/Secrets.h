#pragma once

// The APN password in zivive-cli's memory: kept out of core dumps while the
// program holds it (host::KeepOutOfCoreDumps), and overwritten before the
// memory that held it is let go.

#include "Wipe.h"

namespace zivive::cli {

// Overwrite all the memory a string owns, then empty it.
using zivive::Wipe;

} // namespace zivive::cli
