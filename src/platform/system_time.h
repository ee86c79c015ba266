#pragma once

#include <chrono>

#include "util/clock.h"

namespace corvane::platform {

UtcTime utc_now();
// The local clock's reading of `t`, whole seconds, in the local time zone as it is at the call: a
// change of zone is followed without a restart.
std::chrono::local_seconds local_time(UtcTime t);
// Time since boot, including time spent suspended.
std::chrono::nanoseconds boot_time();
// Time since boot, without the time spent suspended.
std::chrono::nanoseconds awake_time();

}  // namespace corvane::platform
