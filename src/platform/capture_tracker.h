#pragma once

#include <chrono>

#include "platform/capture_watch.h"

namespace corvane::platform {

// Turns successive readings of "is anything capturing" into the state and the moment it last
// changed. Not thread-safe: its owner guards it.
class CaptureTracker {
 public:
  // `now` is a boot_time() reading.
  CaptureActivity observe(bool capturing, std::chrono::nanoseconds now) {
    if (capturing != state_.capturing) state_ = {capturing, now};
    return state_;
  }
  CaptureActivity state() const { return state_; }

 private:
  CaptureActivity state_;
};

}  // namespace corvane::platform
