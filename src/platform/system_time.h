#pragma once

#include <chrono>

#include "util/clock.h"

namespace corvane::platform {

UtcTime utc_now();
std::chrono::year_month_day local_date(UtcTime t);
// Time since boot, including time spent suspended.
std::chrono::nanoseconds boot_time();

}  // namespace corvane::platform
