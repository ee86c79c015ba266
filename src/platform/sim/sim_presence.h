#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/presence.h"

namespace corvane::platform {

// Presence as the test sets it.
class SimPresence final : public Presence {
 public:
  void set_input_idle_ms(std::uint64_t ms) {
    idle_ms_ = ms;
    idle_readable_ = true;
  }
  // The desktop stops telling the idle time (until the next set_input_idle_ms).
  void set_idle_unreadable() { idle_readable_ = false; }
  void set_locked(bool locked) { locked_ = locked; }
  // The lock changes at `at`, a reading of the test's monotonic clock, as a signal would tell.
  void set_locked(bool locked, std::chrono::nanoseconds at) {
    locked_ = locked;
    changed_at_ = at.count();
  }

  std::optional<std::uint64_t> input_idle_ms() override {
    if (!idle_readable_) return std::nullopt;
    return idle_ms_.load();
  }
  bool is_desktop_locked() override { return locked_; }
  std::optional<std::chrono::nanoseconds> lock_changed_at() override {
    const auto at = changed_at_.load();
    if (at < 0) return std::nullopt;
    return std::chrono::nanoseconds{at};
  }

 private:
  std::atomic<std::uint64_t> idle_ms_{0};
  std::atomic<bool> idle_readable_{true};
  std::atomic<bool> locked_{false};
  std::atomic<std::int64_t> changed_at_{-1};
};

}  // namespace corvane::platform
