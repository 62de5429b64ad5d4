#include "Secrets.h"

#include <cstring>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace zivive::cli {

void KeepOutOfCoreDumps() {
#ifdef __linux__
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void Wipe(QByteArray& text) noexcept {
    // A buffer shared with another QByteArray would be copied by data(): such
    // a copy is the caller's to wipe, this one is only let go.
    if (text.isDetached()) {
        WipeBytes(text.data(), static_cast<std::size_t>(text.capacity()));
    }
    text.clear();
}

} // namespace zivive::cli
