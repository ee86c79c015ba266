#include "commands/session_commands.h"

#include <fmt/format.h>

#include <mutex>

#include "commands/auth_commands.h"
#include "commands/refused_recording.h"
#include "sessions/session_control.h"

namespace corvane {
namespace {

constexpr std::string_view kSessionCommandModule = "session";

}  // namespace

CommandResult end_recording_and_logout(const SessionCommandServices& services,
                                       std::string_view access_token) {
  const SessionServices& sessions = services.sessions;
  std::int64_t waiting = 0;
  {
    std::lock_guard serial(sessions.mutex->mutex);
    if (sessions.state->snapshot().session_id || sessions.monitoring.tracking.load()) {
      sessions.log.write(LogLevel::Info, kSessionCommandModule, "Sign-out ends the recording");
      if (auto stopped = stop_recording(sessions); !stopped) {
        sessions.log.write(LogLevel::Error, kSessionCommandModule,
                           "Could not queue the close at sign-out: " + stopped.error());
      }
    }
    // The day's close and last records go while the employee's token still can: after the
    // sign-out only their own next sign-in here sends them, which on a shared desk may never come.
    const auto user = sessions.tokens->user_id();
    waiting = services.deliver_now ? services.deliver_now() : 0;
    if (waiting > 0 && user) {
      sessions.log.write(
          LogLevel::Info, kSessionCommandModule,
          fmt::format("Signed out with {} records of {} still queued; they go at their "
                      "next sign-in on this workstation",
                      waiting, *user));
    }
  }
  (void)logout(services.auth, access_token);
  nlohmann::ordered_json out;
  out["records_waiting"] = waiting;
  return out;
}

CommandResult current_session_or_refused_recording(const SessionCommandServices& services) {
  auto held = current_session(services.auth);
  if (!held || !held->is_null()) return held;
  if (auto refused = refused_recording_session(*services.auth.credentials, services.sessions)) {
    return std::move(*refused);
  }
  return nullptr;
}

void register_session_commands(CommandTable& table, const SessionCommandServices& services,
                               const MonitorPeriods& periods) {
  table.add({"get_active_session",
             {"accessToken", "userId"},
             RunMode::Async,
             [sessions = services.sessions, periods](const CommandArgs& a) {
               return get_active_session(sessions, a["accessToken"], a["userId"], periods);
             }});
  table.add({"start_monitoring",
             {"accessToken", "userId"},
             RunMode::Async,
             [sessions = services.sessions, periods](const CommandArgs& a) {
               return start_monitoring(sessions, a["accessToken"], a["userId"], periods);
             }});
  table.add(
      {"stop_monitoring",
       {"accessToken"},
       RunMode::Async,
       [sessions = services.sessions](const CommandArgs&) { return stop_monitoring(sessions); }});
  // Signing out ends the signed-out employee's recording when the interface has not.
  table.add({"logout", {"accessToken"}, RunMode::Async, [services](const CommandArgs& a) {
               return end_recording_and_logout(services, a["accessToken"]);
             }});
  // A page built after a refused sign-in learns whose recording goes on.
  table.add({"current_session", {}, RunMode::Async, [services](const CommandArgs&) {
               return current_session_or_refused_recording(services);
             }});
  // The interface's periodic call; heartbeats come from the flusher alone.
  table.add({"send_heartbeat",
             {"accessToken", "userId"},
             RunMode::Async,
             [](const CommandArgs&) -> CommandResult { return nullptr; }});
}

}  // namespace corvane
