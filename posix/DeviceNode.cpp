/*
 * Asks lstat, which does not follow links, whether the name itself is one, then lets realpath
 * follow the whole chain to the final node.
 */
#include "DeviceNode.h"

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace zivive::posix {

std::string DeviceNode(const std::string& device) {
    struct stat link {};
    if (device.empty() || ::lstat(device.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
        return {};
    }
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(device.c_str(), nullptr),
                                                               &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

} // namespace zivive::posix
