#include "JsonEvents.h"

#include "JsonLine.h"

namespace zivive::cli {

namespace {

// The adapter's identity, after the fields scripts have always read.
void AddAdapter(Json& members, const RunRecord& run) {
    members["serial"] = run.Serial;
    members["usb"] = run.UsbId;
    members["by_id"] = run.ById;
    members["socket"] = run.Socket;
}

} // namespace

std::string ProgressEvent(const RunRecord& run, int step, const std::string& status,
                          const std::string& sent, int attempt) {
    Json members{{"event", "progress"}, {"port", run.Port}, {"device", run.Device},
                 {"step", step},        {"of", 4},          {"status", status}};
    if (!sent.empty()) {
        members["sent"] = sent;
        members["attempt"] = attempt;
    }
    AddAdapter(members, run);
    return JsonLine(members);
}

std::string OutcomeEvent(const RunRecord& run) {
    // The accepted values by name, as scripts have always read them.
    const Json accepted{{"apn_password", run.Accepted[2]},
                        {"apn_server", run.Accepted[0]},
                        {"apn_user", run.Accepted[1]}};
    Json members{{"event", "outcome"},    {"port", run.Port}, {"device", run.Device},
                 {"status", run.Outcome}, {"step", run.Step}, {"reason", run.Reason},
                 {"accepted", accepted},  {"exit", run.Exit}};
    AddAdapter(members, run);
    return JsonLine(members);
}

std::string SummaryEvent(const BenchTally& tally, double seconds) {
    return JsonLine({{"event", "summary"},
                     {"units", tally.Units},
                     {"updated", tally.Updated},
                     {"failed", tally.Failed},
                     {"seconds", seconds}});
}

} // namespace zivive::cli
