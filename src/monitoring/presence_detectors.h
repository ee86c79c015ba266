#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "monitoring/idle_threshold.h"
#include "monitoring/monitoring_services.h"

namespace corvane {

inline constexpr std::chrono::seconds kIdleDetectorPeriod{30};
inline constexpr std::chrono::seconds kLockDetectorPeriod{5};
// What the log and the agent status say while the desktop does not tell the time since the last
// input.
inline constexpr std::string_view kIdleDetectionUnavailable = "idle detection unavailable";

// One tick of the idle detector: Active ↔ Idle from the time since the last input, long idle
// periods reported in pieces; nothing while that time cannot be read. False when the loop is to
// end.
bool idle_detector_tick(const MonitoringServices& services);

// One tick of the lock detector: Active or Idle → Locked → Active from the desktop's lock state,
// long locked periods reported in pieces. False when the loop is to end.
bool lock_detector_tick(const MonitoringServices& services);

// Both detectors' look once more, before the session being recorded closes (a stop, the exit): a
// return, a lock or an unlock since their last tick is dated where it happened, not lost in the
// period open at the close.
void settle_presence(const MonitoringServices& services);

}  // namespace corvane
