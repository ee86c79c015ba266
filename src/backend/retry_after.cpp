#include "backend/retry_after.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string>
#include <vector>

namespace corvane {
namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

std::optional<long long> digits_value(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<unsigned> month_number(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (name == kMonths[i]) return i + 1;
  }
  return std::nullopt;
}

// "HH:MM:SS" as seconds of the day.
std::optional<long long> time_of_day(std::string_view text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const auto h = digits_value(text.substr(0, 2));
  const auto m = digits_value(text.substr(3, 2));
  const auto s = digits_value(text.substr(6, 2));
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
  return *h * 3600 + *m * 60 + *s;
}

std::vector<std::string_view> date_words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ' || text[i] == '-' || text[i] == ',') {
      if (i > start) out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// In whole seconds: a time point of nanoseconds ends in 2262, and a server may name any year.
std::optional<std::chrono::sys_seconds> http_date(std::string_view text) {
  // IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT" and
  // asctime "Sun Nov  6 08:49:37 1994" all split into the same five words after the weekday.
  const auto w = date_words(text);
  if (w.size() < 5) return std::nullopt;
  std::string_view day, month, year, hms;
  if (w.size() == 6 && w[5] == "GMT") {
    day = w[1], month = w[2], year = w[3], hms = w[4];
  } else if (w.size() == 5) {
    month = w[1], day = w[2], hms = w[3], year = w[4];
  } else {
    return std::nullopt;
  }
  const auto d = digits_value(day);
  const auto m = month_number(month);
  auto y = digits_value(year);
  const auto seconds = time_of_day(hms);
  if (!d || !m || !y || !seconds || day.size() > 2) return std::nullopt;
  // A two-digit year more than 50 years ahead is in the past century (RFC 9110).
  if (year.size() == 2) *y += *y < 70 ? 2000 : 1900;
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(*y)},
                                         std::chrono::month{*m},
                                         std::chrono::day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_seconds{std::chrono::sys_days{date}} + std::chrono::seconds{*seconds};
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
  return http_date(trim_blanks(text));
}

std::optional<std::chrono::seconds> parse_retry_after(std::string_view header, UtcTime now) {
  header = trim_blanks(header);
  if (header.empty()) return std::nullopt;
  if (std::isdigit(static_cast<unsigned char>(header.front()))) {
    const auto seconds = digits_value(header);
    if (!seconds) return std::nullopt;
    return std::min(std::chrono::seconds{*seconds}, kLongestRetryAfter);
  }
  const auto at = http_date(header);
  if (!at) return std::nullopt;
  // Whole seconds on both sides: the wait rounds up to the next second of `now`.
  const auto from = std::chrono::floor<std::chrono::seconds>(now);
  if (*at <= from) return std::chrono::seconds{0};
  return std::min(*at - from, kLongestRetryAfter);
}

}  // namespace corvane
