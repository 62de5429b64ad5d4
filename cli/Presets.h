#pragma once

// An operator table made from the mobile broadband provider database, the
// XML file of the Debian package mobile-broadband-provider-info.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zivive::cli {

struct PresetTable {
    // The table as an operators.tsv: a comment, the header, "Custom", then
    // one row per provider and internet APN.
    std::string Text;
    // One line for each APN left out because a value cannot go over the line.
    std::vector<std::string> Warnings;
};

// Reads the database `xml` (the file's bytes, named `databaseName` in
// messages) and makes the table for `country`, a lower-case two-letter code.
// An error (UTF-8) when the database is not well-formed (with its line and
// column), lacks the country, or has no internet APN for it that the line can
// carry.
std::variant<PresetTable, std::string>
MakePresetTable(std::string_view xml, const std::string& databaseName, const std::string& country);

} // namespace zivive::cli
