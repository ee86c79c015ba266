#include "commands/session_commands.h"

#include <fmt/format.h>

#include <mutex>

#include "app/background_tasks.h"
#include "commands/auth_commands.h"
#include "commands/refused_recording.h"
#include "commands/usable_token.h"
#include "monitoring/session_control.h"
#include "monitoring/session_records.h"

namespace corvane {
namespace {

constexpr std::string_view kModule = "session";

// The session already reported to the interface for `user_id`, if any, as Session info.
std::optional<nlohmann::ordered_json> held_session(const AppState& app, std::string_view user_id) {
  const auto held = app.session_state->snapshot();
  if (!held.session_id || held.user_id != user_id) return std::nullopt;
  return SessionInfo{*held.session_id, held.started_at.value_or(""), held.hostname}.to_json();
}

// Recording belongs to one employee: a session still held for another user (signed out without
// its stop) is closed, under its owner, before anything is answered to this one.
std::expected<void, std::string> end_other_users_recording(AppState& app,
                                                           std::string_view user_id) {
  const auto held = app.session_state->snapshot();
  if (!held.session_id || held.user_id == user_id) return {};
  app.log.write(LogLevel::Info, kModule,
                "Session " + *held.session_id + " of another user closed before recording for " +
                    std::string(user_id));
  return stop_recording(app);
}

// The open session found on the backend, unless this workstation has already queued its close:
// then it is closed, whatever the backend still says.
std::expected<std::optional<SessionInfo>, std::string> open_session_to_attach(
    AppState& app, std::string_view token, std::string_view user_id) {
  auto found =
      find_open_session(app.backend, app.clock, token, user_id, app.session_state->hostname());
  if (!found || !*found) return found;
  auto closing = app.outbox ? app.outbox->has_queued_close((*found)->session_id)
                            : std::expected<bool, std::string>(false);
  if (!closing) return std::unexpected(closing.error());
  if (*closing) {
    app.log.write(LogLevel::Info, kModule,
                  "Session " + (*found)->session_id + " is closed here; not attached");
    return std::optional<SessionInfo>{};
  }
  return found;
}

nlohmann::ordered_json attach_found(AppState& app, const SessionInfo& info,
                                    const std::string& token, std::string_view user_id,
                                    const MonitorPeriods& periods) {
  // Taken up after a crash or a power cut: its totals go on from what was already recorded.
  const auto recorded = recorded_session_totals(app, token, info.session_id);
  return attach_session(app, info, token, std::string(user_id), periods, recorded);
}

}  // namespace

CommandResult get_active_session(AppState& app, std::string_view access_token,
                                 std::string_view user_id, const MonitorPeriods& periods) {
  std::lock_guard serial(app.session_mutex->mutex);
  if (auto ended = end_other_users_recording(app, user_id); !ended) {
    return std::unexpected(ended.error());
  }
  if (auto held = held_session(app, user_id)) return *held;
  const auto token = usable_token(app, access_token);
  auto found = open_session_to_attach(app, token, user_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return nullptr;
  return attach_found(app, **found, token, user_id, periods);
}

CommandResult start_monitoring(AppState& app, std::string_view access_token,
                               std::string_view user_id, const MonitorPeriods& periods) {
  std::lock_guard serial(app.session_mutex->mutex);
  if (auto ended = end_other_users_recording(app, user_id); !ended) {
    return std::unexpected(ended.error());
  }
  if (auto held = held_session(app, user_id)) return *held;
  const auto token = usable_token(app, access_token);
  const auto& hostname = app.session_state->hostname();
  if (auto found = open_session_to_attach(app, token, user_id); found && *found) {
    return attach_found(app, **found, token, user_id, periods);
  }
  close_orphan_sessions(app, token, user_id, hostname);
  auto created = create_session(app, user_id, hostname);
  if (!created) return std::unexpected(created.error());
  return attach_session(app, *created, token, std::string(user_id), periods);
}

CommandResult stop_monitoring(AppState& app) {
  std::lock_guard serial(app.session_mutex->mutex);
  if (auto stopped = stop_recording(app); !stopped) return std::unexpected(stopped.error());
  return nullptr;
}

CommandResult end_recording_and_logout(AppState& app, std::string_view access_token) {
  std::int64_t waiting = 0;
  {
    std::lock_guard serial(app.session_mutex->mutex);
    if (app.session_state->snapshot().session_id || app.tracking.load()) {
      app.log.write(LogLevel::Info, kModule, "Sign-out ends the recording");
      if (auto stopped = stop_recording(app); !stopped) {
        app.log.write(LogLevel::Error, kModule,
                      "Could not queue the close at sign-out: " + stopped.error());
      }
    }
    // The day's close and last records go while the employee's token still can: after the
    // sign-out only their own next sign-in here sends them, which on a shared desk may never come.
    const auto user = app.token_manager->user_id();
    waiting = deliver_now(app);
    if (waiting > 0 && user) {
      app.log.write(LogLevel::Info, kModule,
                    fmt::format("Signed out with {} records of {} still queued; they go at their "
                                "next sign-in on this workstation",
                                waiting, *user));
    }
  }
  (void)logout(app.auth_services(), access_token);
  nlohmann::ordered_json out;
  out["records_waiting"] = waiting;
  return out;
}

CommandResult current_session_or_refused_recording(const AppState& app) {
  auto held = current_session(app.auth_services());
  if (!held || !held->is_null()) return held;
  if (auto refused = refused_recording_session(app)) return std::move(*refused);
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
  // Signing out ends the signed-out employee's recording when the interface has not.
  table.add({"logout", {"accessToken"}, RunMode::Async, [&app](const CommandArgs& a) {
               return end_recording_and_logout(app, a["accessToken"]);
             }});
  // A page built after a refused sign-in learns whose recording goes on.
  table.add({"current_session", {}, RunMode::Async, [&app](const CommandArgs&) {
               return current_session_or_refused_recording(app);
             }});
  // The interface's periodic call; heartbeats come from the flusher alone.
  table.add({"send_heartbeat",
             {"accessToken", "userId"},
             RunMode::Async,
             [](const CommandArgs&) -> CommandResult { return nullptr; }});
}

}  // namespace corvane
