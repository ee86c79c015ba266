#pragma once

#include <chrono>
#include <cstdint>

namespace corvane {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// One moment read from every clock at once: the wall clock for the times stamped on rows, the
// monotonic clock (which keeps counting while the machine is suspended) for every duration, and
// the awake clock (which stops while suspended) to tell how long the machine slept in between.
struct ClockReading {
  UtcTime wall;
  std::chrono::nanoseconds monotonic{0};
  std::chrono::nanoseconds awake{0};

  friend bool operator==(const ClockReading&, const ClockReading&) = default;
};

// The one source of time for the core. Loops and stores take it by reference so that tests can
// drive them with a manual clock instead of sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual UtcTime now_utc() const = 0;
  // What the workstation's clock showed at `t` (whole seconds), in its local time zone as it is
  // now: around a change of hour two instants may read the same, and some readings never occur.
  virtual std::chrono::local_seconds local_time(UtcTime t) const = 0;
  // Calendar date of `t` in the workstation's local time zone as it is now.
  std::chrono::year_month_day local_date(UtcTime t) const {
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(local_time(t))};
  }
  // Keeps counting while the machine is suspended, unlike steady_clock on Linux.
  virtual std::chrono::nanoseconds monotonic() const = 0;
  // Stops while the machine is suspended.
  virtual std::chrono::nanoseconds awake() const = 0;

  ClockReading now() const { return {now_utc(), monotonic(), awake()}; }
};

// Whole seconds since 1970-01-01 00:00:00 UTC, the fraction dropped (times before 1970 round
// towards negative infinity).
std::int64_t unix_seconds(UtcTime t);

// Shorter gaps between the two monotonic clocks are their different resolutions, not a suspend.
inline constexpr std::chrono::nanoseconds kSuspendResolution = std::chrono::seconds{1};

// How long the machine was suspended between two readings; zero when it was not.
std::chrono::nanoseconds suspended_between(const ClockReading& earlier, const ClockReading& later);

// Where something open since `start` ends when it is closed at `now`: at `now`, or at the suspend
// when the machine slept since (a suspend is nobody's work, idle or locked time).
ClockReading end_before_suspend(const ClockReading& start, const ClockReading& now);

// Every clock's reading at the monotonic instant `at` (not after `now`), counted back from `now`.
ClockReading reading_at(const ClockReading& now, std::chrono::nanoseconds at);

// Whole seconds from `start` to `end` on the monotonic clock, truncated toward zero; a step of
// the wall clock in between changes nothing.
std::int64_t whole_seconds_between(const ClockReading& start, const ClockReading& end);

// The seconds a recorded period adds to its total: nothing under a second, else the whole seconds
// of the monotonic clock begun between `start` and `end`. The pieces of a stretch cut at
// fractions of a second (a focus record per window, an idle period in pieces) thus add up to the
// stretch's own whole seconds, where truncating each piece would lose up to a second per piece.
std::int64_t counted_seconds(const ClockReading& start, const ClockReading& end);

}  // namespace corvane
