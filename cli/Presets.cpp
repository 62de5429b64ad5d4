#include "Presets.h"

#include "CodePage.h"
#include "TableWriter.h"
#include "Utf8.h"
#include "XmlReader.h"

#include <algorithm>
#include <map>

namespace zivive::cli {

namespace {

// The few parts of the database a table row needs. Its shape:
//   <serviceproviders>
//     <country code="gb"> <name/>
//       <provider> <name/> (several, with xml:lang)
//         <gsm> <apn value="APN"> <usage type="internet"/> <name/>
//                                 <username/> <password/> </apn> </gsm>
struct Apn {
    std::string Value;
    std::string Name;
    std::string UserName;
    std::string Password;
    bool Internet = false;
};

struct Provider {
    std::string Name;
    std::vector<Apn> Apns;
};

struct Country {
    bool Found = false;
    std::string Name;
    std::vector<Provider> Providers;
};

// Blank for trimming: ASCII's blanks, U+0085 and Unicode's space, line and
// paragraph separators.
bool IsSpace(char32_t c) {
    return c == ' ' || (c >= 0x9 && c <= 0xD) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// `text` (valid UTF-8) without the blanks at either end.
std::string Trimmed(std::string_view text) {
    for (;;) {
        std::string_view rest = text;
        const auto c = utf8::TakeChar(rest);
        if (!c || !IsSpace(*c)) {
            break;
        }
        text = rest;
    }
    while (!text.empty()) {
        // The last character starts at the last byte that is not a
        // continuation byte.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::string_view last = text.substr(start);
        const auto c = utf8::TakeChar(last);
        if (!c || !IsSpace(*c)) {
            break;
        }
        text.remove_suffix(text.size() - start);
    }
    return std::string(text);
}

std::string Attribute(const XmlReader& xml, std::string_view name) {
    const std::string* value = xml.AttributeValue(name);
    return value != nullptr ? *value : std::string();
}

std::string Text(XmlReader& xml) {
    return Trimmed(xml.ElementText());
}

// A <name> element may come several times, in other languages with xml:lang.
// The one without a language wins, then English, then the first.
class NameChoice {
  public:
    void Offer(XmlReader& xml) {
        const std::string lang = Attribute(xml, "xml:lang");
        std::string text = Text(xml);
        const int rank = lang.empty() ? 0 : lang.starts_with("en") ? 1 : 2;
        if (rank < Rank_) {
            Chosen_ = std::move(text);
            Rank_ = rank;
        }
    }
    const std::string& Name() const { return Chosen_; }

  private:
    std::string Chosen_;
    int Rank_ = 3; // worse than any offer
};

Apn ReadApn(XmlReader& xml) {
    Apn apn;
    apn.Value = Trimmed(Attribute(xml, "value"));
    NameChoice name;
    while (xml.NextStartElement()) {
        const std::string_view element = xml.Name();
        if (element == "usage") {
            apn.Internet = apn.Internet || Attribute(xml, "type") == "internet";
            xml.SkipElement();
        } else if (element == "name") {
            name.Offer(xml);
        } else if (element == "username") {
            apn.UserName = Text(xml);
        } else if (element == "password") {
            apn.Password = Text(xml);
        } else {
            xml.SkipElement();
        }
    }
    apn.Name = name.Name();
    return apn;
}

Provider ReadProvider(XmlReader& xml) {
    Provider provider;
    NameChoice name;
    while (xml.NextStartElement()) {
        if (xml.Name() == "name") {
            name.Offer(xml);
        } else if (xml.Name() == "gsm") {
            while (xml.NextStartElement()) {
                if (xml.Name() == "apn") {
                    provider.Apns.push_back(ReadApn(xml));
                } else {
                    xml.SkipElement();
                }
            }
        } else {
            xml.SkipElement();
        }
    }
    provider.Name = name.Name();
    return provider;
}

void ReadCountry(XmlReader& xml, Country& country) {
    NameChoice name;
    while (xml.NextStartElement()) {
        if (xml.Name() == "name") {
            name.Offer(xml);
        } else if (xml.Name() == "provider") {
            country.Providers.push_back(ReadProvider(xml));
        } else {
            xml.SkipElement();
        }
    }
    if (country.Name.empty()) {
        country.Name = name.Name();
    }
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Every country of that code, read through to the end of the document, so
// that a fault anywhere in it is seen.
std::variant<Country, std::string>
ReadDatabase(std::string_view document, const std::string& databaseName, const std::string& code) {
    XmlReader xml(document);
    Country country;
    if (xml.NextStartElement()) {
        if (xml.Name() != "serviceproviders") {
            xml.Fail("the document is <" + std::string(xml.Name()) + ">, not <serviceproviders>");
        }
        while (!xml.HasError() && xml.NextStartElement()) {
            if (xml.Name() == "country" && Lower(Attribute(xml, "code")) == code) {
                country.Found = true;
                ReadCountry(xml, country);
            } else {
                xml.SkipElement();
            }
        }
    }
    while (xml.Current() != XmlReader::Token::EndOfDocument && !xml.HasError()) {
        xml.Next();
    }
    if (xml.HasError()) {
        return databaseName + " line " + std::to_string(xml.ErrorLine()) + " column " +
               std::to_string(xml.ErrorColumn()) + ": " + xml.Error();
    }
    return country;
}

struct Row {
    std::string Caption;
    std::string APNServer;
    std::string APNUserName;
    std::string APNPassword;
    std::string ApnName; // the database's name of the APN, to tell rows apart
};

// A provider's rows: one per internet APN, the same settings once.
std::vector<Row> RowsOf(const Provider& provider) {
    std::vector<Row> rows;
    for (const Apn& apn : provider.Apns) {
        if (!apn.Internet) {
            continue;
        }
        const bool repeated = std::any_of(rows.begin(), rows.end(), [&](const Row& row) {
            return row.APNServer == apn.Value && row.APNUserName == apn.UserName &&
                   row.APNPassword == apn.Password;
        });
        if (!repeated) {
            rows.push_back({std::string(), apn.Value, apn.UserName, apn.Password, apn.Name});
        }
    }
    // "Provider" alone, or "Provider (APN)" where it has several; where one APN
    // comes with different user names or passwords, the APN's own name (or a
    // number) tells them apart.
    std::map<std::string, int> perServer;
    for (const Row& row : rows) {
        ++perServer[row.APNServer];
    }
    std::map<std::string, int> seen;
    for (Row& row : rows) {
        if (rows.size() == 1) {
            row.Caption = provider.Name;
        } else if (perServer[row.APNServer] == 1) {
            row.Caption = provider.Name + " (" + row.APNServer + ")";
        } else {
            const int n = ++seen[row.APNServer];
            row.Caption = provider.Name + " (" + row.APNServer + ", " +
                          (row.ApnName.empty() ? std::to_string(n) : row.ApnName) + ")";
        }
    }
    return rows;
}

} // namespace

std::variant<PresetTable, std::string>
MakePresetTable(std::string_view xml, const std::string& databaseName, const std::string& country) {
    auto read = ReadDatabase(xml, databaseName, country);
    if (auto* error = std::get_if<std::string>(&read)) {
        return std::move(*error);
    }
    const Country& found = std::get<Country>(read);
    if (!found.Found) {
        return databaseName + " has no country \"" + country + "\"";
    }

    std::vector<TableRow> rows;
    for (const Provider& provider : found.Providers) {
        for (Row& row : RowsOf(provider)) {
            rows.push_back({std::move(row.Caption), std::move(row.APNServer),
                            std::move(row.APNUserName), std::move(row.APNPassword)});
        }
    }
    std::string comment = "Operator presets for " + country;
    // The country's name where the table's code page can write it.
    if (!found.Name.empty() && Utf8ToCodePage(found.Name)) {
        comment += " (" + found.Name + ")";
    }
    comment += ", from the mobile broadband provider database.";
    WrittenTable written = WriteOperatorTable(comment, rows);
    if (written.Warnings.size() == rows.size()) {
        return databaseName + " has no internet APN for \"" + country +
               "\" that the line can carry";
    }
    return PresetTable{std::move(written.Text), std::move(written.Warnings)};
}

} // namespace zivive::cli
