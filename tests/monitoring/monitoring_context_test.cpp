#include "monitoring/monitoring_context.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "monitoring/heartbeat_counters.h"
#include "platform/sim/manual_clock.h"

namespace corvane {
namespace {

using namespace std::chrono;

TEST(MonitoringContext, ResetForSessionClearsPresenceAndTotalsButNotTheSession) {
  // 23:30 UTC is already the next day at UTC+1.
  platform::ManualClock clock(sys_days{2025y / March / 4} + 23h + 30min, minutes{60});
  MonitoringContext ctx(clock);
  EXPECT_EQ(ctx.last_activity_at.get(), clock.now_utc());

  ctx.session_id.set("s1");
  ctx.user_id.set("u1");
  ctx.hostname.set("h");
  ctx.activity_state.set(ActivityState::Locked);
  ctx.idle_started_at.set(clock.now());
  ctx.locked_started_at.set(clock.now());
  ctx.inactive_since.set(clock.now());
  ctx.active_seconds = 5;
  ctx.idle_seconds = 6;
  ctx.locked_seconds = 7;
  clock.advance(minutes{10});

  ctx.reset_for_session();
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Active);
  EXPECT_FALSE(ctx.idle_started_at.get());
  EXPECT_FALSE(ctx.locked_started_at.get());
  EXPECT_FALSE(ctx.inactive_since.get());
  EXPECT_EQ(ctx.last_activity_at.get(), clock.now_utc());
  EXPECT_EQ(ctx.session_date.get(), year_month_day{2025y / March / 5});
  EXPECT_EQ(ctx.active_seconds + ctx.idle_seconds + ctx.locked_seconds, 0u);
  EXPECT_EQ(ctx.session_id.get(), "s1");
  EXPECT_EQ(ctx.user_id.get(), "u1");
  EXPECT_EQ(ctx.hostname.get(), "h");
}

TEST(MonitoringContext, InactiveSinceIsSetOnlyWhenEmpty) {
  platform::ManualClock clock(sys_days{2025y / March / 4});
  MonitoringContext ctx(clock);
  const auto first = clock.now();
  EXPECT_TRUE(ctx.inactive_since.set_if_empty(first));
  EXPECT_FALSE(ctx.inactive_since.set_if_empty(
      ClockReading{first.wall + hours{1}, first.monotonic + hours{1}, first.awake + hours{1}}));
  EXPECT_EQ(ctx.inactive_since.get(), first);
}

TEST(HeartbeatCounters, ExchangedWithoutLosingCounts) {
  auto counters = std::make_shared<HeartbeatCounters>();

  std::uint64_t flushed = 0;
  {
    std::vector<std::jthread> inputs;
    for (int t = 0; t < 4; ++t) {
      inputs.emplace_back([&counters] {
        for (int i = 0; i < 10000; ++i)
          counters->keyboard_strokes += 1;
      });
    }
    for (int i = 0; i < 100; ++i)
      flushed += counters->keyboard_strokes.exchange(0);
  }
  flushed += counters->keyboard_strokes.exchange(0);
  EXPECT_EQ(flushed, 40000u);
}

}  // namespace
}  // namespace corvane
