// The operator table writer: what it writes, the parser reads back unchanged;
// what it cannot write is left out with the reason.

#include "CodePage.h"
#include "OperatorTable.h"
#include "TableWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

using zivive::TableRow;

// Gives the preset the parser should return for a row: the rows here are UTF-8, the parsed presets
// are in the code page. Each field must have a code page form, as the conversion's result is
// dereferenced unchecked.
zivive::OperatorPreset InCodePage(const TableRow& row) {
    return {*zivive::Utf8ToCodePage(row.Caption), *zivive::Utf8ToCodePage(row.APNServer),
            *zivive::Utf8ToCodePage(row.APNUserName), *zivive::Utf8ToCodePage(row.APNPassword)};
}

TEST(TableWriter, WhatItWritesIsReadBackUnchanged) {
    // The order matters: the renamed rows are picked out by index further down.
    const std::vector<TableRow> rows{
        {"Plain", "internet", "", ""},
        {" Spaces around ", " apn ", " user ", " pass word "},
        {"Quotes \"and\" \\back\\slashes", "a\"p\\n", "'", "\"\\"},
        {"Hash # inside", "#apn", "#", "#"},
        {"Caf\xc3\xa9 \xe2\x82\xac \xc2\xad", "\xc3\xa9", "\xc3\xbf", "\xc2\xa0"},
        {"Caption", "APNServer", "APNUserName", "APNPassword"}, // the header's words
        {"Custom", "custom.apn", "", ""},                       // the empty row's name
        {"Plain", "second.plain", "", ""},                      // a name again
    };
    const zivive::WrittenTable written = zivive::WriteOperatorTable("Presets for gb", rows);
    EXPECT_TRUE(written.Warnings.empty());
    EXPECT_TRUE(written.Text.starts_with("# Presets for gb\nCaption\tAPNServer"));

    const auto parsed = zivive::ParseOperatorTable(written.Text, "operators.tsv");
    // The message is built only when the assertion fails, so std::get does not throw on a table
    // that parsed.
    ASSERT_TRUE(std::holds_alternative<zivive::OperatorTable>(parsed))
        << std::get<zivive::TableError>(parsed).Message();
    const auto& table = std::get<zivive::OperatorTable>(parsed);
    // The table comes back with an empty Custom row in front, so rows[i] is found at expected[i +
    // 1].
    std::vector<TableRow> expected{{"Custom", "", "", ""}};
    expected.insert(expected.end(), rows.begin(), rows.end());
    // rows[6] shares its name with that front row, and rows[7] with rows[0]; the later one of each
    // pair comes back numbered.
    expected[7].Caption = "Custom (2)";
    expected[8].Caption = "Plain (2)";
    // Stops the test on a different count, since the loop indexes both lists by the table's size.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i], InCodePage(expected[i])) << "row " << i;
    }
}

TEST(TableWriter, LeavesOutWhatTheTableOrTheLineCannotCarry) {
    // Each row but the last has one defect, so the warnings match the rows one to one and in
    // order.
    const std::vector<TableRow> rows{
        {"", "apn", "", ""},
        {"   ", "apn", "", ""},
        {"#Comment", "apn", "", ""},
        {"Tab", "a\tb", "", ""},
        {"Break", "apn", "a\nb", ""},
        {"Greek", "\xce\xa9", "", ""},
        {"Secret", "apn", "", "s\xce\xa9"},
        {"Dir\xe2\x80\xae", "apn", "", ""},
        {"Good", "apn", "", ""},
    };
    // The title becomes a comment line. Its line break and escape byte must turn into '?', or the
    // text after the break would stand on a line of its own, outside the comment.
    const zivive::WrittenTable written = zivive::WriteOperatorTable("a\nb\x1b", rows);
    // For a password the warning says only "a character", where the APN's names U+03A9, so no part
    // of the secret is shown.
    EXPECT_EQ(written.Warnings,
              (std::vector<std::string>{
                  "left out \"\": it has no name",
                  "left out \"   \": it has no name",
                  "left out \"#Comment\": its name starts with '#', which marks a comment in "
                  "the table",
                  "left out \"Tab\": its APN holds a tab, which the line cannot carry",
                  "left out \"Break\": its user name holds a line break, which the line cannot "
                  "carry",
                  "left out \"Greek\": its APN holds U+03A9 '\xce\xa9', which the line cannot "
                  "carry",
                  "left out \"Secret\": its password holds a character, which the line cannot "
                  "carry",
                  "left out \"Dir?\": its name holds invisible character U+202E, which the line "
                  "cannot carry",
              }));
    // Empty fields keep their tabs, so each row still has four columns.
    EXPECT_EQ(written.Text, "# a?b?\nCaption\tAPNServer\tAPNUserName\tAPNPassword\nCustom\t\t\t\n"
                            "Good\tapn\t\t\n");
}

} // namespace
