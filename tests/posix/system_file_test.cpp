// Small system files read whole with open and read.

#include "SystemFile.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(SystemFile, ReadsTheWholeFileUpToTheLimit) {
    const TempFolder temp("zivive-file");
    ASSERT_FALSE(temp.Path().empty());
    const std::string& folder = temp.Path();
    // More than one read's worth, with a byte 0 and no newline at the end.
    std::string long_text;
    // The loop ends with the first line that brings the text to 10000 bytes or more, so it is
    // longer than the 5000 limit below yet well under 64 KB.
    for (int i = 0; long_text.size() < 10000; ++i) {
        long_text += "line " + std::to_string(i) + '\n';
    }
    // The length 5 is needed: built from the literal alone, the string would stop at the leading
    // zero byte and add nothing.
    long_text += std::string("\0tail", 5);
    const struct {
        const char* Case;
        std::string Text;
        std::size_t Limit;
        std::string Read;
    } rows[] = {
        {"a sysfs attribute", "ttyS0 tty0\n", 64 * 1024, "ttyS0 tty0\n"},
        {"empty", "", 64 * 1024, ""},
        {"longer than a read", long_text, 64 * 1024, long_text},
        {"cut at the limit", long_text, 5000, long_text.substr(0, 5000)},
        {"the limit exactly", "12345", 5, "12345"},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string file = folder + "/f" + std::to_string(n++);
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before it is read back.
        std::ofstream(file, std::ios::binary) << row.Text;
        // Comparing optionals keeps an empty file, an empty string, apart from a failed read,
        // nullopt.
        EXPECT_EQ(zivive::posix::ReadSystemFile(file, row.Limit), std::optional(row.Read))
            << row.Case;
    }
    EXPECT_EQ(zivive::posix::ReadSystemFile(folder + "/missing"), std::nullopt);
    // A folder can be opened for reading on Linux, and only the read then fails, so a successful
    // open must not be taken for success.
    EXPECT_EQ(zivive::posix::ReadSystemFile(folder), std::nullopt) << "a folder";
}

TEST(SystemFile, ReadsAProcFileWhole) {
    // /proc hands out its files a piece at a time, and fstat gives size 0.
    const std::optional<std::string> maps =
        zivive::posix::ReadSystemFile("/proc/self/maps", 1U << 20);
    ASSERT_TRUE(maps);
    EXPECT_GT(maps->size(), 4096U);
    EXPECT_EQ(maps->back(), '\n');
    // The stack is mapped near the top of the address space, so finding it, with a newline as the
    // last byte, shows that reading went on past the first pieces.
    EXPECT_NE(maps->find("[stack]"), std::string::npos);
    const std::optional<std::string> status = zivive::posix::ReadSystemFile("/proc/self/status");
    ASSERT_TRUE(status);
    // The newline in front keeps "PPid:" and "TracerPid:" from matching, and the one behind keeps
    // process 42 from matching 421.
    EXPECT_NE(status->find("\nPid:\t" + std::to_string(::getpid()) + "\n"), std::string::npos);
}

TEST(SystemFile, WordsAreWhatSpacesKeepApart) {
    using W = std::vector<std::string_view>;
    const struct {
        const char* Text;
        W Words;
    } rows[] = {
        {"ttyS0 tty0\n", W{"ttyS0", "tty0"}},
        {"tty0", W{"tty0"}},
        {"", W{}},
        {" \n\t", W{}},
        {"1: FLOCK  ADVISORY  WRITE 4242 00:19:6 0 EOF", // /proc/locks, two spaces apart
         W{"1:", "FLOCK", "ADVISORY", "WRITE", "4242", "00:19:6", "0", "EOF"}},
        {"\ta\r\nb  c\v", W{"a", "b", "c"}},
    };
    // A run of separators counts as one and gives no empty words, at either end or in the middle:
    // "\ta\r\nb  c\v" gives a, b and c.
    for (const auto& row : rows) {
        EXPECT_EQ(zivive::posix::Words(row.Text), row.Words) << '"' << row.Text << '"';
    }
}

} // namespace
