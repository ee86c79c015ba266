#include "monitoring/presence_detectors.h"

#include "monitoring/activity_events.h"
#include "monitoring/focus_tracking.h"
#include "monitoring/heartbeat_flusher.h"
#include "monitoring_fixture.h"
#include "sessions/session_lifecycle.h"

namespace corvane::testing {
namespace {

struct PresenceTest : MonitoringFixture {
  void SetUp() override { begin_session(); }
  void idle_for(milliseconds ms) { sim.sim.presence.set_input_idle_ms(ms.count()); }
  void locked(bool on) { sim.sim.presence.set_locked(on); }
};

// The detector notices up to 30 s late; the idle period starts at the last input all the same, and
// never before the state became Active (here the session's start).
TEST_F(PresenceTest, IdleIsSeenWithThreeHundredSecondsWithoutInputAndStartsAtTheLastInput) {
  const auto session_start = sim.clock.now();
  advance(10min);
  idle_for(299'999ms);
  ASSERT_TRUE(idle_detector_tick(app));
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Active);

  advance(30s);
  idle_for(329'999ms);
  ASSERT_TRUE(idle_detector_tick(app));
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Idle);
  const auto last_input = reading_at(sim.clock.now(), sim.clock.monotonic() - 329'999ms);
  EXPECT_EQ(ctx.idle_started_at.get(), last_input);
  EXPECT_EQ(ctx.inactive_since.get(), last_input);
  EXPECT_TRUE(logged("INFO idle: User went idle"));

  begin_session("s2");
  advance(1min);
  idle_for(400'000ms);
  idle_detector_tick(app);
  EXPECT_EQ(ctx.idle_started_at.get(), reading_at(sim.clock.now(), sim.clock.monotonic() - 1min));
  EXPECT_NE(session_start, ctx.idle_started_at.get());
}

TEST_F(PresenceTest, TwentyMinutesIdleAreContiguousPiecesEndingAtTheReturn) {
  idle_for(300'000ms);
  idle_detector_tick(app);
  const auto went_idle = now();
  for (int tick = 0; tick < 40; ++tick) {  // 20 minutes of 30-second ticks
    advance(30s);
    idle_for(300'000ms + milliseconds(30'000 * (tick + 1)));
    idle_detector_tick(app);
  }
  advance(12s);
  const auto back = now();
  idle_for(0ms);
  idle_detector_tick(app);
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Active);
  EXPECT_EQ(ctx.last_activity_at.get(), back);
  EXPECT_FALSE(ctx.inactive_since.get());

  const auto events = queued("activity_events", "idle");
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front()["started_at"], format_rfc3339_utc(went_idle));
  EXPECT_EQ(events.back()["ended_at"], format_rfc3339_utc(back));
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto duration = events[i]["duration_seconds"].get<std::int64_t>();
    sum += duration;
    EXPECT_EQ(events[i]["work_session_id"], "s1");
    if (i + 1 < events.size()) {
      EXPECT_GE(duration, 300);
      EXPECT_LE(duration, 330);
      EXPECT_EQ(events[i]["ended_at"], events[i + 1]["started_at"]);
    }
  }
  EXPECT_EQ(sum, 20 * 60 + 12);
  EXPECT_EQ(ctx.idle_seconds.load(), static_cast<std::uint64_t>(sum));
  EXPECT_TRUE(logged("INFO idle: User returned from idle"));
}

// The detector looks every 30 s; the employee came back at the input, up to 30 s before it looked.
TEST_F(PresenceTest, TheReturnIsDatedAtTheInputThatEndedTheIdlePeriod) {
  idle_for(300'000ms);
  idle_detector_tick(app);
  advance(60s);
  const auto input = sim.clock.now();
  advance(25s);
  idle_for(25'000ms);
  idle_detector_tick(app);
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Active);
  const auto events = queued("activity_events", "idle");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ended_at"], format_rfc3339_utc(input.wall));
  EXPECT_EQ(events[0]["duration_seconds"], 60);
}

TEST_F(PresenceTest, LockWhileIdleEndsTheIdlePeriodWhereTheLockedOneStarts) {
  idle_for(400'000ms);
  idle_detector_tick(app);
  const auto inactive = sim.clock.now();
  advance(100s);
  locked(true);
  lock_detector_tick(app);
  const auto lock_time = now();
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Locked);
  EXPECT_EQ(ctx.inactive_since.get(), inactive);  // kept from the idle period

  // While locked the idle detector leaves the state alone.
  idle_for(0ms);
  advance(30s);
  idle_detector_tick(app);
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Locked);

  advance(600s);  // a locked period more than 299 s old is cut at the next tick
  lock_detector_tick(app);
  locked(false);
  advance(5s);
  lock_detector_tick(app);
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Active);
  EXPECT_TRUE(logged("INFO lock: Desktop unlocked"));

  const auto idle = queued("activity_events", "idle");
  const auto lockeds = queued("activity_events", "locked");
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0]["duration_seconds"], 100);
  ASSERT_EQ(lockeds.size(), 2u);
  EXPECT_EQ(lockeds[0]["started_at"], format_rfc3339_utc(lock_time));
  EXPECT_EQ(idle[0]["ended_at"], lockeds[0]["started_at"]);
  EXPECT_EQ(lockeds[0]["ended_at"], lockeds[1]["started_at"]);
  EXPECT_EQ(ctx.locked_seconds.load(), 635u);

  // After the unlock the state turns Idle again only once the input is 300 s old.
  idle_for(299'000ms);
  advance(30s);
  idle_detector_tick(app);
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Active);
  idle_for(300'000ms);
  advance(30s);
  idle_detector_tick(app);
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Idle);
}

TEST_F(PresenceTest, PeriodsShorterThanASecondAreNeitherReportedNorCounted) {
  locked(true);
  lock_detector_tick(app);
  advance(999ms);
  locked(false);
  lock_detector_tick(app);
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Active);
  EXPECT_TRUE(queued("activity_events").empty());
  EXPECT_EQ(ctx.locked_seconds.load(), 0u);
}

TEST_F(PresenceTest, GoingIdleOrLockedEndsTheOpenFocusRecordAsActiveTime) {
  sim.sim.foreground.set(platform::ForegroundApp{"code", "main.cpp"});
  focus_tracker_tick(app);
  advance(42s);
  locked(true);
  lock_detector_tick(app);
  const auto focus = queued("activity_events", "app_focus");
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0]["duration_seconds"], 42);
  EXPECT_EQ(ctx.active_seconds.load(), 42u);
  EXPECT_EQ(ctx.last_activity_at.get(), now());
  // No record opens while locked.
  advance(5s);
  focus_tracker_tick(app);
  EXPECT_FALSE(app.window_tracker->current.get());
}

TEST_F(PresenceTest, FlushReportsTheOpenPeriodUpToNowAndKeepsTheState) {
  idle_for(300'000ms);
  idle_detector_tick(app);
  advance(77s);
  flush_inactivity("s1", ctx, app.outbox.get());
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Idle);
  EXPECT_FALSE(ctx.idle_started_at.get());
  ASSERT_EQ(queued("activity_events", "idle").size(), 1u);
  EXPECT_EQ(ctx.idle_seconds.load(), 77u);
}

TEST_F(PresenceTest, WhereIdleTimeCannotBeReadNobodyIsIdleAndTheSessionStaysOpen) {
  idle_for(400'000ms);
  idle_detector_tick(app);
  advance(60s);
  sim.sim.presence.set_idle_unreadable();  // the screen-saver service went away
  idle_detector_tick(app);
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Active);
  EXPECT_EQ(ctx.idle_seconds.load(), 60u);  // the idle period seen before ends there

  for (int tick = 0; tick < 3 * 120; ++tick) {  // three hours of idle and lifecycle ticks
    advance(30s);
    idle_detector_tick(app);
    if (tick % 2 == 1) session_lifecycle_tick(app);
  }
  EXPECT_EQ(ctx.session_id.get(), "s1");
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Active);
  EXPECT_EQ(queued("activity_events", "idle").size(), 1u);
  EXPECT_TRUE(queued("activity_events", "locked").empty());
  const auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "WARN idle: idle detection unavailable"), 1);

  idle_for(0ms);
  idle_detector_tick(app);
  EXPECT_TRUE(logged("INFO idle: idle detection available again"));
}

TEST_F(PresenceTest, DetectorsEndWhenTrackingIsClearAndSkipWithoutASession) {
  ctx.session_id.set(std::nullopt);
  locked(true);
  EXPECT_TRUE(lock_detector_tick(app));
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Active);
  app.tracking = false;
  EXPECT_FALSE(lock_detector_tick(app));
  EXPECT_FALSE(idle_detector_tick(app));
}

// Heartbeats: only while Active, only with something counted; the counts are always taken.
TEST_F(PresenceTest, HeartbeatsCarryTheCountsOnlyWhileActive) {
  struct Case {
    const char* name;
    ActivityState state;
    bool with_session;
    std::uint64_t mouse, keys;
    bool heartbeat;
  };
  const Case cases[] = {
      {"active, mouse only", ActivityState::Active, true, 17, 0, true},
      {"active, keys only", ActivityState::Active, true, 0, 3, true},
      {"active, nothing", ActivityState::Active, true, 0, 0, false},
      {"idle", ActivityState::Idle, true, 5, 5, false},
      {"locked (typing the password)", ActivityState::Locked, true, 0, 9, false},
      {"no session", ActivityState::Active, false, 5, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = queued("activity_heartbeats").size();
    ctx.session_id.set(c.with_session ? std::optional<std::string>("s1") : std::nullopt);
    ctx.activity_state.set(c.state);
    app.heartbeat_counters->mouse_movements = c.mouse;
    app.heartbeat_counters->keyboard_strokes = c.keys;
    advance(60s);
    ASSERT_TRUE(heartbeat_flusher_tick(app));
    EXPECT_EQ(app.heartbeat_counters->mouse_movements.load(), 0u);
    EXPECT_EQ(app.heartbeat_counters->keyboard_strokes.load(), 0u);
    const auto beats = queued("activity_heartbeats");
    ASSERT_EQ(beats.size(), before + (c.heartbeat ? 1 : 0));
    if (c.heartbeat) {
      const auto& beat = beats.back();
      EXPECT_EQ(beat["work_session_id"], "s1");
      EXPECT_EQ(beat["mouse_movements_count"], c.mouse);
      EXPECT_EQ(beat["keyboard_strokes_count"], c.keys);
      EXPECT_EQ(beat["recorded_at"], now_text());
      EXPECT_EQ(beat["_target"], beat["id"]);
    }
  }
}

}  // namespace
}  // namespace corvane::testing
