#include "util/clock.h"

#include <algorithm>

namespace corvane {

std::int64_t unix_seconds(UtcTime t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

std::chrono::nanoseconds suspended_between(const ClockReading& earlier, const ClockReading& later) {
  const auto asleep = (later.monotonic - later.awake) - (earlier.monotonic - earlier.awake);
  return asleep >= kSuspendResolution ? asleep : std::chrono::nanoseconds{0};
}

ClockReading end_before_suspend(const ClockReading& start, const ClockReading& now) {
  const auto asleep = suspended_between(start, now);
  if (asleep == std::chrono::nanoseconds{0}) return now;
  // The loops notice a resume within a second or so, so the suspend began about as long before
  // `now` as it lasted.
  return {now.wall - asleep, now.monotonic - asleep, now.awake};
}

ClockReading reading_at(const ClockReading& now, std::chrono::nanoseconds at) {
  const auto back = std::max(now.monotonic - at, std::chrono::nanoseconds{0});
  return {now.wall - back, now.monotonic - back,
          std::max(now.awake - back, std::chrono::nanoseconds{0})};
}

std::int64_t whole_seconds_between(const ClockReading& start, const ClockReading& end) {
  return std::chrono::duration_cast<std::chrono::seconds>(end.monotonic - start.monotonic).count();
}

std::int64_t counted_seconds(const ClockReading& start, const ClockReading& end) {
  if (end.monotonic - start.monotonic < std::chrono::seconds{1}) return 0;
  using std::chrono::floor;
  using std::chrono::seconds;
  return (floor<seconds>(end.monotonic) - floor<seconds>(start.monotonic)).count();
}

}  // namespace corvane
