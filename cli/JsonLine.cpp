#include "JsonLine.h"

#include "Printable.h"
#include "Utf8.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace zivive::cli {

namespace {

// Writes one UTF-16 unit as four hex digits; the mask keeps it to four, so the text fits the
// buffer.
void AppendUnit(std::string& out, unsigned unit) {
    char text[16];
    std::snprintf(text, sizeof text, "\\u%04x", unit & 0xFFFFU);
    out += text;
}

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    while (!text.empty()) {
        const std::optional<char32_t> taken = utf8::TakeChar(text);
        // Dropping one byte keeps the loop moving, and each byte dropped this way yields one
        // U+FFFD.
        if (!taken) {
            text.remove_prefix(1);
        }
        const char32_t c = taken.value_or(U'\uFFFD');
        if (c == U'"' || c == U'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\t') {
            out += "\\t";
        } else if (IsHidden(c)) {
            // Hidden characters (see Printable.h) travel escaped: the line
            // shown on a terminal stays in order, the parser gets them back.
            if (c > 0xFFFF) {
                AppendUnit(out, 0xD800 + ((c - 0x10000) >> 10U));
                AppendUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FFU));
            } else {
                AppendUnit(out, c);
            }
        } else {
            utf8::Append(out, c);
        }
    }
    out += '"';
}

void AppendJsonValue(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::string:
        AppendJsonString(out, value.get_ref<const std::string&>());
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        break;
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        if (!std::isfinite(number)) {
            out += "null"; // JSON has no such number
        } else if (std::trunc(number) == number && std::abs(number) < 1e15) {
            out += std::to_string(static_cast<long long>(number));
        } else {
            // The shortest form that reads back as the same number: 41.2,
            // not 41.200000000000003.
            char text[32];
            for (int digits = 15; digits <= 17; ++digits) {
                std::snprintf(text, sizeof text, "%.*g", digits, number);
                if (std::strtod(text, nullptr) == number) {
                    break;
                }
            }
            out += text;
        }
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& item : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            AppendJsonValue(out, item);
        }
        out += ']';
        break;
    }
    case Json::value_t::object:
        out += JsonObject(value);
        break;
    default:
        out += "null";
        break;
    }
}

} // namespace

std::string JsonObject(const Json& members) {
    std::string line = "{";
    for (const auto& [name, value] : members.items()) {
        // More than the opening brace means a member is already written, so a comma is due.
        if (line.size() > 1) {
            line += ',';
        }
        AppendJsonString(line, name);
        line += ':';
        AppendJsonValue(line, value);
    }
    return line + '}';
}

std::string JsonLine(const Json& members) {
    return JsonObject(members) + '\n';
}

} // namespace zivive::cli
