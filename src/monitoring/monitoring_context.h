#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "monitoring/activity_state.h"
#include "monitoring/call_presence.h"
#include "monitoring/idle_threshold.h"
#include "util/clock.h"
#include "util/stop_signal.h"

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
  // Runs `change` on the value under its lock and returns what it returns; `change` must not
  // take other locks.
  template <typename F>
  auto update(F&& change) {
    std::lock_guard lock(mutex_);
    return change(value_);
  }
  // Empties the value and returns what it held.
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

inline constexpr std::string_view kIdleEvent = "idle";
inline constexpr std::string_view kLockedEvent = "locked";

// An idle or locked period that has ended and is to be reported.
struct EndedPeriod {
  std::string_view event_type;  // kIdleEvent or kLockedEvent
  ClockReading started_at;
  // When the transition came, or the suspend, when the machine slept while the period was open.
  ClockReading ended_at;
};

// The outcome of a presence transition: whether the state changed, and the period the change
// ended (an idle period left or cut short by a lock, a locked period left), when one was open.
struct Transition {
  bool changed = false;
  std::optional<EndedPeriod> ended;
};

struct SessionTotals {
  std::uint64_t active = 0;
  std::uint64_t idle = 0;
  std::uint64_t locked = 0;
};

// One start of the monitoring loops: its own stop signal, and a count of its loops still running
// so that a stop can wait for them before a new run starts.
class MonitorRun {
 public:
  StopSignal& stop_signal() { return stop_; }
  void request_stop() { stop_.request(); }
  void loop_started() {
    std::lock_guard lock(mutex_);
    ++live_;
  }
  void loop_ended() {
    std::lock_guard lock(mutex_);
    if (--live_ == 0) ended_.notify_all();
  }
  // Blocks until every loop of the run has returned.
  void wait_ended() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return live_ == 0; });
  }

 private:
  StopSignal stop_;
  std::mutex mutex_;
  std::condition_variable ended_;
  int live_ = 0;
};

// What the monitoring loops, the session commands and the exit handler share about the session
// being recorded.
//
// Fields can be read and written one at a time as before; the presence transitions below change
// the state and its period fields together under one extra lock, so that the idle and lock
// detectors (and the lifecycle loop) can never interleave their writes within a transition. That
// lock is always taken first and the field locks only inside it.
class MonitoringContext {
 public:
  explicit MonitoringContext(const Clock& clock)
      : last_activity_at(clock.now_utc()), clock_(clock) {}

  Guarded<std::optional<std::string>> session_id;
  Guarded<std::optional<std::string>> user_id;
  Guarded<std::optional<std::string>> hostname;
  Guarded<std::optional<ClockReading>> idle_started_at;
  Guarded<std::optional<ClockReading>> locked_started_at;
  // When the state last became Active (the session's start, a return, an unlock): an idle or
  // locked period dated back from a later signal never starts before it.
  Guarded<std::optional<ClockReading>> active_since;
  Guarded<UtcTime> last_activity_at;
  Guarded<std::optional<ClockReading>> inactive_since;
  Guarded<std::optional<std::chrono::year_month_day>> session_date;
  std::atomic<std::uint64_t> active_seconds{0};
  std::atomic<std::uint64_t> idle_seconds{0};
  std::atomic<std::uint64_t> locked_seconds{0};
  Guarded<ActivityState> activity_state{ActivityState::Active};
  std::atomic<bool> monitors_started{false};
  // Set while the time since the last input cannot be read on this desktop: presence is then
  // unknown and no idle period is recorded.
  std::atomic<bool> idle_detection_unavailable{false};
  // No input for this long is idle; only a test build's agent shortens it.
  std::atomic<std::uint64_t> idle_threshold_ms{kIdleThresholdMs};
  // Microphone use: presence without input, and the calls it records.
  CallPresence call;
  // The loops now running, if any.
  Guarded<std::shared_ptr<MonitorRun>> run;

  // Fresh presence state and zero totals for a session that starts now. Leaves the session, user
  // and host fields to the caller.
  void reset_for_session();
  // The same for a session that began at `began` (a midnight rollover noticed a little later).
  void reset_for_session(const ClockReading& began);
  // reset_for_session, then records into `id` for `user` on `host`.
  void begin_session(std::string id, std::string user, std::string host);

  // Periods end at `now`, or at the suspend when the machine slept while they were open.
  //
  // Active → Idle at `now`: the idle period opens and inactivity starts if it had not.
  Transition enter_idle(const ClockReading& now);
  // Idle → Active: the user is back; the idle period ends.
  Transition leave_idle(const ClockReading& now);
  // Active or Idle → Locked at `now`: an open idle period ends, the locked period opens.
  Transition enter_locked(const ClockReading& now);
  // Locked → Active: the locked period ends.
  Transition unlock(const ClockReading& now);
  // While still in `state` (Idle or Locked): when its open period is more than 299 whole seconds
  // old, or the machine slept since it opened, ends it and opens the next one at `now`.
  std::optional<EndedPeriod> cut_long_period(ActivityState state, const ClockReading& now);
  // Takes the period open in the current state, ending it at `now`, if any; the state stays.
  std::optional<EndedPeriod> take_open_period(const ClockReading& now);
  // After the session was closed for sustained inactivity: nothing is recorded until a new
  // session starts.
  void suspend_after_inactivity();
  // Everything back to the stopped state; last activity is `now`.
  void clear_for_stop(UtcTime now);

  // Counts a period `length` long into the total of `event_type` ("idle", "locked", anything else:
  // active) and answers the whole seconds it adds: the periods' time counted so far rounded to the
  // second, less the seconds the total held. A total thus stays within half a second of its
  // periods' time however many periods it has, where whole seconds counted per period would let
  // up to a second per period add up. Each period adds at least its whole seconds, at most one
  // more.
  std::uint64_t count_period(std::string_view event_type, std::chrono::nanoseconds length);
  // Takes back a period counted by count_period (`seconds` is its answer) whose event could not be
  // stored, so that a total keeps equal to its stored events' sum.
  void uncount_period(std::string_view event_type, std::chrono::nanoseconds length,
                      std::uint64_t seconds);
  SessionTotals totals() const;

  const Clock& clock() const { return clock_; }

 private:
  // Zeroes the periods' time behind the totals (with the totals themselves).
  void clear_counted_time();
  // The periods' time and the total of `event_type`; under counted_mutex_.
  std::tuple<std::chrono::nanoseconds&, std::atomic<std::uint64_t>&> counted_total(
      std::string_view event_type);

  std::mutex transition_mutex_;
  // The periods' own time counted into each total; guarded by counted_mutex_.
  std::mutex counted_mutex_;
  std::chrono::nanoseconds counted_active_{0};
  std::chrono::nanoseconds counted_idle_{0};
  std::chrono::nanoseconds counted_locked_{0};
  const Clock& clock_;
};

}  // namespace corvane
