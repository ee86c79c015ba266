#pragma once

#include <atomic>

#include "platform/presence.h"

namespace corvane::platform {

// Presence as the test sets it.
class SimPresence final : public Presence {
 public:
  void set_input_idle_ms(std::uint64_t ms) { idle_ms_ = ms; }
  void set_locked(bool locked) { locked_ = locked; }

  std::uint64_t input_idle_ms() override { return idle_ms_; }
  bool is_desktop_locked() override { return locked_; }

 private:
  std::atomic<std::uint64_t> idle_ms_{0};
  std::atomic<bool> locked_{false};
};

}  // namespace corvane::platform
