#pragma once

#include <expected>
#include <string>

#include "monitoring/monitor_loops.h"
#include "sessions/session_records.h"

namespace corvane {

// Makes `info` the session reported to the interface and the one being recorded, sets tracking
// and starts the loops. Its totals start from `recorded` (what an earlier run already recorded).
nlohmann::ordered_json attach_session(const SessionServices& services, const SessionInfo& info,
                                      const std::string& access_token, const std::string& user_id,
                                      const MonitorPeriods& periods,
                                      const SessionTotals& recorded = {});

// Ends the run: loops stopped, the session being recorded closed (its open period and focus record
// reported first), every session field cleared. The error is the close's outbox error; nothing
// is cleared then.
std::expected<void, std::string> stop_recording(const SessionServices& services);

// For the exit handler: queues the close of the session being recorded, if any.
void close_on_exit(const SessionServices& services);

}  // namespace corvane
