#pragma once

// The operator preset table: rows of caption and the three setting values.
// The table is data: a tab-separated UTF-8 file built into the program, which
// the user's own operators.tsv replaces when it exists.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zivive {

// All four fields are bytes in the device's code page (see CodePage.h).
struct OperatorPreset {
    std::string Caption;
    std::string APNServer;
    std::string APNUserName;
    std::string APNPassword;

    bool operator==(const OperatorPreset&) const = default;
};

using OperatorTable = std::vector<OperatorPreset>;

// Why a table file was refused, and where.
struct TableError {
    std::string File; // as given to the parser: a path or a bare file name
    int Line = 0;     // 1-based; 0 when the fault belongs to the whole file
    std::string Reason;

    // "operators.tsv line 4: 3 fields, expected 4", or "FILE: REASON" when Line is 0.
    std::string Message() const;
};

// Parses a whole table file. Either every row, or one error: never a part.
std::variant<OperatorTable, TableError> ParseOperatorTable(std::string_view text,
                                                           std::string_view fileName);

// The table built into the program.
const OperatorTable& BuiltInOperators();

struct LoadedOperators {
    OperatorTable Rows;
    // Set when the user's file exists but was refused; Rows is then the built-in table.
    std::optional<std::string> Error;
};

// The name of the user's table in their configuration folder.
inline constexpr std::string_view OperatorFileName = "operators.tsv";
// An operator table is a few lines of text; a larger file is not one.
inline constexpr std::uintmax_t MaxOperatorFileSize = 1024 * 1024;

// What a shell found where the user's table belongs. The shell does the
// reading with its system's calls; the rules for what follows are here.
struct UserTableFile {
    enum class Found {
        Nothing,    // no such file: the built-in table, without a word
        Text,       // read whole into Text
        Folder,     // a folder of that name
        NotRegular, // a device, a pipe or another kind of file
        TooLarge,   // over MaxOperatorFileSize
        Unopenable, // it exists but could not be opened
        Unreadable, // its kind, size or bytes could not be read; Detail says why
    };
    Found What = Found::Nothing;
    std::string Name;   // the file's path as messages show it (UTF-8)
    std::string Text;   // the file's bytes, when What is Text
    std::string Detail; // the system's words, when What is Unreadable (may be empty)
};

// The table `file` gives: its rows when it holds a good table, else the
// built-in table, with the reason when the user's file was refused.
LoadedOperators LoadOperatorsFrom(const UserTableFile& file);

// The user's operators.tsv in `configDir` when it exists and is good, else the
// built-in table. Reads through std::filesystem (OperatorFile.cpp).
LoadedOperators LoadOperators(const std::filesystem::path& configDir);

// The values a pick of entry `itemIndex` puts in the boxes, in the order server,
// user name, password; nothing when the index matches no row.
std::optional<std::array<std::string, 3>> PickOperator(const OperatorTable& table, int itemIndex);

} // namespace zivive
