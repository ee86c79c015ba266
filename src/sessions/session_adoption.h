#pragma once

#include <string>

#include "monitoring/monitoring_context.h"
#include "sessions/session_state.h"

namespace corvane {

// After a 409 the backend's open session `adopted_id` (started at `adopted_started_at`) took the
// place of the local session `replaced_id` in the queue: the live recording, and the session
// reported to the interface, follow it when they still name `replaced_id`.
void follow_adopted_session(MonitoringContext& context, SessionState& state,
                            const std::string& replaced_id, const std::string& adopted_id,
                            const std::string& adopted_started_at);

}  // namespace corvane
