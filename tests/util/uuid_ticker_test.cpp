#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/sim/manual_clock.h"
#include "platform/uuid.h"
#include "util/ticker.h"

namespace corvane {
namespace {

using namespace std::chrono;

TEST(Uuid, IsLowerCaseVersion4WithRfc4122Variant) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto id = platform::new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Ticker, FirstTickAtOnceThenEveryPeriod) {
  Ticker t(30s, 100s);
  EXPECT_TRUE(t.take(100s));
  EXPECT_FALSE(t.take(100s));
  EXPECT_EQ(t.remaining(110s), 20s);
  EXPECT_FALSE(t.take(129s));
  EXPECT_TRUE(t.take(130s));
}

TEST(Ticker, AfterAGapOneTickFiresAndTheScheduleStartsAgainFromIt) {
  struct Gap {
    nanoseconds late;
    int fired;
    nanoseconds next_in;
  };
  // A tick body that overran by less than a period keeps the schedule; a gap of a period or more
  // (95 s; a night's suspend) fires one tick, not one per missed period.
  for (const Gap gap : {Gap{10s, 1, 20s}, Gap{65s, 1, 30s}, Gap{14h, 1, 30s}}) {
    Ticker t(30s, 0s);
    ASSERT_TRUE(t.take(0s));
    const auto now = 30s + gap.late;
    int fired = 0;
    while (t.take(now))
      ++fired;
    EXPECT_EQ(fired, gap.fired) << gap.late.count();
    EXPECT_EQ(t.remaining(now), gap.next_in) << gap.late.count();
  }
}

TEST(Ticker, WaitReturnsAtOnceWhenDueAndFalseOnStop) {
  platform::ManualClock clock(UtcTime{});
  Ticker t(1h, clock.monotonic());
  StopSignal stop;
  EXPECT_TRUE(wait_for_tick(t, clock, stop));
  stop.request();
  EXPECT_FALSE(wait_for_tick(t, clock, stop));
}

}  // namespace
}  // namespace corvane
