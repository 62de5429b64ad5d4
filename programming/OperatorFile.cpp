// Reading the user's operators.tsv through std::filesystem. Kept apart from
// the parser so that a shell that reads files with its own system's calls
// (the Windows one) does not link the standard library's file streams.

#include "OperatorTable.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace zivive {

namespace {

UserTableFile Examine(const std::filesystem::path& file) {
    using Found = UserTableFile::Found;
    UserTableFile found{Found::Nothing, file.string(), {}, {}};
    const auto unreadable = [&](const std::error_code& ec) {
        found.What = Found::Unreadable;
        found.Detail = ec.message();
        return found;
    };
    std::error_code ec;
    // symlink_status, so that a link pointing nowhere is reported, not ignored.
    const std::filesystem::file_status link = std::filesystem::symlink_status(file, ec);
    if (link.type() == std::filesystem::file_type::not_found) {
        return found;
    }
    if (ec) {
        return unreadable(ec);
    }
    const std::filesystem::file_status target = std::filesystem::status(file, ec);
    if (ec) {
        return unreadable(ec);
    }
    if (target.type() == std::filesystem::file_type::directory) {
        found.What = Found::Folder;
        return found;
    }
    if (target.type() != std::filesystem::file_type::regular) {
        found.What = Found::NotRegular;
        return found;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) {
        return unreadable(ec);
    }
    if (size > MaxOperatorFileSize) {
        found.What = Found::TooLarge;
        return found;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        found.What = Found::Unopenable;
        return found;
    }
    found.Text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    found.What = in.bad() ? Found::Unreadable : Found::Text;
    return found;
}

} // namespace

LoadedOperators LoadOperators(const std::filesystem::path& configDir) {
    if (configDir.empty()) {
        return LoadOperatorsFrom({});
    }
    std::error_code ec;
    std::filesystem::path file = std::filesystem::absolute(configDir / OperatorFileName, ec);
    if (ec) {
        file = configDir / OperatorFileName;
    }
    return LoadOperatorsFrom(Examine(file));
}

} // namespace zivive
