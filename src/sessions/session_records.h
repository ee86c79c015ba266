#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_config.h"
#include "monitoring/monitoring_context.h"
#include "sessions/session_services.h"
#include "util/clock.h"

namespace corvane {

// A work session as the interface is told of it.
struct SessionInfo {
  std::string session_id;
  std::string started_at;
  std::string computer_hostname;

  // {"session_id", "started_at", "computer_hostname"}, in that order.
  nlohmann::ordered_json to_json() const;
};

// How far back an open session of this user and workstation is still taken up.
inline constexpr std::chrono::seconds kOpenSessionWindow{43'200};

// The newest session of `user_id` on `hostname` that is still open and started within the last 12
// hours; nothing when there is none. The error is the text the interface is given.
std::expected<std::optional<SessionInfo>, std::string> find_open_session(
    const BackendConfig& backend, const Clock& clock, std::string_view access_token,
    std::string_view user_id, std::string_view hostname);

// Queues the creation of a new session started now. The error is the outbox's.
std::expected<SessionInfo, std::string> create_session(const SessionServices& services,
                                                       std::string_view user_id,
                                                       std::string_view hostname);
// The same for a session that began at `started_at` (a midnight rollover noticed a little later).
std::expected<SessionInfo, std::string> create_session(const SessionServices& services,
                                                       std::string_view user_id,
                                                       std::string_view hostname,
                                                       UtcTime started_at);

// Queues the close of `session_id`, folded into its creation when that is still queued. The
// error is the outbox's.
std::expected<void, std::string> close_session(const SessionServices& services,
                                               std::string_view session_id, UtcTime ended_at,
                                               const SessionTotals& totals);

// What is already recorded for `session_id`: the backend's totals plus the seconds of its events
// still queued here. A failed look-up counts as nothing recorded (and is logged).
SessionTotals recorded_session_totals(const SessionServices& services,
                                      std::string_view access_token, const std::string& session_id);

// Closes every session of `user_id` on `hostname` that an earlier run left open (except those whose
// close is already queued here), with the time of
// its last event (or heartbeat) and the backend's totals. Never fails: problems are logged.
void close_orphan_sessions(const SessionServices& services, std::string_view access_token,
                           std::string_view user_id, std::string_view hostname);

}  // namespace corvane
