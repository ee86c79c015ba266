#include "monitoring/session_control.h"

#include "app/app_state.h"
#include "monitoring/activity_events.h"
#include "monitoring/focus_tracking.h"

namespace corvane {

nlohmann::ordered_json attach_session(AppState& app, const SessionInfo& info,
                                      const std::string& access_token, const std::string& user_id,
                                      const MonitorPeriods& periods,
                                      const SessionTotals& recorded) {
  app.session_state->update([&](SessionSnapshot& s) {
    s.session_id = info.session_id;
    s.started_at = info.started_at;
    s.access_token = access_token;
    s.user_id = user_id;
  });
  app.monitoring->begin_session(info.session_id, user_id, app.session_state->hostname());
  app.monitoring->active_seconds.store(recorded.active);
  app.monitoring->idle_seconds.store(recorded.idle);
  app.monitoring->locked_seconds.store(recorded.locked);
  app.tracking.store(true);
  start_monitors(app, periods);
  return info.to_json();
}

std::expected<void, std::string> stop_recording(AppState& app) {
  app.tracking.store(false);
  // The previous run's loops are gone before anything is cleared, so none of them can record into
  // the session afterwards or outlive into the next run.
  stop_monitors(app);
  MonitoringContext& context = *app.monitoring;
  close_focus(*app.window_tracker, app.clock);

  // The session being recorded is the context's: after a rollover or an auto-restart the
  // interface's session was already closed by the lifecycle loop, and after an inactivity close
  // there is none to close.
  if (const auto session_id = context.session_id.get()) {
    flush_inactivity(*session_id, context, app.outbox.get());
    if (auto closed =
            close_session(app, *session_id, context.last_activity_at.get(), context.totals());
        !closed) {
      return std::unexpected(closed.error());
    }
  }
  app.session_state->update([](SessionSnapshot& s) {
    s.session_id.reset();
    s.started_at.reset();
    s.access_token.reset();
    s.user_id.reset();
  });
  context.clear_for_stop(app.clock.now_utc());
  WindowTracker& tracker = *app.window_tracker;
  tracker.current.set(std::nullopt);
  tracker.outbox.set(nullptr);
  tracker.context.set(nullptr);
  return {};
}

void close_on_exit(AppState& app) {
  MonitoringContext& context = *app.monitoring;
  const auto session_id = context.session_id.get();
  if (!session_id) return;
  flush_inactivity(*session_id, context, app.outbox.get());
  close_focus(*app.window_tracker, app.clock);
  (void)close_session(app, *session_id, context.last_activity_at.get(), context.totals());
  app.log.write(LogLevel::Info, "exit", "Session " + *session_id + " enqueued for close on exit");
}

}  // namespace corvane
