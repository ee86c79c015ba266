#include "sessions/session_lifecycle.h"

#include "monitoring/focus_tracking.h"
#include "monitoring/presence_detectors.h"
#include "monitoring_fixture.h"
#include "sessions/session_records.h"

namespace corvane::testing {
namespace {

struct LifecycleTest : MonitoringFixture {
  LifecycleTest() : MonitoringFixture(UtcTime{sys_days{2025y / March / 4} + 23h + 50min}) {}

  std::string start_created_session() {
    auto created = create_session(app, "u1", "host-1");
    EXPECT_TRUE(created) << created.error();
    begin_session(created->session_id);
    return created->session_id;
  }
  json session_row(const std::string& id) {
    for (auto& row : queued("work_sessions")) {
      if (row["_target"] == id) return row;
    }
    return nullptr;
  }
};

TEST_F(LifecycleTest, MidnightRolloverWhileIdleClosesTheDayAndOpensANewSession) {
  const auto first = start_created_session();
  sim.sim.presence.set_input_idle_ms(300'000);
  advance(5min);
  idle_detector_tick(app);
  const auto last_activity = ctx.last_activity_at.get();
  advance(5min + 30s);  // 00:00:30 the next day
  ASSERT_TRUE(session_lifecycle_tick(app));

  const auto second = ctx.session_id.get();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, first);
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Active);
  EXPECT_EQ(ctx.session_date.get(), year_month_day{2025y / March / 5});
  EXPECT_EQ(ctx.idle_seconds.load(), 0u);

  // The first session never reached the backend: its close is folded into its creation.
  const auto closed = session_row(first);
  EXPECT_EQ(closed["_operation"], "INSERT");
  EXPECT_EQ(closed["ended_at"], format_rfc3339_utc(last_activity));
  // The day ends at midnight, not at the tick that noticed it 30 s later.
  const auto midnight = format_rfc3339_utc(UtcTime{sys_days{2025y / March / 5}});
  EXPECT_EQ(closed["total_idle_seconds"], 600);
  EXPECT_EQ(closed["total_active_seconds"], 0);
  EXPECT_EQ(session_row(*second)["user_id"], "u1");
  EXPECT_FALSE(session_row(*second).contains("ended_at"));
  EXPECT_EQ(session_row(*second)["started_at"], midnight);
  const auto idle = queued("activity_events", "idle");
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0]["ended_at"], midnight);

  EXPECT_TRUE(logged("INFO lifecycle: Midnight rollover \u2014 closing session " + first));
  EXPECT_TRUE(logged("INFO lifecycle: Midnight rollover \u2014 new session " + *second));
  // The interface still names the session it was given.
  EXPECT_FALSE(app.session_state->snapshot().session_id);
}

TEST_F(LifecycleTest, TwoHoursIdleOrLockedCloseTheSessionAndTheUsersReturnOpensANewOne) {
  sim.clock.set_utc(kMorning);
  const auto first = start_created_session();
  sim.sim.presence.set_locked(true);
  lock_detector_tick(app);
  const auto last_activity = ctx.last_activity_at.get();

  advance(7199s);
  session_lifecycle_tick(app);
  EXPECT_EQ(ctx.session_id.get(), first);
  advance(1s);
  session_lifecycle_tick(app);
  EXPECT_FALSE(ctx.session_id.get());
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Active);
  EXPECT_EQ(ctx.locked_seconds.load(), 0u);
  EXPECT_TRUE(logged("INFO lifecycle: Sustained inactivity >2h \u2014 closing session " + first));
  const auto closed = session_row(first);
  EXPECT_EQ(closed["ended_at"], format_rfc3339_utc(last_activity));
  EXPECT_EQ(closed["total_locked_seconds"], 7200);

  // Suspended: nothing is recorded, and a new session waits for input within 60 s on an
  // unlocked desktop.
  struct Step {
    std::uint64_t idle_ms;
    bool locked;
    bool restarts;
  };
  for (const Step step :
       {Step{60'001, false, false}, Step{1'000, true, false}, Step{60'000, false, true}}) {
    sim.sim.presence.set_input_idle_ms(step.idle_ms);
    sim.sim.presence.set_locked(step.locked);
    advance(60s);
    session_lifecycle_tick(app);
    EXPECT_EQ(ctx.session_id.get().has_value(), step.restarts) << step.idle_ms;
  }
  const auto second = *ctx.session_id.get();
  EXPECT_TRUE(logged("INFO lifecycle: Auto-restarted session " + second + " after user return"));
  EXPECT_EQ(session_row(second)["computer_hostname"], "host-1");
  EXPECT_EQ(ctx.last_activity_at.get(), now());
}

TEST_F(LifecycleTest, WhereIdleTimeCannotBeReadAnUnlockedDesktopRestartsTheSession) {
  sim.clock.set_utc(kMorning);
  const auto first = start_created_session();
  sim.sim.presence.set_idle_unreadable();
  sim.sim.presence.set_locked(true);
  lock_detector_tick(app);
  advance(2h);
  session_lifecycle_tick(app);
  ASSERT_FALSE(ctx.session_id.get());

  advance(60s);
  session_lifecycle_tick(app);
  EXPECT_FALSE(ctx.session_id.get());  // still locked
  sim.sim.presence.set_locked(false);
  advance(60s);
  session_lifecycle_tick(app);
  ASSERT_TRUE(ctx.session_id.get());
  EXPECT_NE(*ctx.session_id.get(), first);
}

TEST_F(LifecycleTest, InactivityCountsFromWhenTheStateLeftActive) {
  sim.clock.set_utc(kMorning);
  start_created_session();
  sim.sim.presence.set_input_idle_ms(300'000);
  idle_detector_tick(app);
  advance(3600s);
  sim.sim.presence.set_locked(true);
  lock_detector_tick(app);  // idle then locked: one stretch of inactivity
  advance(3599s);
  session_lifecycle_tick(app);
  EXPECT_TRUE(ctx.session_id.get());
  advance(1s);
  session_lifecycle_tick(app);
  EXPECT_FALSE(ctx.session_id.get());
}

}  // namespace
}  // namespace corvane::testing
