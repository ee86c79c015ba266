#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.h"

namespace corvane {

// Part of a day during which the local clock shows one hour (0 to 23): from `start` until the
// next stretch's start, the last one until the day's end.
struct LocalHourStretch {
  UtcTime start;
  int hour = 0;
};

// One local calendar day as the instants it spans: [start, end).
struct LocalDay {
  std::chrono::year_month_day date;
  UtcTime start;
  UtcTime end;
  // In order from `start`. When the clock goes back, the repeated hour has two stretches; when it
  // goes forward, the skipped hour has none.
  std::vector<LocalHourStretch> hours;
};

// "YYYY-MM-DD", a real calendar date; nothing otherwise.
std::optional<std::chrono::year_month_day> parse_local_date(std::string_view text);

std::string format_local_date(std::chrono::year_month_day date);

// The instants of `date` in the workstation's time zone, found through the clock's own local
// dates and times so that a day of 23 or 25 hours is what the clock says it is.
LocalDay local_day(const Clock& clock, std::chrono::year_month_day date);

// The hour the local clock showed at `t`, an instant of `day`.
int local_hour(const LocalDay& day, UtcTime t);

}  // namespace corvane
