#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "util/clock.h"

namespace corvane::platform {

// A clock that moves only when told to, with the three readings of a real machine kept apart:
// the wall clock, the monotonic clock that counts suspend and the awake clock that does not.
// Local time is UTC shifted by an offset that a test may change (a change of time zone).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(UtcTime start, std::chrono::minutes local_offset = std::chrono::minutes{0})
      : wall_(start.time_since_epoch().count()), offset_minutes_(local_offset.count()) {}

  UtcTime now_utc() const override { return UtcTime{std::chrono::nanoseconds{wall_.load()}}; }
  std::chrono::local_seconds local_time(UtcTime t) const override {
    const std::chrono::minutes offset{offset_minutes_.load()};
    return std::chrono::local_seconds{
        std::chrono::floor<std::chrono::seconds>(t + offset).time_since_epoch()};
  }
  std::chrono::nanoseconds monotonic() const override {
    return std::chrono::nanoseconds{monotonic_.load()};
  }
  std::chrono::nanoseconds awake() const override {
    return std::chrono::nanoseconds{awake_.load()};
  }

  // Time passes with the machine awake: every reading moves.
  void advance(std::chrono::nanoseconds d) {
    wall_ += d.count();
    monotonic_ += d.count();
    awake_ += d.count();
  }
  // The machine sleeps for `d`: the wall and monotonic clocks move, the awake clock does not.
  void suspend(std::chrono::nanoseconds d) {
    wall_ += d.count();
    monotonic_ += d.count();
  }
  // The wall clock alone is stepped, as a clock adjustment would.
  void step_wall(std::chrono::nanoseconds d) { wall_ += d.count(); }
  void set_utc(UtcTime t) { wall_ = t.time_since_epoch().count(); }
  void set_local_offset(std::chrono::minutes offset) { offset_minutes_ = offset.count(); }

 private:
  std::atomic<std::int64_t> wall_;
  std::atomic<std::int64_t> monotonic_{0};
  std::atomic<std::int64_t> awake_{0};
  std::atomic<std::int64_t> offset_minutes_;
};

}  // namespace corvane::platform
