#pragma once

// Small files the kernel writes (/sys attributes, /proc tables), read whole
// with open and read. No file stream: a stream sets up the C++ library's
// locales (about a quarter of a MiB) for a file of a few bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivive::posix {

// The first `limit` bytes of the file at `path` (all of it when it is
// smaller); nullopt when it cannot be opened or a read fails. Reads until
// the end, since the kernel may hand out such a file a piece at a time.
std::optional<std::string> ReadSystemFile(const std::string& path, std::size_t limit = 64 * 1024);

// The words of `text` that spaces, tabs and line ends keep apart ("ttyS0
// tty0\n": "ttyS0", "tty0"), viewing into `text`.
std::vector<std::string_view> Words(std::string_view text);

} // namespace zivive::posix
