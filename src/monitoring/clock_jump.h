#pragma once

#include <chrono>
#include <optional>

#include "util/clock.h"

namespace corvane {

// The wall clock moved this much more (or less) than the monotonic clock between two looks: set
// by hand, or by a time service after a long drift. A suspend moves both alike.
inline constexpr std::chrono::seconds kClockJumpThreshold{120};

// Compares each reading with the previous one.
class ClockJumpWatch {
 public:
  // How far the wall clock jumped since the previous reading (positive: forward); none at the
  // first reading or within the threshold.
  std::optional<std::chrono::nanoseconds> look(const ClockReading& now);

 private:
  std::optional<ClockReading> previous_;
};

}  // namespace corvane
