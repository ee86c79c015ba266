#include "record/local_day.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace corvane {
namespace {

std::optional<int> digits(std::string_view text) {
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The first instant whose local date is `date` or later. Local dates only move forward with time
// (a time zone is at most a day away from UTC), so a search over two days around UTC midnight
// finds it to the second.
UtcTime first_instant_of(const Clock& clock, std::chrono::year_month_day date) {
  using namespace std::chrono;
  const sys_days utc_midnight{date};
  auto low = floor<seconds>(utc_midnight - days{2}).time_since_epoch().count();
  auto high = floor<seconds>(utc_midnight + days{2}).time_since_epoch().count();
  while (low < high) {
    const auto mid = low + (high - low) / 2;
    const UtcTime t{seconds{mid}};
    if (sys_days{clock.local_date(t)} >= utc_midnight) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return UtcTime{seconds{low}};
}

std::chrono::seconds local_offset(const Clock& clock, UtcTime t) {
  using namespace std::chrono;
  return clock.local_time(t).time_since_epoch() - floor<seconds>(t).time_since_epoch();
}

// The stretches of [start, end) by the hour the local clock shows. A stretch ends when the clock
// reaches its next hour or when the offset from UTC changes, whichever comes first; an offset is
// taken to change at most once within an hour.
std::vector<LocalHourStretch> hour_stretches(const Clock& clock, UtcTime start, UtcTime end) {
  using namespace std::chrono;
  std::vector<LocalHourStretch> stretches;
  for (UtcTime t = start; t < end;) {
    const local_seconds reading = clock.local_time(t);
    const auto hour = floor<hours>(reading - floor<days>(reading)).count();
    stretches.push_back({t, static_cast<int>(hour)});
    UtcTime next = t + (floor<hours>(reading) + hours{1} - reading);
    const seconds offset = local_offset(clock, t);
    if (local_offset(clock, next - seconds{1}) != offset) {
      auto low = floor<seconds>(t) + seconds{1};
      auto high = floor<seconds>(next) - seconds{1};  // the offset has changed here already
      while (low < high) {
        const auto mid = low + (high - low) / 2;
        if (local_offset(clock, mid) != offset) {
          high = mid;
        } else {
          low = mid + seconds{1};
        }
      }
      next = low;
    }
    t = std::min(next, end);
  }
  return stretches;
}

}  // namespace

std::optional<std::chrono::year_month_day> parse_local_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = digits(text.substr(0, 4));
  const auto m = digits(text.substr(5, 2));
  const auto d = digits(text.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*y},
                                         std::chrono::month{static_cast<unsigned>(*m)},
                                         std::chrono::day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string format_local_date(std::chrono::year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

LocalDay local_day(const Clock& clock, std::chrono::year_month_day date) {
  const std::chrono::sys_days next = std::chrono::sys_days{date} + std::chrono::days{1};
  LocalDay day{date,
               first_instant_of(clock, date),
               first_instant_of(clock, std::chrono::year_month_day{next}),
               {}};
  day.hours = hour_stretches(clock, day.start, day.end);
  return day;
}

int local_hour(const LocalDay& day, UtcTime t) {
  const auto after = std::ranges::upper_bound(day.hours, t, {}, &LocalHourStretch::start);
  return after == day.hours.begin() ? 0 : std::prev(after)->hour;
}

}  // namespace corvane
