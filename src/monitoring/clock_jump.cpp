#include "monitoring/clock_jump.h"

#include <utility>

namespace corvane {

std::optional<std::chrono::nanoseconds> ClockJumpWatch::look(const ClockReading& now) {
  const auto previous = std::exchange(previous_, now);
  if (!previous) return std::nullopt;
  const auto jump = (now.wall - previous->wall) - (now.monotonic - previous->monotonic);
  if (jump > kClockJumpThreshold || jump < -kClockJumpThreshold) return jump;
  return std::nullopt;
}

}  // namespace corvane
