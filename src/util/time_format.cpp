#include "util/time_format.h"

#include <fmt/format.h>

#include <cctype>

namespace corvane {
namespace {

using namespace std::chrono;

std::string fraction_digits(std::int64_t nanos) {
  if (nanos == 0) return {};
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

std::string format_local(sys_time<nanoseconds> local, minutes offset) {
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> tod{local - day};
  const auto abs_offset = offset < minutes{0} ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", int(ymd.year()),
                     unsigned(ymd.month()), unsigned(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count(),
                     fraction_digits(tod.subseconds().count()), offset < minutes{0} ? '-' : '+',
                     abs_offset.count() / 60, abs_offset.count() % 60);
}

// Reads exactly `n` digits at `pos`.
std::optional<int> read_digits(std::string_view s, std::size_t& pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += n;
  return value;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string format_rfc3339_utc(UtcTime t) {
  return format_local(t, minutes{0});
}

std::string format_utc_bound(UtcTime t) {
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> tod{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), tod.hours().count(), tod.minutes().count(),
                     tod.seconds().count());
}

std::string format_utc_clock(UtcTime t) {
  const auto secs = floor<seconds>(t);
  const hh_mm_ss<seconds> tod{secs - floor<days>(secs)};
  return fmt::format("{:02}:{:02}:{:02}", tod.hours().count(), tod.minutes().count(),
                     tod.seconds().count());
}

std::optional<Rfc3339Time> parse_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  const auto y = read_digits(s, pos, 4);
  if (!y || !expect(s, pos, '-')) return std::nullopt;
  const auto mo = read_digits(s, pos, 2);
  if (!mo || !expect(s, pos, '-')) return std::nullopt;
  const auto d = read_digits(s, pos, 2);
  if (!d || pos >= s.size()) return std::nullopt;
  const char sep = s[pos++];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  const auto h = read_digits(s, pos, 2);
  if (!h || !expect(s, pos, ':')) return std::nullopt;
  const auto mi = read_digits(s, pos, 2);
  if (!mi || !expect(s, pos, ':')) return std::nullopt;
  const auto se = read_digits(s, pos, 2);
  if (!se) return std::nullopt;

  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t i = digits; i < 9; ++i)
      nanos *= 10;
  }

  if (pos >= s.size()) return std::nullopt;
  minutes offset{0};
  const char z = s[pos++];
  if (z == 'Z' || z == 'z') {
  } else if (z == '+' || z == '-') {
    const auto oh = read_digits(s, pos, 2);
    if (!oh || !expect(s, pos, ':')) return std::nullopt;
    const auto om = read_digits(s, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset = minutes{*oh * 60 + *om};
    if (z == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  const year_month_day ymd{year{*y}, month{unsigned(*mo)}, day{unsigned(*d)}};
  // Leap seconds (":60") are accepted as RFC 3339 allows and fold into the next second.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  const auto local = sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*se} + nanoseconds{nanos};
  return Rfc3339Time{local - offset, offset};
}

std::string format_rfc3339(const Rfc3339Time& t) {
  return format_local(t.instant + t.offset, t.offset);
}

}  // namespace corvane
