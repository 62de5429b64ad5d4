#include "TableWriter.h"

#include "CodePage.h"
#include "Printable.h"
#include "Utf8.h"

#include <array>
#include <set>
#include <utility>

namespace zivive {

namespace {

// The first character of `text` without a byte in the code page (a byte that
// is not UTF-8 counts as U+FFFD), or nothing.
std::optional<char32_t> FirstWithoutByte(std::string_view text) {
    while (!text.empty()) {
        const auto c = utf8::TakeChar(text);
        if (!c) {
            return U'\uFFFD';
        }
        if (!HasCodePageByte(*c)) {
            return c;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> TableRowRefusal(const TableRow& row) {
    if (row.Caption.find_first_not_of(" ") == std::string::npos) {
        return "it has no name";
    }
    if (row.Caption.front() == '#') {
        return "its name starts with '#', which marks a comment in the table";
    }
    const std::array<std::pair<const char*, const std::string*>, 4> fields = {{
        {"name", &row.Caption},
        {"APN", &row.APNServer},
        {"user name", &row.APNUserName},
        {"password", &row.APNPassword},
    }};
    for (const auto& [what, value] : fields) {
        const std::optional<char32_t> bad = FirstWithoutByte(*value);
        if (!bad) {
            continue;
        }
        // Even a password that anyone can look up is not shown in part.
        const std::string character =
            value == &row.APNPassword ? "a character" : DescribeCharacter(*bad);
        return std::string("its ") + what + " holds " + character + ", which the line cannot carry";
    }
    return std::nullopt;
}

WrittenTable WriteOperatorTable(std::string_view comment, const std::vector<TableRow>& rows) {
    WrittenTable table;
    table.Text = "# " + Printable(comment) +
                 "\n"
                 "Caption\tAPNServer\tAPNUserName\tAPNPassword\n"
                 "Custom\t\t\t\n";
    // Every caption once: the chooser shows nothing else to tell rows apart.
    std::set<std::string> captions{"Custom"};
    for (const TableRow& row : rows) {
        if (const auto why = TableRowRefusal(row)) {
            table.Warnings.push_back("left out \"" + Printable(row.Caption) + "\": " + *why);
            continue;
        }
        std::string caption = row.Caption;
        for (int n = 2; captions.contains(caption); ++n) {
            caption = row.Caption + " (" + std::to_string(n) + ")";
        }
        captions.insert(caption);
        table.Text +=
            caption + '\t' + row.APNServer + '\t' + row.APNUserName + '\t' + row.APNPassword + '\n';
    }
    return table;
}

} // namespace zivive
