#include "Presets.h"

#include "CodePage.h"
#include "Console.h"
#include "OperatorTable.h"
#include "TableWriter.h"

#include <QXmlStreamReader>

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
    QString Value;
    QString Name;
    QString UserName;
    QString Password;
    bool Internet = false;
};

struct Provider {
    QString Name;
    QList<Apn> Apns;
};

struct Country {
    bool Found = false;
    QString Name;
    QList<Provider> Providers;
};

// Element names are plain: the database declares no namespaces.
bool Is(const QXmlStreamReader& xml, QStringView name) {
    return xml.name() == name;
}

QString Text(QXmlStreamReader& xml) {
    return xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
}

// A <name> element may come several times, in other languages with xml:lang.
// The one without a language wins, then English, then the first.
class NameChoice {
  public:
    void Offer(QXmlStreamReader& xml) {
        const QString lang = xml.attributes().value(QStringLiteral("xml:lang")).toString();
        const QString text = Text(xml);
        const int rank = lang.isEmpty() ? 0 : lang.startsWith(QStringLiteral("en")) ? 1 : 2;
        if (rank < Rank_) {
            Chosen_ = text;
            Rank_ = rank;
        }
    }
    const QString& Name() const { return Chosen_; }

  private:
    QString Chosen_;
    int Rank_ = 3; // worse than any offer
};

Apn ReadApn(QXmlStreamReader& xml) {
    Apn apn;
    apn.Value = xml.attributes().value(QStringLiteral("value")).toString().trimmed();
    NameChoice name;
    while (xml.readNextStartElement()) {
        if (Is(xml, u"usage")) {
            apn.Internet =
                apn.Internet || xml.attributes().value(QStringLiteral("type")) == u"internet";
            xml.skipCurrentElement();
        } else if (Is(xml, u"name")) {
            name.Offer(xml);
        } else if (Is(xml, u"username")) {
            apn.UserName = Text(xml);
        } else if (Is(xml, u"password")) {
            apn.Password = Text(xml);
        } else {
            xml.skipCurrentElement();
        }
    }
    apn.Name = name.Name();
    return apn;
}

Provider ReadProvider(QXmlStreamReader& xml) {
    Provider provider;
    NameChoice name;
    while (xml.readNextStartElement()) {
        if (Is(xml, u"name")) {
            name.Offer(xml);
        } else if (Is(xml, u"gsm")) {
            while (xml.readNextStartElement()) {
                if (Is(xml, u"apn")) {
                    provider.Apns << ReadApn(xml);
                } else {
                    xml.skipCurrentElement();
                }
            }
        } else {
            xml.skipCurrentElement();
        }
    }
    provider.Name = name.Name();
    return provider;
}

void ReadCountry(QXmlStreamReader& xml, Country& country) {
    NameChoice name;
    while (xml.readNextStartElement()) {
        if (Is(xml, u"name")) {
            name.Offer(xml);
        } else if (Is(xml, u"provider")) {
            country.Providers << ReadProvider(xml);
        } else {
            xml.skipCurrentElement();
        }
    }
    if (country.Name.isEmpty()) {
        country.Name = name.Name();
    }
}

// Every country of that code, read through to the end of the file, so that a
// fault anywhere in it is seen.
std::variant<Country, QString> ReadDatabase(QIODevice& device, const QString& databaseName,
                                            const QString& code) {
    QXmlStreamReader xml(&device);
    Country country;
    if (xml.readNextStartElement()) {
        if (!Is(xml, u"serviceproviders")) {
            xml.raiseError(
                QStringLiteral("the document is <%1>, not <serviceproviders>").arg(xml.name()));
        }
        while (!xml.hasError() && xml.readNextStartElement()) {
            if (Is(xml, u"country") &&
                xml.attributes().value(QStringLiteral("code")).toString().toLower() == code) {
                country.Found = true;
                ReadCountry(xml, country);
            } else {
                xml.skipCurrentElement();
            }
        }
    }
    while (!xml.atEnd() && !xml.hasError()) {
        xml.readNext();
    }
    if (xml.hasError()) {
        return QStringLiteral("%1 line %2 column %3: %4")
            .arg(databaseName)
            .arg(xml.lineNumber())
            .arg(xml.columnNumber())
            .arg(xml.errorString());
    }
    return country;
}

struct Row {
    QString Caption;
    QString APNServer;
    QString APNUserName;
    QString APNPassword;
    QString ApnName; // the database's name of the APN, to tell rows apart
};

// A provider's rows: one per internet APN, the same settings once.
QList<Row> RowsOf(const Provider& provider) {
    QList<Row> rows;
    for (const Apn& apn : provider.Apns) {
        if (!apn.Internet) {
            continue;
        }
        const bool repeated = std::any_of(rows.begin(), rows.end(), [&](const Row& row) {
            return row.APNServer == apn.Value && row.APNUserName == apn.UserName &&
                   row.APNPassword == apn.Password;
        });
        if (!repeated) {
            rows.append({QString(), apn.Value, apn.UserName, apn.Password, apn.Name});
        }
    }
    // "Provider" alone, or "Provider (APN)" where it has several; where one APN
    // comes with different user names or passwords, the APN's own name (or a
    // number) tells them apart.
    std::map<QString, int> perServer;
    for (const Row& row : rows) {
        ++perServer[row.APNServer];
    }
    std::map<QString, int> seen;
    for (Row& row : rows) {
        if (rows.size() == 1) {
            row.Caption = provider.Name;
        } else if (perServer[row.APNServer] == 1) {
            row.Caption = QStringLiteral("%1 (%2)").arg(provider.Name, row.APNServer);
        } else {
            const int n = ++seen[row.APNServer];
            row.Caption = QStringLiteral("%1 (%2, %3)")
                              .arg(provider.Name, row.APNServer,
                                   row.ApnName.isEmpty() ? QString::number(n) : row.ApnName);
        }
    }
    return rows;
}

} // namespace

std::variant<PresetTable, QString> MakePresetTable(QIODevice& database, const QString& databaseName,
                                                   const QString& country) {
    auto read = ReadDatabase(database, databaseName, country);
    if (auto* error = std::get_if<QString>(&read)) {
        return *error;
    }
    const Country& found = std::get<Country>(read);
    if (!found.Found) {
        return QStringLiteral("%1 has no country \"%2\"").arg(databaseName, country);
    }

    std::vector<TableRow> rows;
    for (const Provider& provider : found.Providers) {
        for (const Row& row : RowsOf(provider)) {
            rows.push_back({row.Caption.toStdString(), row.APNServer.toStdString(),
                            row.APNUserName.toStdString(), row.APNPassword.toStdString()});
        }
    }
    QString comment = QStringLiteral("Operator presets for %1").arg(country);
    if (!found.Name.isEmpty() && !FirstWithoutByte(found.Name)) {
        comment += QStringLiteral(" (%1)").arg(found.Name);
    }
    comment += QStringLiteral(", from the mobile broadband provider database.");
    const WrittenTable written = WriteOperatorTable(comment.toStdString(), rows);
    if (written.Warnings.size() == rows.size()) {
        return QStringLiteral("%1 has no internet APN for \"%2\" that the line can carry")
            .arg(databaseName, country);
    }
    PresetTable table;
    for (const std::string& warning : written.Warnings) {
        table.Warnings << QString::fromStdString(warning);
    }
    table.Text = QByteArray::fromStdString(written.Text);
    return table;
}

} // namespace zivive::cli
