#include "monitoring/monitoring_context.h"

namespace corvane {
namespace {

constexpr std::int64_t kLongestPeriodSeconds = 299;

EndedPeriod ended(std::string_view event_type, const ClockReading& start, const ClockReading& now) {
  return {event_type, start, end_before_suspend(start, now)};
}

}  // namespace

void MonitoringContext::reset_for_session() {
  reset_for_session(clock_.now());
}

void MonitoringContext::reset_for_session(const ClockReading& began) {
  std::lock_guard transition(transition_mutex_);
  activity_state.set(ActivityState::Active);
  idle_started_at.set(std::nullopt);
  locked_started_at.set(std::nullopt);
  inactive_since.set(std::nullopt);
  active_since.set(began);
  const auto now = clock_.now_utc();
  last_activity_at.set(began.wall);
  session_date.set(clock_.local_date(now));
  active_seconds.store(0);
  idle_seconds.store(0);
  locked_seconds.store(0);
}

void MonitoringContext::begin_session(std::string id, std::string user, std::string host) {
  reset_for_session();
  session_id.set(std::move(id));
  user_id.set(std::move(user));
  hostname.set(std::move(host));
}

Transition MonitoringContext::enter_idle(const ClockReading& now) {
  std::lock_guard transition(transition_mutex_);
  if (activity_state.get() != ActivityState::Active) return {};
  activity_state.set(ActivityState::Idle);
  idle_started_at.set(now);
  inactive_since.set_if_empty(now);
  return {true, std::nullopt};
}

Transition MonitoringContext::leave_idle(const ClockReading& now) {
  std::lock_guard transition(transition_mutex_);
  if (activity_state.get() != ActivityState::Idle) return {};
  Transition result{true, std::nullopt};
  if (auto start = idle_started_at.take()) result.ended = ended(kIdleEvent, *start, now);
  activity_state.set(ActivityState::Active);
  inactive_since.set(std::nullopt);
  active_since.set(now);
  last_activity_at.set(now.wall);
  return result;
}

Transition MonitoringContext::enter_locked(const ClockReading& now) {
  std::lock_guard transition(transition_mutex_);
  const auto state = activity_state.get();
  if (state == ActivityState::Locked) return {};
  Transition result{true, std::nullopt};
  if (state == ActivityState::Idle) {
    if (auto start = idle_started_at.take()) result.ended = ended(kIdleEvent, *start, now);
  }
  activity_state.set(ActivityState::Locked);
  locked_started_at.set(now);
  inactive_since.set_if_empty(now);
  return result;
}

Transition MonitoringContext::unlock(const ClockReading& now) {
  std::lock_guard transition(transition_mutex_);
  if (activity_state.get() != ActivityState::Locked) return {};
  Transition result{true, std::nullopt};
  if (auto start = locked_started_at.take()) result.ended = ended(kLockedEvent, *start, now);
  activity_state.set(ActivityState::Active);
  inactive_since.set(std::nullopt);
  active_since.set(now);
  last_activity_at.set(now.wall);
  return result;
}

std::optional<EndedPeriod> MonitoringContext::cut_long_period(ActivityState state,
                                                              const ClockReading& now) {
  std::lock_guard transition(transition_mutex_);
  if (state == ActivityState::Active || activity_state.get() != state) return std::nullopt;
  auto& field = state == ActivityState::Idle ? idle_started_at : locked_started_at;
  const auto start = field.get();
  if (!start) return std::nullopt;
  const bool slept = suspended_between(*start, now) > std::chrono::nanoseconds{0};
  if (!slept && whole_seconds_between(*start, now) <= kLongestPeriodSeconds) return std::nullopt;
  field.set(now);
  return ended(state == ActivityState::Idle ? kIdleEvent : kLockedEvent, *start, now);
}

std::optional<EndedPeriod> MonitoringContext::take_open_period(const ClockReading& now) {
  std::lock_guard transition(transition_mutex_);
  switch (activity_state.get()) {
    case ActivityState::Idle:
      if (auto start = idle_started_at.take()) return ended(kIdleEvent, *start, now);
      break;
    case ActivityState::Locked:
      if (auto start = locked_started_at.take()) return ended(kLockedEvent, *start, now);
      break;
    case ActivityState::Active:
      break;
  }
  return std::nullopt;
}

void MonitoringContext::suspend_after_inactivity() {
  std::lock_guard transition(transition_mutex_);
  session_id.set(std::nullopt);
  activity_state.set(ActivityState::Active);
  inactive_since.set(std::nullopt);
  idle_started_at.set(std::nullopt);
  locked_started_at.set(std::nullopt);
  active_since.set(std::nullopt);
  active_seconds.store(0);
  idle_seconds.store(0);
  locked_seconds.store(0);
}

void MonitoringContext::clear_for_stop(UtcTime now) {
  std::lock_guard transition(transition_mutex_);
  activity_state.set(ActivityState::Active);
  idle_started_at.set(std::nullopt);
  locked_started_at.set(std::nullopt);
  active_since.set(std::nullopt);
  session_id.set(std::nullopt);
  last_activity_at.set(now);
  inactive_since.set(std::nullopt);
  session_date.set(std::nullopt);
  user_id.set(std::nullopt);
  hostname.set(std::nullopt);
  active_seconds.store(0);
  idle_seconds.store(0);
  locked_seconds.store(0);
  monitors_started.store(false);
}

void MonitoringContext::add_to_total(std::string_view event_type, std::uint64_t seconds) {
  if (event_type == kIdleEvent) {
    idle_seconds.fetch_add(seconds);
  } else if (event_type == kLockedEvent) {
    locked_seconds.fetch_add(seconds);
  } else {
    active_seconds.fetch_add(seconds);
  }
}

SessionTotals MonitoringContext::totals() const {
  return {active_seconds.load(), idle_seconds.load(), locked_seconds.load()};
}

}  // namespace corvane
