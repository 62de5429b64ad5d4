#pragma once

// An operator table made from the mobile broadband provider database, the
// XML file of the Debian package mobile-broadband-provider-info.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <variant>

namespace zivive::cli {

struct PresetTable {
    // The table as an operators.tsv: a comment, the header, "Custom", then
    // one row per provider and internet APN.
    QByteArray Text;
    // One line for each APN left out because a value cannot go over the line.
    QStringList Warnings;
};

// Reads the database from `database` (named `databaseName` in messages) and
// makes the table for `country`, a lower-case two-letter code. An error when
// the database is not well-formed, lacks the country, or has no internet APN
// for it that the line can carry.
std::variant<PresetTable, QString> MakePresetTable(QIODevice& database, const QString& databaseName,
                                                   const QString& country);

} // namespace zivive::cli
