#pragma once

#include <chrono>
#include <cstdint>

#include "sessions/session_services.h"

namespace corvane {

inline constexpr std::chrono::seconds kLifecyclePeriod{60};
inline constexpr std::chrono::seconds kInactivityClose{7'200};
inline constexpr std::uint64_t kReturnedWithinMs = 60'000;

// One tick of the session lifecycle loop: a new session after midnight, the session closed after
// two hours idle or locked, a new one when the user comes back. False when the loop is to end.
bool session_lifecycle_tick(const SessionServices& services);

}  // namespace corvane
