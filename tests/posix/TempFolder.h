#pragma once

// A folder of the test's own under the system's temporary folder, removed
// with everything in it, also when a test took its own write permission
// away. Path() is empty when it could not be made.

#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

class TempFolder {
  public:
    // `prefix` names it ("zivive-ports": /tmp/zivive-ports-XXXXXX).
    explicit TempFolder(const std::string& prefix) {
        std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        Path_ = ::mkdtemp(name.data()) != nullptr ? name : std::string();
    }
    ~TempFolder() {
        if (Path_.empty()) {
            return;
        }
        std::error_code error;
        std::filesystem::permissions(Path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
        std::filesystem::remove_all(Path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return Path_; }

  private:
    std::string Path_;
};
