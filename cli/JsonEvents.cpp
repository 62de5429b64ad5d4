#include "JsonEvents.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <utility>
#include <vector>

namespace zivive::cli {

namespace {

// `value` as compact JSON text.
QByteArray Json(const QJsonValue& value) {
    // A document holds an array or an object: the value is taken back out of "[...]".
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

using Members = std::vector<std::pair<const char*, QByteArray>>;

// An object of members already in JSON text, in the order given.
QByteArray Object(const Members& members) {
    QByteArray object = "{";
    for (const auto& [name, value] : members) {
        if (object.size() > 1) {
            object += ',';
        }
        object += Json(QString::fromLatin1(name)) + ':' + value;
    }
    return object + '}';
}

} // namespace

QByteArray ProgressEvent(const RunRecord& run, int step, const QString& status, const QString& sent,
                         int attempt) {
    Members members{{"event", Json(QStringLiteral("progress"))},
                    {"port", Json(run.Port)},
                    {"device", Json(run.Device)},
                    {"step", Json(step)},
                    {"of", Json(4)},
                    {"status", Json(status)}};
    if (!sent.isEmpty()) {
        members.emplace_back("sent", Json(sent));
        members.emplace_back("attempt", Json(attempt));
    }
    return Object(members) + '\n';
}

QByteArray OutcomeEvent(const RunRecord& run) {
    const QByteArray accepted = Object({{"apn_server", Json(run.Accepted[0])},
                                        {"apn_user", Json(run.Accepted[1])},
                                        {"apn_password", Json(run.Accepted[2])}});
    return Object({{"event", Json(QStringLiteral("outcome"))},
                   {"port", Json(run.Port)},
                   {"device", Json(run.Device)},
                   {"status", Json(run.Outcome)},
                   {"step", Json(run.Step)},
                   {"reason", Json(run.Reason)},
                   {"accepted", accepted},
                   {"exit", Json(run.Exit)}}) +
           '\n';
}

} // namespace zivive::cli
