#include "monitoring/presence_detectors.h"

#include "app/app_state.h"
#include "monitoring/activity_events.h"
#include "monitoring/focus_tracking.h"

namespace corvane {
namespace {

void report(AppState& app, const std::string& session_id, const std::optional<EndedPeriod>& ended,
            UtcTime end) {
  if (!ended) return;
  record_inactivity_event(session_id, ended->event_type, ended->started_at, end, app.outbox.get(),
                          *app.monitoring);
}

}  // namespace

bool idle_detector_tick(AppState& app) {
  if (!app.tracking.load()) return false;
  MonitoringContext& context = *app.monitoring;
  const auto session_id = context.session_id.get();
  if (!session_id) return true;
  const auto state = context.activity_state.get();
  if (state == ActivityState::Locked) return true;
  const bool idle = app.platform.presence.input_idle_ms() >= kIdleThresholdMs;

  if (state == ActivityState::Idle) {
    const auto now = app.clock.now_utc();
    if (!idle) {
      const auto back = context.leave_idle(now);
      if (back.changed) {
        report(app, *session_id, back.ended, now);
        app.log.write(LogLevel::Info, "idle", "User returned from idle");
      }
    } else {
      report(app, *session_id, context.cut_long_period(ActivityState::Idle, now), now);
    }
  } else if (idle) {
    close_focus(*app.window_tracker, app.clock);
    if (context.enter_idle(app.clock.now_utc()).changed) {
      app.log.write(LogLevel::Info, "idle", "User went idle");
    }
  }
  return true;
}

bool lock_detector_tick(AppState& app) {
  if (!app.tracking.load()) return false;
  MonitoringContext& context = *app.monitoring;
  const auto session_id = context.session_id.get();
  if (!session_id) return true;
  const bool locked = app.platform.presence.is_desktop_locked();
  const auto state = context.activity_state.get();

  if (locked && state != ActivityState::Locked) {
    close_focus(*app.window_tracker, app.clock);
    const auto now = app.clock.now_utc();
    const auto entered = context.enter_locked(now);
    if (entered.changed) {
      report(app, *session_id, entered.ended, now);
      app.log.write(LogLevel::Info, "lock", "Desktop locked");
    }
  } else if (locked) {
    const auto now = app.clock.now_utc();
    report(app, *session_id, context.cut_long_period(ActivityState::Locked, now), now);
  } else if (state == ActivityState::Locked) {
    const auto now = app.clock.now_utc();
    const auto left = context.unlock(now);
    if (left.changed) {
      report(app, *session_id, left.ended, now);
      app.log.write(LogLevel::Info, "lock", "Desktop unlocked");
    }
  }
  return true;
}

}  // namespace corvane
