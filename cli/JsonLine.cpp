#include "JsonLine.h"

#include "Printable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace zivive::cli {

namespace {

void AppendJsonString(QByteArray& out, const QString& text) {
    out += '"';
    for (const uint c : text.toUcs4()) {
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += char(c);
        } else if (c == u'\n') {
            out += "\\n";
        } else if (c == u'\t') {
            out += "\\t";
        } else if (IsHidden(c)) {
            // Hidden characters (see Printable.h) travel escaped: the line
            // shown on a terminal stays in order, the parser gets them back.
            const auto unit = [&](uint u) {
                out += "\\u" + QByteArray::number(u, 16).rightJustified(4, '0');
            };
            if (c > 0xFFFF) {
                unit(0xD800 + ((c - 0x10000) >> 10U));
                unit(0xDC00 + ((c - 0x10000) & 0x3FFU));
            } else {
                unit(c);
            }
        } else {
            const auto code = static_cast<char32_t>(c);
            out += QString::fromUcs4(&code, 1).toUtf8();
        }
    }
    out += '"';
}

void AppendJsonValue(QByteArray& out, const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        AppendJsonString(out, value.toString());
        break;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double: {
        const double number = value.toDouble();
        out += std::trunc(number) == number && std::abs(number) < 1e15
                   ? QByteArray::number(static_cast<qint64>(number))
                   : QByteArray::number(number, 'g', 17);
        break;
    }
    case QJsonValue::Array:
        out += QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
        break;
    case QJsonValue::Object:
        out += QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        break;
    default:
        out += "null";
        break;
    }
}

} // namespace

QByteArray JsonObject(const Members& members) {
    QByteArray line = "{";
    for (const auto& [name, value] : members) {
        if (line.size() > 1) {
            line += ',';
        }
        AppendJsonString(line, name);
        line += ':';
        AppendJsonValue(line, value);
    }
    return line + '}';
}

QByteArray JsonLine(const Members& members) {
    return JsonObject(members) + '\n';
}

} // namespace zivive::cli
