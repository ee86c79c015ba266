#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "monitoring/monitor_loops.h"
#include "sessions/session_services.h"

namespace corvane {

// Session info, null, or the text the interface is given.
using SessionAnswer = std::expected<nlohmann::ordered_json, std::string>;

// The session open on the backend for this user and workstation, attached and recorded; null when
// there is none. A session already held is answered without a lookup.
SessionAnswer get_active_session(const SessionServices& services, std::string_view access_token,
                                 std::string_view user_id, const MonitorPeriods& periods = {});
// Like get_active_session, but closes sessions left open by an earlier run and creates a new one
// when none is open.
SessionAnswer start_monitoring(const SessionServices& services, std::string_view access_token,
                               std::string_view user_id, const MonitorPeriods& periods = {});
// Ends monitoring; closes the session being recorded. Always null unless the close cannot be
// queued.
SessionAnswer stop_monitoring(const SessionServices& services);

}  // namespace corvane
