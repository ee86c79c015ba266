#include "util/time_format.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::chrono;

UtcTime at(sys_days day, seconds s, nanoseconds frac = nanoseconds{0}) {
  return day + s + frac;
}

constexpr auto kDay = sys_days{2025y / March / 4};

TEST(Rfc3339Format, UsesFewestFractionDigitsAndPlusZeroOffset) {
  const struct {
    nanoseconds frac;
    const char* expected;
  } cases[] = {
      {nanoseconds{0}, "2025-03-04T08:15:30+00:00"},
      {milliseconds{500}, "2025-03-04T08:15:30.500+00:00"},
      {microseconds{123456}, "2025-03-04T08:15:30.123456+00:00"},
      {nanoseconds{1234}, "2025-03-04T08:15:30.000001234+00:00"},
      {nanoseconds{123456700}, "2025-03-04T08:15:30.123456700+00:00"},
      {nanoseconds{999'999'999}, "2025-03-04T08:15:30.999999999+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339_utc(at(kDay, 8h + 15min + 30s, c.frac)), c.expected);
  }
}

TEST(Rfc3339Format, BoundAndClockForms) {
  const auto t = at(kDay, 8h + 5min + 3s, milliseconds{999});
  EXPECT_EQ(format_utc_bound(t), "2025-03-04T08:05:03Z");
  EXPECT_EQ(format_utc_clock(t), "08:05:03");
  EXPECT_EQ(unix_seconds(t), 1741075503);
}

TEST(Rfc3339Parse, AcceptsSeparatorsFractionsAndOffsets) {
  const struct {
    const char* text;
    UtcTime instant;
    minutes offset;
  } cases[] = {
      {"2025-03-04T08:15:30+00:00", at(kDay, 8h + 15min + 30s), 0min},
      {"2025-03-04t08:15:30Z", at(kDay, 8h + 15min + 30s), 0min},
      {"2025-03-04 08:15:30z", at(kDay, 8h + 15min + 30s), 0min},
      {"2025-03-04T10:15:30.5+02:00", at(kDay, 8h + 15min + 30s, milliseconds{500}), 120min},
      {"2025-03-04T03:45:30.123456-04:30", at(kDay, 8h + 15min + 30s, microseconds{123456}),
       -270min},
      {"2025-03-04T08:15:30.1234567891+00:00", at(kDay, 8h + 15min + 30s, nanoseconds{123456789}),
       0min},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->instant, c.instant) << c.text;
    EXPECT_EQ(parsed->offset, c.offset) << c.text;
  }
}

TEST(Rfc3339Parse, RejectsMalformedText) {
  for (const char* text :
       {"", "2025-03-04", "2025-03-04T08:15:30", "2025-03-04X08:15:30Z", "2025-02-30T08:15:30Z",
        "2025-03-04T24:00:00Z", "2025-03-04T08:15:30.Z", "2025-03-04T08:15:30+0200",
        "2025-03-04T08:15:30Z trailing", "25-03-04T08:15:30Z"}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
}

TEST(Rfc3339Parse, WritesBackInTheSameOffsetAfterArithmetic) {
  auto t = parse_rfc3339("2025-03-04T23:59:30.250+02:00");
  ASSERT_TRUE(t);
  t->instant += 60s;
  EXPECT_EQ(format_rfc3339(*t), "2025-03-05T00:00:30.250+02:00");

  auto z = parse_rfc3339("2025-12-31T23:59:30Z");
  ASSERT_TRUE(z);
  z->instant += 60s;
  EXPECT_EQ(format_rfc3339(*z), "2026-01-01T00:00:30+00:00");
}

}  // namespace
}  // namespace corvane
