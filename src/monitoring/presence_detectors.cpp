#include "monitoring/presence_detectors.h"

#include "monitoring/activity_events.h"
#include "monitoring/call_tracking.h"
#include "monitoring/focus_tracking.h"

namespace corvane {
namespace {

void report(const MonitoringServices& services, const std::string& session_id,
            const std::optional<EndedPeriod>& ended) {
  if (!ended) return;
  record_inactivity_event(session_id, ended->event_type, ended->started_at, ended->ended_at,
                          services.outbox.get(), *services.context);
}

// Logs when the idle time stops (or starts again) being readable, once per change.
void note_idle_detection(const MonitoringServices& services, bool available) {
  auto& unavailable = services.context->idle_detection_unavailable;
  if (!available && !unavailable.exchange(true)) {
    services.log.write(LogLevel::Warn, "idle", std::string(kIdleDetectionUnavailable));
  } else if (available && unavailable.exchange(false)) {
    services.log.write(LogLevel::Info, "idle", "idle detection available again");
  }
}

}  // namespace

bool idle_detector_tick(const MonitoringServices& services) {
  if (!services.tracking.load()) return false;
  MonitoringContext& context = *services.context;
  const auto session_id = context.session_id.get();
  if (!session_id) return true;
  const auto state = context.activity_state.get();
  if (state == ActivityState::Locked) return true;
  const auto idle_ms = services.presence.input_idle_ms();
  note_idle_detection(services, idle_ms.has_value());
  if (!idle_ms) {
    // Presence is unknown: nobody is counted idle, and an idle period seen before the reading
    // went away ends now.
    if (state == ActivityState::Idle)
      report(services, *session_id, context.leave_idle(services.clock.now()).ended);
    return true;
  }
  const bool idle = presence_idle_ms(services, *idle_ms) >= context.idle_threshold_ms.load();

  if (state == ActivityState::Idle) {
    const auto now = services.clock.now();
    if (!idle) {
      const auto idle_start = context.idle_started_at.get();
      const auto back = context.leave_idle(
          idle_start ? presence_resumed_at(services, now, *idle_ms, *idle_start) : now);
      if (back.changed) {
        report(services, *session_id, back.ended);
        services.log.write(LogLevel::Info, "idle", "User returned from idle");
      }
    } else {
      report(services, *session_id, context.cut_long_period(ActivityState::Idle, now));
    }
  } else if (idle) {
    close_focus(*services.window_tracker, services.clock);
    if (context.enter_idle(services.clock.now()).changed) {
      services.log.write(LogLevel::Info, "idle", "User went idle");
    }
  }
  return true;
}

bool lock_detector_tick(const MonitoringServices& services) {
  if (!services.tracking.load()) return false;
  MonitoringContext& context = *services.context;
  const auto session_id = context.session_id.get();
  if (!session_id) return true;
  const bool locked = services.presence.is_desktop_locked();
  const auto state = context.activity_state.get();

  if (locked && state != ActivityState::Locked) {
    close_focus(*services.window_tracker, services.clock);
    const auto entered = context.enter_locked(services.clock.now());
    if (entered.changed) {
      report(services, *session_id, entered.ended);
      services.log.write(LogLevel::Info, "lock", "Desktop locked");
    }
  } else if (locked) {
    report(services, *session_id,
           context.cut_long_period(ActivityState::Locked, services.clock.now()));
  } else if (state == ActivityState::Locked) {
    const auto left = context.unlock(services.clock.now());
    if (left.changed) {
      report(services, *session_id, left.ended);
      services.log.write(LogLevel::Info, "lock", "Desktop unlocked");
    }
  }
  track_calls(services, *session_id);
  return true;
}

}  // namespace corvane
