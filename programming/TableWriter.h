#pragma once

// Writes an operator table (see OperatorTable.h) from rows gathered
// elsewhere, such as a provider database: the file ParseOperatorTable reads
// back row for row. A row whose values the table or the line cannot carry is
// left out, with the reason.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zivive {

// One row as the file holds it: UTF-8 text.
struct TableRow {
    std::string Caption;
    std::string APNServer;
    std::string APNUserName;
    std::string APNPassword;
};

// Why `row` cannot go into the table, or nothing when it can: a caption that
// is empty (or blanks only) or starts with '#', or a value with a character
// the device's code page has no byte for (a tab, a line break, a control
// character among them). A password's character is not named.
std::optional<std::string> TableRowRefusal(const TableRow& row);

struct WrittenTable {
    // "# COMMENT", the header, "Custom", then every row that can go in, each
    // caption once ("Name (2)" for the second of a name).
    std::string Text;
    // "left out \"CAPTION\": WHY" for each row left out.
    std::vector<std::string> Warnings;
};

// The table of `rows` under a one-line `comment` (made printable, on one line).
WrittenTable WriteOperatorTable(std::string_view comment, const std::vector<TableRow>& rows);

} // namespace zivive
