#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "monitoring/activity_state.h"
#include "util/clock.h"

namespace corvane {

// A value behind its own lock. The context's fields are each guarded separately so that no code
// path ever holds two of them at once.
template <typename T>
class Guarded {
 public:
  explicit Guarded(T initial = T{}) : value_(std::move(initial)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Sets the value only when it is empty; returns whether it did.
  template <typename V>
  bool set_if_empty(V value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

// What the monitoring loops, the session commands and the exit handler share about the session
// being recorded.
class MonitoringContext {
 public:
  explicit MonitoringContext(const Clock& clock)
      : last_activity_at(clock.now_utc()), clock_(clock) {}

  Guarded<std::optional<std::string>> session_id;
  Guarded<std::optional<std::string>> user_id;
  Guarded<std::optional<std::string>> hostname;
  Guarded<std::optional<UtcTime>> idle_started_at;
  Guarded<std::optional<UtcTime>> locked_started_at;
  Guarded<UtcTime> last_activity_at;
  Guarded<std::optional<UtcTime>> inactive_since;
  Guarded<std::optional<std::chrono::year_month_day>> session_date;
  std::atomic<std::uint64_t> active_seconds{0};
  std::atomic<std::uint64_t> idle_seconds{0};
  std::atomic<std::uint64_t> locked_seconds{0};
  Guarded<ActivityState> activity_state{ActivityState::Active};
  std::atomic<bool> monitors_started{false};

  // Fresh presence state and zero totals for a session that starts now. Leaves the session, user
  // and host fields to the caller.
  void reset_for_session();

  const Clock& clock() const { return clock_; }

 private:
  const Clock& clock_;
};

}  // namespace corvane
