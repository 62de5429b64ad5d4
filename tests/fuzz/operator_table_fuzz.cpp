// Feeds arbitrary bytes to the operator table parser. Whatever the input, the
// parser must return, and either give rows that all survive the trip through
// the code page and back, or give one error that points into the input.

#include "CodePage.h"
#include "OperatorTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

namespace {

void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

std::size_t LineCount(std::string_view text) {
    std::size_t lines = 1;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

void CheckRows(const zivive::OperatorTable& rows) {
    Require(!rows.empty(), "a table without rows was accepted");
    // Writing the rows out again as a table must give back the same rows.
    std::string again = "Caption\tAPNServer\tAPNUserName\tAPNPassword\n";
    for (const zivive::OperatorPreset& row : rows) {
        Require(!row.Caption.empty(), "a row without caption was accepted");
        for (const std::string* value :
             {&row.Caption, &row.APNServer, &row.APNUserName, &row.APNPassword}) {
            const std::string utf8 = zivive::CodePageToUtf8(*value);
            Require(zivive::Utf8ToCodePage(utf8) == *value, "a value does not convert back");
            again += utf8;
            again += value == &row.APNPassword ? '\n' : '\t';
        }
    }
    const auto reparsed = zivive::ParseOperatorTable(again, "again.tsv");
    const auto* same = std::get_if<zivive::OperatorTable>(&reparsed);
    Require(same != nullptr && *same == rows, "the rows written out do not parse the same");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = zivive::ParseOperatorTable(text, "operators.tsv");
    if (const auto* rows = std::get_if<zivive::OperatorTable>(&parsed)) {
        CheckRows(*rows);
        return 0;
    }
    const zivive::TableError& error = std::get<zivive::TableError>(parsed);
    Require(error.File == "operators.tsv", "the error names another file");
    Require(!error.Reason.empty(), "the error gives no reason");
    Require(error.Line >= 0 && static_cast<std::size_t>(error.Line) <= LineCount(text),
            "the error's line is not in the input");
    Require(error.Message().rfind("operators.tsv", 0) == 0,
            "the message does not start with the file");
    return 0;
}
