#pragma once

#include <atomic>
#include <chrono>

#include "util/clock.h"

namespace corvane {

// A clock that moves only when told to. Local time is UTC shifted by a fixed offset.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(UtcTime start, std::chrono::minutes local_offset = std::chrono::minutes{0})
      : now_(start.time_since_epoch().count()), offset_(local_offset) {}

  UtcTime now_utc() const override { return UtcTime{std::chrono::nanoseconds{now_.load()}}; }
  std::chrono::year_month_day local_date(UtcTime t) const override {
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t + offset_)};
  }
  std::chrono::nanoseconds monotonic() const override {
    return std::chrono::nanoseconds{mono_.load()};
  }

  // Moves both the wall clock and the monotonic clock.
  void advance(std::chrono::nanoseconds d) {
    now_ += d.count();
    mono_ += d.count();
  }
  // Moves the wall clock only, as a clock adjustment would.
  void set_utc(UtcTime t) { now_ = t.time_since_epoch().count(); }

 private:
  std::atomic<std::int64_t> now_;
  std::atomic<std::int64_t> mono_{0};
  std::chrono::minutes offset_;
};

}  // namespace corvane
