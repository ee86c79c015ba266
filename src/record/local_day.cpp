#include "record/local_day.h"

#include <fmt/format.h>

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
  return {date, first_instant_of(clock, date),
          first_instant_of(clock, std::chrono::year_month_day{next})};
}

}  // namespace corvane
