#include "monitoring/monitoring_context.h"

#include <tuple>

namespace corvane {
namespace {

using std::chrono::floor;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int64_t kLongestPeriodSeconds = 299;

// Whole seconds nearest to `time` (a half second rounds up).
std::int64_t nearest_seconds(nanoseconds time) {
  return floor<seconds>(time + milliseconds{500}).count();
}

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
  clear_counted_time();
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
  clear_counted_time();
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
  clear_counted_time();
  monitors_started.store(false);
}

void MonitoringContext::clear_counted_time() {
  std::lock_guard counted(counted_mutex_);
  counted_active_ = counted_idle_ = counted_locked_ = nanoseconds{0};
  active_seconds.store(0);
  idle_seconds.store(0);
  locked_seconds.store(0);
}

std::tuple<nanoseconds&, std::atomic<std::uint64_t>&> MonitoringContext::counted_total(
    std::string_view event_type) {
  if (event_type == kIdleEvent) return {counted_idle_, idle_seconds};
  if (event_type == kLockedEvent) return {counted_locked_, locked_seconds};
  return {counted_active_, active_seconds};
}

std::uint64_t MonitoringContext::count_period(std::string_view event_type, nanoseconds length) {
  std::lock_guard counted(counted_mutex_);
  auto [time, total] = counted_total(event_type);
  const auto before = nearest_seconds(time);
  time += length;
  const auto added = static_cast<std::uint64_t>(nearest_seconds(time) - before);
  total.fetch_add(added);
  return added;
}

void MonitoringContext::uncount_period(std::string_view event_type, nanoseconds length,
                                       std::uint64_t seconds) {
  std::lock_guard counted(counted_mutex_);
  auto [time, total] = counted_total(event_type);
  time -= length;
  total.fetch_sub(seconds);
}

SessionTotals MonitoringContext::totals() const {
  return {active_seconds.load(), idle_seconds.load(), locked_seconds.load()};
}

}  // namespace corvane
