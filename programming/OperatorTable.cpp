#include "OperatorTable.h"

#include "CodePage.h"
#include "EmbeddedOperators.h"
#include "Printable.h"
#include "Utf8.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace zivive {

namespace {

// The order matters: the header must match it, and fields are checked, named in errors and stored
// in the row by the same index.
constexpr std::array<std::string_view, 4> kColumns = {"Caption", "APNServer", "APNUserName",
                                                      "APNPassword"};

std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        // Empty fields are kept, so a line with n tabs gives n + 1 fields: "A\t\tB" gives "A", ""
        // and "B". The fields are views into the line and live only as long as its text.
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(tab + 1);
    }
}

bool IsBlank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

// "character U+00E9 'é'" for a character worth showing, "control character
// U+0007" (or another DescribeCharacter) else.
std::string Describe(char32_t c) {
    return IsHidden(c) ? DescribeCharacter(c) : "character " + DescribeCharacter(c);
}

// The first character of valid UTF-8 `text` that has no byte.
char32_t FirstWithoutByte(std::string_view text) {
    while (!text.empty()) {
        // TakeChar also removes the character from the front of `text`, which moves the loop on.
        // Its result is used unchecked, so the text must have passed utf8::IsValid.
        const char32_t c = *utf8::TakeChar(text);
        if (!HasCodePageByte(c)) {
            return c;
        }
    }
    // Reached only when every character has a byte; the parser asks only after a conversion has
    // failed.
    return 0;
}

std::string FieldCountReason(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " field" : " fields") + ", expected 4";
}

std::string HeaderReason() {
    std::string reason = "the first line that is not a comment must be the header ";
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        reason += (i == 0 ? "" : ", ");
        reason += kColumns[i];
    }
    return reason + ", separated by tabs";
}

const std::variant<OperatorTable, TableError>& ParsedBuiltIn() {
    // Parsed on the first call and shared from then on, so references into it stay valid.
    static const std::variant<OperatorTable, TableError> parsed =
        ParseOperatorTable(EmbeddedOperatorTable(), std::string(OperatorFileName) + " (built in)");
    return parsed;
}

LoadedOperators BuiltInWith(std::optional<std::string> error) {
    // An error in the user's file takes precedence; a broken built-in table is reported only when
    // there is no other error.
    if (!error) {
        if (const auto* broken = std::get_if<TableError>(&ParsedBuiltIn())) {
            error = broken->Message();
        }
    }
    return {BuiltInOperators(), std::move(error)};
}

} // namespace

std::string TableError::Message() const {
    if (Line == 0) {
        return File + ": " + Reason;
    }
    return File + " line " + std::to_string(Line) + ": " + Reason;
}

std::variant<OperatorTable, TableError> ParseOperatorTable(std::string_view text,
                                                           std::string_view fileName) {
    const auto fail = [&](std::size_t line, std::string reason) {
        return TableError{std::string(fileName), static_cast<int>(line), std::move(reason)};
    };
    // Read as UTF-8 it would be "not valid UTF-8" at line 1, which tells
    // nothing of what to do.
    if (utf8::IsUtf16(text)) {
        return fail(0, utf8::Utf16FileReason());
    }
    text = utf8::WithoutByteOrderMark(text);

    OperatorTable rows;
    bool headerSeen = false;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }

        if (!utf8::IsValid(line)) {
            return fail(number, "not valid UTF-8");
        }
        if (IsBlank(line) || line.front() == '#') {
            continue;
        }
        const std::vector<std::string_view> fields = SplitTabs(line);
        if (!headerSeen) {
            if (fields.size() != kColumns.size() ||
                !std::equal(fields.begin(), fields.end(), kColumns.begin())) {
                return fail(number, HeaderReason());
            }
            headerSeen = true;
            continue;
        }
        if (fields.size() != kColumns.size()) {
            return fail(number, FieldCountReason(fields.size()));
        }
        if (fields[0].empty()) {
            return fail(number, "empty caption");
        }
        std::array<std::string, 4> bytes;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            std::optional<std::string> converted = Utf8ToCodePage(fields[i]);
            if (!converted) {
                // No part of a password is shown, not even a visible character.
                const char32_t bad = FirstWithoutByte(fields[i]);
                const bool hidden = i == kColumns.size() - 1 && !IsHidden(bad);
                return fail(number, std::string(kColumns[i]) + " holds " +
                                        (hidden ? std::string("a character") : Describe(bad)) +
                                        ", which has no byte in the Windows-1252 code page");
            }
            bytes[i] = std::move(*converted);
        }
        rows.push_back(
            {std::move(bytes[0]), std::move(bytes[1]), std::move(bytes[2]), std::move(bytes[3])});
    }
    if (rows.empty()) {
        return fail(0, headerSeen ? "no rows" : "no header and no rows");
    }
    return rows;
}

const OperatorTable& BuiltInOperators() {
    // The delivered table is checked by the tests; should a broken one ever
    // be built in, the chooser is empty and LoadOperators reports why.
    static const OperatorTable empty;
    const auto* rows = std::get_if<OperatorTable>(&ParsedBuiltIn());
    return rows != nullptr ? *rows : empty;
}

LoadedOperators LoadOperatorsFrom(const UserTableFile& file) {
    using Found = UserTableFile::Found;
    const auto refuse = [&](const std::string& reason) {
        return BuiltInWith(TableError{file.Name, 0, reason}.Message());
    };
    switch (file.What) {
    case Found::Nothing:
        // A missing file is normal and gives no error, unlike an empty one, which the parser
        // refuses for having no header and no rows.
        return BuiltInWith(std::nullopt);
    case Found::Folder:
        return refuse("is a folder, not a file");
    case Found::NotRegular:
        return refuse("is not a regular file");
    case Found::TooLarge:
        return refuse("is larger than 1 MiB, too large for an operator table");
    case Found::Unopenable:
        return refuse("cannot be opened for reading");
    case Found::Unreadable:
        return refuse(file.Detail.empty() ? "cannot be read"
                                          : "cannot be read (" + file.Detail + ")");
    case Found::Text:
        break;
    }
    auto parsed = ParseOperatorTable(file.Text, file.Name);
    if (auto* error = std::get_if<TableError>(&parsed)) {
        return BuiltInWith(error->Message());
    }
    return {std::get<OperatorTable>(std::move(parsed)), std::nullopt};
}

std::optional<std::array<std::string, 3>> PickOperator(const OperatorTable& table, int itemIndex) {
    // The negative test must precede the cast, which would turn -1 into a huge index. An index
    // outside the table, such as that of an empty selection, gives nothing.
    if (itemIndex < 0 || static_cast<std::size_t>(itemIndex) >= table.size()) {
        return std::nullopt;
    }
    const OperatorPreset& row = table[static_cast<std::size_t>(itemIndex)];
    // These are copies without the caption, so they do not depend on the table's lifetime.
    return std::array<std::string, 3>{row.APNServer, row.APNUserName, row.APNPassword};
}

} // namespace zivive
