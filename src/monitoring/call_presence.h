#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "util/clock.h"

namespace corvane {

// Microphone use as the monitoring loops see it (see monitoring/call_tracking.h).
class CallPresence {
 public:
  // The stretch of presence without input now open: where it began, where its unreported piece
  // begins, and the session it belongs to.
  struct Stretch {
    ClockReading origin;
    ClockReading piece;
    std::string session_id;
  };

  // As the lock detector last saw it.
  std::atomic<bool> capturing{false};
  // Shown to the employee: a capture keeps the recorded, unlocked session present.
  std::atomic<bool> in_call{false};
  std::atomic<bool> unavailable{false};

  std::optional<Stretch> stretch() const {
    std::lock_guard lock(mutex_);
    return stretch_;
  }
  void open(Stretch stretch) {
    std::lock_guard lock(mutex_);
    stretch_ = std::move(stretch);
  }
  std::optional<Stretch> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(stretch_, std::nullopt);
  }
  void piece_reported(const ClockReading& at) {
    std::lock_guard lock(mutex_);
    if (stretch_) stretch_->piece = at;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Stretch> stretch_;
};

}  // namespace corvane
