#pragma once

#include <cstdint>

namespace corvane {

// No keyboard or mouse input for this long is idle.
inline constexpr std::uint64_t kIdleThresholdMs = 300'000;

}  // namespace corvane
