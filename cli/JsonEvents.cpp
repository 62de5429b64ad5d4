#include "JsonEvents.h"

#include "JsonLine.h"

#include <QJsonObject>

namespace zivive::cli {

QByteArray ProgressEvent(const RunRecord& run, int step, const QString& status, const QString& sent,
                         int attempt) {
    Members members{{QStringLiteral("event"), QStringLiteral("progress")},
                    {QStringLiteral("port"), run.Port},
                    {QStringLiteral("device"), run.Device},
                    {QStringLiteral("step"), step},
                    {QStringLiteral("of"), 4},
                    {QStringLiteral("status"), status}};
    if (!sent.isEmpty()) {
        members.append({QStringLiteral("sent"), sent});
        members.append({QStringLiteral("attempt"), attempt});
    }
    return JsonLine(members);
}

QByteArray OutcomeEvent(const RunRecord& run) {
    const QJsonObject accepted{{QStringLiteral("apn_server"), run.Accepted[0]},
                               {QStringLiteral("apn_user"), run.Accepted[1]},
                               {QStringLiteral("apn_password"), run.Accepted[2]}};
    return JsonLine({{QStringLiteral("event"), QStringLiteral("outcome")},
                     {QStringLiteral("port"), run.Port},
                     {QStringLiteral("device"), run.Device},
                     {QStringLiteral("status"), run.Outcome},
                     {QStringLiteral("step"), run.Step},
                     {QStringLiteral("reason"), run.Reason},
                     {QStringLiteral("accepted"), accepted},
                     {QStringLiteral("exit"), run.Exit}});
}

} // namespace zivive::cli
