#pragma once

// "zivive-cli program --json": one compact JSON object per line on standard
// output, its members in a fixed order, "event" first:
//   {"event":"progress","port":"Com1","device":"/dev/ttyUSB0","step":1,"of":4,
//    "status":"Programming","sent":"APN server","attempt":1}
//   {"event":"outcome","port":...,"device":...,"status":"Updated","step":4,
//    "reason":"","accepted":{"apn_password":true,"apn_server":true,...},"exit":0}
// and with --repeat, after the outcome of every unit:
//   {"event":"summary","units":3,"updated":2,"failed":1,"seconds":41.234}

#include "BenchLoop.h"
#include "RunRecord.h"

#include <string>

namespace zivive::cli {

// The state of a run: `step` of 4 done, `status` the status line's word
// ("Programming"). `sent` names the value whose command this step sent, and
// `attempt` counts its sends (1 or 2); an empty `sent` leaves both out.
std::string ProgressEvent(const RunRecord& run, int step, const std::string& status,
                          const std::string& sent = {}, int attempt = 0);

// How the run ended; the last line of a run.
std::string OutcomeEvent(const RunRecord& run);

// What a loop over units came to, `seconds` after it began; the last line of
// the loop. A unit whose run a stop ended counts in "units" only.
std::string SummaryEvent(const BenchTally& tally, double seconds);

} // namespace zivive::cli
