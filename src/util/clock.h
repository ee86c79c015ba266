#pragma once

#include <chrono>
#include <cstdint>

namespace corvane {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The one source of time for the core. Loops and stores take it by reference so that tests can
// drive them with a manual clock instead of sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual UtcTime now_utc() const = 0;
  // Calendar date of `t` in the workstation's local time zone.
  virtual std::chrono::year_month_day local_date(UtcTime t) const = 0;
  // Keeps counting while the machine is suspended, unlike steady_clock on Linux.
  virtual std::chrono::nanoseconds monotonic() const = 0;
};

// The real clock of this machine.
const Clock& system_clock();

// Whole seconds since 1970-01-01 00:00:00 UTC, the fraction dropped (times before 1970 round
// towards negative infinity).
std::int64_t unix_seconds(UtcTime t);

}  // namespace corvane
