#include "monitoring/session_lifecycle.h"

#include "app/app_state.h"
#include "monitoring/activity_events.h"
#include "monitoring/focus_tracking.h"
#include "monitoring/session_records.h"

namespace corvane {
namespace {

// Reports what is still open and queues the close of the session being recorded.
void close_recorded_session(AppState& app, const std::string& session_id) {
  MonitoringContext& context = *app.monitoring;
  flush_inactivity(session_id, context, app.outbox.get());
  close_focus(*app.window_tracker, app.clock);
  (void)close_session(app, session_id, context.last_activity_at.get(), context.totals());
}

void restart_when_back(AppState& app) {
  MonitoringContext& context = *app.monitoring;
  // Where the idle time cannot be read, an unlocked desktop is all there is to go by.
  if (const auto idle = app.platform.presence.input_idle_ms(); idle && *idle > kReturnedWithinMs) {
    return;
  }
  if (app.platform.presence.is_desktop_locked()) return;
  const auto user = context.user_id.get();
  const auto host = context.hostname.get();
  if (!user || !host) return;
  auto created = create_session(app, *user, *host);
  if (!created) {
    app.log.write(LogLevel::Error, "lifecycle",
                  "Failed to auto-restart session: " + created.error());
    return;
  }
  context.reset_for_session();
  context.session_id.set(created->session_id);
  app.log.write(LogLevel::Info, "lifecycle",
                "Auto-restarted session " + created->session_id + " after user return");
}

}  // namespace

bool session_lifecycle_tick(AppState& app) {
  if (!app.tracking.load()) return false;
  MonitoringContext& context = *app.monitoring;
  const auto session_id = context.session_id.get();
  if (!session_id) {
    restart_when_back(app);
    return true;
  }

  const auto now = app.clock.now();
  const auto session_date = context.session_date.get();
  if (session_date && app.clock.local_date(now.wall) > *session_date) {
    app.log.write(LogLevel::Info, "lifecycle",
                  "Midnight rollover \u2014 closing session " + *session_id);
    close_recorded_session(app, *session_id);
    const auto user = context.user_id.get();
    const auto host = context.hostname.get();
    auto created = create_session(app, user.value_or(""), host.value_or(""));
    if (!created) {
      app.log.write(LogLevel::Error, "lifecycle",
                    "Failed to create rollover session: " + created.error());
      context.session_id.set(std::nullopt);
      return true;
    }
    context.reset_for_session();
    context.session_id.set(created->session_id);
    app.log.write(LogLevel::Info, "lifecycle",
                  "Midnight rollover \u2014 new session " + created->session_id);
    return true;
  }

  const auto inactive_since = context.inactive_since.get();
  if (context.activity_state.get() != ActivityState::Active && inactive_since &&
      whole_seconds_between(*inactive_since, now) >= kInactivityClose.count()) {
    app.log.write(LogLevel::Info, "lifecycle",
                  "Sustained inactivity >2h \u2014 closing session " + *session_id);
    close_recorded_session(app, *session_id);
    context.suspend_after_inactivity();
  }
  return true;
}

}  // namespace corvane
