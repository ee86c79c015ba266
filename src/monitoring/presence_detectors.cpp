#include "monitoring/presence_detectors.h"

#include <mutex>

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

// `at` moved forward to the start of the state being left, when it comes before it.
ClockReading not_before(const ClockReading& at, const std::optional<ClockReading>& state_began) {
  return state_began && state_began->monotonic > at.monotonic ? *state_began : at;
}

// Where the lock (or unlock) now seen happened: at the desktop's signal when it told one since the
// current state began, else now.
ClockReading lock_changed(const MonitoringServices& services, const ClockReading& now,
                          const std::optional<ClockReading>& state_began) {
  const auto at = services.presence.lock_changed_at();
  if (!at || *at > now.monotonic) return now;
  return not_before(reading_at(now, *at), state_began);
}

// The idle detector's look, whether or not its loop runs.
void look_for_idle(const MonitoringServices& services) {
  MonitoringContext& context = *services.context;
  const auto session_id = context.session_id.get();
  if (!session_id) return;
  const auto state = context.activity_state.get();
  if (state == ActivityState::Locked) return;
  const auto idle_ms = services.presence.input_idle_ms();
  note_idle_detection(services, idle_ms.has_value());
  if (!idle_ms) {
    // Presence is unknown: nobody is counted idle, and an idle period seen before the reading
    // went away ends now.
    if (state == ActivityState::Idle)
      report(services, *session_id, context.leave_idle(services.clock.now()).ended);
    return;
  }
  const auto presence_idle = presence_idle_ms(services, *idle_ms);
  const bool idle = presence_idle >= context.idle_threshold_ms.load();

  if (state == ActivityState::Idle) {
    const auto now = services.clock.now();
    if (!idle) {
      const auto idle_start = context.idle_started_at.get();
      const auto returned =
          idle_start ? presence_resumed_at(services, now, *idle_ms, *idle_start) : now;
      std::lock_guard resuming(services.window_tracker->resuming);
      const auto back = context.leave_idle(returned);
      if (back.changed) {
        report(services, *session_id, back.ended);
        resume_focus(services, *session_id, returned);
        services.log.write(LogLevel::Info, "idle", "User returned from idle");
      }
    } else {
      report(services, *session_id, context.cut_long_period(ActivityState::Idle, now));
    }
  } else if (idle) {
    // Idle since the last sign of presence, not since this tick noticed it.
    const auto now = services.clock.now();
    const auto went_idle =
        not_before(reading_at(now, now.monotonic - std::chrono::milliseconds(presence_idle)),
                   context.active_since.get());
    close_focus(*services.window_tracker, went_idle);
    if (context.enter_idle(went_idle).changed) {
      services.counters->first_input_ns.store(-1);
      services.log.write(LogLevel::Info, "idle", "User went idle");
    }
  }
  return;
}

// The lock detector's look, whether or not its loop runs.
void look_for_lock(const MonitoringServices& services) {
  MonitoringContext& context = *services.context;
  const auto session_id = context.session_id.get();
  if (!session_id) return;
  const bool locked = services.presence.is_desktop_locked();
  const auto state = context.activity_state.get();

  if (locked && state != ActivityState::Locked) {
    const auto now = services.clock.now();
    const auto at = lock_changed(
        services, now,
        state == ActivityState::Idle ? context.idle_started_at.get() : context.active_since.get());
    close_focus(*services.window_tracker, at);
    const auto entered = context.enter_locked(at);
    if (entered.changed) {
      report(services, *session_id, entered.ended);
      services.log.write(LogLevel::Info, "lock", "Desktop locked");
    }
  } else if (locked) {
    report(services, *session_id,
           context.cut_long_period(ActivityState::Locked, services.clock.now()));
  } else if (state == ActivityState::Locked) {
    const auto now = services.clock.now();
    const auto unlocked = lock_changed(services, now, context.locked_started_at.get());
    std::lock_guard resuming(services.window_tracker->resuming);
    const auto left = context.unlock(unlocked);
    if (left.changed) {
      report(services, *session_id, left.ended);
      resume_focus(services, *session_id, unlocked);
      services.log.write(LogLevel::Info, "lock", "Desktop unlocked");
    }
  }
  track_calls(services, *session_id);
}

}  // namespace

bool idle_detector_tick(const MonitoringServices& services) {
  if (!services.tracking.load()) return false;
  look_for_idle(services);
  return true;
}

bool lock_detector_tick(const MonitoringServices& services) {
  if (!services.tracking.load()) return false;
  look_for_lock(services);
  return true;
}

void settle_presence(const MonitoringServices& services) {
  look_for_lock(services);
  look_for_idle(services);
}

}  // namespace corvane
