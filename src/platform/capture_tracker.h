#pragma once

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/capture_watch.h"

namespace corvane::platform {

// Turns successive readings of "is anything capturing" into the state and the moment it last
// changed. Not thread-safe: its owner guards it.
class CaptureTracker {
 public:
  // `programs` are those capturing at `now` (a boot_time() reading).
  CaptureActivity observe(std::vector<CapturingProgram> programs, std::chrono::nanoseconds now) {
    const bool capturing = std::ranges::any_of(programs, &CapturingProgram::counts);
    if (capturing != state_.capturing) {
      state_.capturing = capturing;
      state_.since = now;
    }
    state_.programs = std::move(programs);
    return state_;
  }
  CaptureActivity state() const { return state_; }

 private:
  CaptureActivity state_;
};

}  // namespace corvane::platform
