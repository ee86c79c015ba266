#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/capture_watch.h"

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
  // The company's policy turned call presence off: the microphone is not looked at.
  std::atomic<bool> switched_off{false};

  // The programs capturing at the lock detector's last look, and whether each counts.
  std::vector<platform::CapturingProgram> programs() const {
    std::lock_guard lock(mutex_);
    return programs_;
  }
  void set_programs(std::vector<platform::CapturingProgram> programs) {
    std::lock_guard lock(mutex_);
    programs_ = std::move(programs);
  }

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
  std::vector<platform::CapturingProgram> programs_;
};

}  // namespace corvane
