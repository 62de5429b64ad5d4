// JSON lines as a strict parser reads them: every line parses (nlohmann-json
// refuses ill-formed UTF-8 and raw control characters), gives back the text
// it was made from, and carries no control character as it is: not C0, not
// DEL, not a C1 control in its UTF-8 form.

#include "JsonLine.h"

#include "Utf8.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using zivive::cli::JsonLine;

namespace {

std::string Character(char32_t c) {
    std::string text;
    zivive::utf8::Append(text, c);
    return text;
}

// Where the first control character stands in `line` as it is, its final line
// break left out; npos when there is none.
std::size_t RawControl(const std::string& line) {
    const std::size_t end = !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
    for (std::size_t i = 0; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        const auto next = i + 1 < end ? static_cast<unsigned char>(line[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && next >= 0x80 && next <= 0x9F)) {
            return i;
        }
    }
    return std::string::npos;
}

struct Case {
    std::string Name;
    std::string Text;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    std::string controls;
    char name[64];
    for (char32_t c = 0; c < 0x20; ++c) {
        std::snprintf(name, sizeof name, "C0 control U+%04X", unsigned(c));
        cases.push_back({name, "a" + Character(c) + "b"});
        controls += Character(c);
    }
    cases.push_back({"DEL U+007F", "a" + Character(0x7F) + "b"});
    controls += Character(0x7F);
    for (char32_t c = 0x80; c < 0xA0; ++c) {
        std::snprintf(name, sizeof name, "C1 control U+%04X", unsigned(c));
        cases.push_back({name, "a" + Character(c) + "b"});
        controls += Character(c);
    }
    cases.push_back({"every control character at once", controls});
    cases.push_back({"quotes and backslashes", R"(say "hi" \ \\ \" \u0041 "\")"});
    cases.push_back({"text beyond ASCII, up to and past the C1 controls",
                     "~\u00A0\u00FF Grüße – Ελληνικά – 日本語 – €"});
    cases.push_back({"characters beyond the BMP", "x\U0001F600y\U00010348z\U0010FFFD"});
    // A change of writing direction would turn the line around on a terminal.
    cases.push_back({"hidden characters: direction, zero-width, byte order mark, tag",
                     "a\u202Eb\u2066c\u200Bd\uFEFFe\U000E0041f"});
    cases.push_back(
        {"all of it in one", controls + "\"\\ Grüße \U0001F600 \u0085\u009F" + controls});
    return cases;
}

} // namespace

// The text as a value and as a member's name, each given back as it was.
TEST(JsonLine, TextComesBackWhole) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const std::string line = JsonLine({{"value", c.Text}, {c.Text, "name"}});
        ASSERT_TRUE(!line.empty() && line.back() == '\n') << line;
        ASSERT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_EQ(RawControl(line), std::string::npos) << line;
        for (const char* hidden :
             {"\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xF3\xA0\x81\x81"}) {
            EXPECT_EQ(line.find(hidden), std::string::npos) << line;
        }
        nlohmann::json parsed;
        try {
            parsed = nlohmann::json::parse(line);
        } catch (const nlohmann::json::exception& e) {
            FAIL() << e.what() << "\n" << line;
        }
        ASSERT_TRUE(parsed.is_object());
        EXPECT_EQ(parsed.size(), 2U);
        EXPECT_EQ(parsed.at("value").get<std::string>(), c.Text);
        ASSERT_TRUE(parsed.contains(c.Text)) << "the member named by the text is missing";
        EXPECT_EQ(parsed.at(c.Text).get<std::string>(), "name");
    }
}

// The escapes scripts have always read: \n and \t short, every other hidden
// character as a lower-case \u escape (a surrogate pair beyond the BMP),
// members in the order given, nested objects too.
TEST(JsonLine, EscapesAndOrderAsWritten) {
    EXPECT_EQ(JsonLine({{"b", "x\ny\tz\r\x01\x7F\u0085\u202E\U000E0041"},
                        {"a", nlohmann::ordered_json{{"z", true}, {"y", nullptr}}},
                        {"n", 3},
                        {"d", 1.5}}),
              "{\"b\":\"x\\ny\\tz\\u000d\\u0001\\u007f\\u0085\\u202e\\udb40\\udc41\","
              "\"a\":{\"z\":true,\"y\":null},\"n\":3,\"d\":1.5}\n");
}

// Numbers read back by the strict parser as the very same double, in the
// shortest form that does so (at most 17 significant digits): a run's
// seconds come from the clock unrounded. A number JSON cannot write (not a
// number, an infinity) is null, as the parser's own writer has it.
TEST(JsonLine, NumbersReadBackTheSame) {
    struct Row {
        const char* Name;
        double Value;
        const char* Text; // as written; nullptr: whatever reads back the same
    };
    const Row rows[] = {
        {"a sum that needs 17 digits", 0.1 + 0.2, "0.30000000000000004"},
        {"seconds from the clock, 17 digits", 1.0 / 3.0 + 1.0, "1.3333333333333333"},
        {"two thirds, 16 digits", 2.0 / 3.0, "0.6666666666666666"},
        {"the time the comment names", 41.2, "41.2"},
        {"a whole number below 1e15", 999999999999999.0, "999999999999999"},
        {"1e15, no longer written as a whole number", 1e15, "1e+15"},
        {"2^53 + 2, 16 digits", 9007199254740994.0, "9007199254740994"},
        {"a whole number past the 64-bit integers", 1e19, "1e+19"},
        {"negative, 16 digits", -(0.1 + 0.7), "-0.7999999999999999"},
        {"the largest double", 1.7976931348623157e308, nullptr},
        {"the smallest subnormal", 5e-324, nullptr},
        {"a small one with 17 digits", 1e-7 + 1e-23, "1.0000000000000001e-07"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const std::string line = JsonLine({{"n", row.Value}});
        nlohmann::json parsed;
        try {
            parsed = nlohmann::json::parse(line);
        } catch (const nlohmann::json::exception& e) {
            FAIL() << e.what() << "\n" << line;
        }
        ASSERT_TRUE(parsed.at("n").is_number()) << line;
        EXPECT_EQ(parsed.at("n").get<double>(), row.Value) << line;
        const std::string text = line.substr(5, line.size() - 7); // {"n":TEXT}\n
        if (row.Text != nullptr) {
            EXPECT_EQ(text, row.Text);
        }
        std::string digits;
        for (const char c : text.substr(0, text.find('e'))) {
            if (std::isdigit(static_cast<unsigned char>(c)) && (c != '0' || !digits.empty())) {
                digits += c;
            }
        }
        EXPECT_LE(digits.size(), 17U) << text;
    }
    for (const double number : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        const std::string line = JsonLine({{"n", number}, {"after", 1}});
        EXPECT_EQ(line, "{\"n\":null,\"after\":1}\n");
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    }
}
