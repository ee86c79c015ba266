#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"

namespace corvane {

// One local calendar day as the instants it spans: [start, end).
struct LocalDay {
  std::chrono::year_month_day date;
  UtcTime start;
  UtcTime end;
};

// "YYYY-MM-DD", a real calendar date; nothing otherwise.
std::optional<std::chrono::year_month_day> parse_local_date(std::string_view text);

std::string format_local_date(std::chrono::year_month_day date);

// The instants of `date` in the workstation's time zone, found through the clock's own local
// dates so that a day of 23 or 25 hours is what the clock says it is.
LocalDay local_day(const Clock& clock, std::chrono::year_month_day date);

}  // namespace corvane
