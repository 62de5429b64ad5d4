/*
 * Marks the process non-dumpable on Linux; elsewhere the call does nothing.
 */
#include "Secrets.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace zivive::cli {

void KeepOutOfCoreDumps() {
#ifdef __linux__
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

} // namespace zivive::cli
