#include "commands/session_commands.h"

#include <mutex>

#include "monitoring/session_control.h"
#include "monitoring/session_records.h"

namespace corvane {
namespace {

// The session already reported to the interface, if any, as Session info.
std::optional<nlohmann::ordered_json> held_session(const AppState& app) {
  const auto held = app.session_state->snapshot();
  if (!held.session_id) return std::nullopt;
  return SessionInfo{*held.session_id, held.started_at.value_or(""), held.hostname}.to_json();
}

std::string usable_token(AppState& app, std::string_view access_token) {
  auto outcome = app.token_manager->get_valid_token();
  return outcome.kind == TokenOutcomeKind::Token ? std::move(outcome.text)
                                                 : std::string(access_token);
}

}  // namespace

CommandResult get_active_session(AppState& app, std::string_view access_token,
                                 std::string_view user_id, const MonitorPeriods& periods) {
  std::lock_guard serial(app.session_mutex->mutex);
  if (auto held = held_session(app)) return *held;
  const auto token = usable_token(app, access_token);
  const auto& hostname = app.session_state->hostname();
  auto found = find_open_session(app.backend, app.clock, token, user_id, hostname);
  if (!found) return std::unexpected(found.error());
  if (!*found) return nullptr;
  return attach_session(app, **found, token, std::string(user_id), periods);
}

CommandResult start_monitoring(AppState& app, std::string_view access_token,
                               std::string_view user_id, const MonitorPeriods& periods) {
  std::lock_guard serial(app.session_mutex->mutex);
  if (auto held = held_session(app)) return *held;
  const auto token = usable_token(app, access_token);
  const auto& hostname = app.session_state->hostname();
  if (auto found = find_open_session(app.backend, app.clock, token, user_id, hostname);
      found && *found) {
    return attach_session(app, **found, token, std::string(user_id), periods);
  }
  close_orphan_sessions(app, token, user_id, hostname);
  auto created = create_session(app, user_id, hostname);
  if (!created) return std::unexpected(created.error());
  return attach_session(app, *created, token, std::string(user_id), periods);
}

CommandResult stop_monitoring(AppState& app) {
  if (auto stopped = stop_recording(app); !stopped) return std::unexpected(stopped.error());
  return nullptr;
}

void register_session_commands(CommandTable& table, AppState& app, const MonitorPeriods& periods) {
  table.add({"get_active_session",
             {"accessToken", "userId"},
             RunMode::Async,
             [&app, periods](const CommandArgs& a) {
               return get_active_session(app, a["accessToken"], a["userId"], periods);
             }});
  table.add({"start_monitoring",
             {"accessToken", "userId"},
             RunMode::Async,
             [&app, periods](const CommandArgs& a) {
               return start_monitoring(app, a["accessToken"], a["userId"], periods);
             }});
  table.add({"stop_monitoring", {"accessToken"}, RunMode::Async, [&app](const CommandArgs&) {
               return stop_monitoring(app);
             }});
  // The interface's periodic call; heartbeats come from the flusher alone.
  table.add({"send_heartbeat",
             {"accessToken", "userId"},
             RunMode::Async,
             [](const CommandArgs&) -> CommandResult { return nullptr; }});
}

}  // namespace corvane
