#pragma once

#include <cstdint>

namespace corvane {

enum class ActivityState : std::uint8_t { Active = 0, Idle = 1, Locked = 2 };

}  // namespace corvane
