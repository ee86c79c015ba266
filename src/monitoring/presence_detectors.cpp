#include "monitoring/presence_detectors.h"

#include "app/app_state.h"
#include "monitoring/activity_events.h"
#include "monitoring/call_tracking.h"
#include "monitoring/focus_tracking.h"

namespace corvane {
namespace {

void report(AppState& app, const std::string& session_id, const std::optional<EndedPeriod>& ended) {
  if (!ended) return;
  record_inactivity_event(session_id, ended->event_type, ended->started_at, ended->ended_at,
                          app.outbox.get(), *app.monitoring);
}

// Logs when the idle time stops (or starts again) being readable, once per change.
void note_idle_detection(AppState& app, bool available) {
  auto& unavailable = app.monitoring->idle_detection_unavailable;
  if (!available && !unavailable.exchange(true)) {
    app.log.write(LogLevel::Warn, "idle", std::string(kIdleDetectionUnavailable));
  } else if (available && unavailable.exchange(false)) {
    app.log.write(LogLevel::Info, "idle", "idle detection available again");
  }
}

}  // namespace

bool idle_detector_tick(AppState& app) {
  if (!app.tracking.load()) return false;
  MonitoringContext& context = *app.monitoring;
  const auto session_id = context.session_id.get();
  if (!session_id) return true;
  const auto state = context.activity_state.get();
  if (state == ActivityState::Locked) return true;
  const auto idle_ms = app.platform.presence.input_idle_ms();
  note_idle_detection(app, idle_ms.has_value());
  if (!idle_ms) {
    // Presence is unknown: nobody is counted idle, and an idle period seen before the reading
    // went away ends now.
    if (state == ActivityState::Idle)
      report(app, *session_id, context.leave_idle(app.clock.now()).ended);
    return true;
  }
  const bool idle = presence_idle_ms(app, *idle_ms) >= context.idle_threshold_ms.load();

  if (state == ActivityState::Idle) {
    const auto now = app.clock.now();
    if (!idle) {
      const auto back = context.leave_idle(now);
      if (back.changed) {
        report(app, *session_id, back.ended);
        app.log.write(LogLevel::Info, "idle", "User returned from idle");
      }
    } else {
      report(app, *session_id, context.cut_long_period(ActivityState::Idle, now));
    }
  } else if (idle) {
    close_focus(*app.window_tracker, app.clock);
    if (context.enter_idle(app.clock.now()).changed) {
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
    const auto entered = context.enter_locked(app.clock.now());
    if (entered.changed) {
      report(app, *session_id, entered.ended);
      app.log.write(LogLevel::Info, "lock", "Desktop locked");
    }
  } else if (locked) {
    report(app, *session_id, context.cut_long_period(ActivityState::Locked, app.clock.now()));
  } else if (state == ActivityState::Locked) {
    const auto left = context.unlock(app.clock.now());
    if (left.changed) {
      report(app, *session_id, left.ended);
      app.log.write(LogLevel::Info, "lock", "Desktop unlocked");
    }
  }
  track_calls(app, *session_id);
  return true;
}

}  // namespace corvane
