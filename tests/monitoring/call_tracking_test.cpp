#include "monitoring/call_tracking.h"

#include "monitoring/activity_events.h"
#include "monitoring/presence_detectors.h"
#include "monitoring_fixture.h"

namespace corvane::testing {
namespace {

// The employee's microphone, on the manual clock; the two presence loops ticked by hand: the lock
// detector every 5 s, the idle detector every 30 s.
struct CallTest : MonitoringFixture {
  void SetUp() override {
    begin_session();
    idle_for(0ms);
  }
  void idle_for(milliseconds ms) { sim.sim.presence.set_input_idle_ms(ms.count()); }
  void capture(bool on) { sim.sim.capture.set_capturing(on, sim.clock.monotonic()); }
  // `d` passes without input, with both loops ticking on time.
  void quiet_for(seconds d) {
    for (seconds t{0}; t < d; t += 5s) {
      advance(5s);
      quiet_ += 5s;
      idle_for(quiet_);
      lock_detector_tick(app);
      if ((clock_seconds_ += 5) % 30 == 0) idle_detector_tick(app);
    }
  }
  void input_now() {
    quiet_ = 0s;
    idle_for(0ms);
  }
  std::vector<json> calls() { return queued("activity_events", "call"); }

  milliseconds quiet_{0};
  std::int64_t clock_seconds_ = 0;
};

TEST_F(CallTest, AnHourInACallWithoutInputStaysActiveAndIsRecordedAsACall) {
  const auto start = now_text();
  capture(true);
  quiet_for(62min);
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Active);
  EXPECT_TRUE(ctx.call.in_call.load());
  const auto end = now_text();
  capture(false);
  advance(5s);
  lock_detector_tick(app);
  EXPECT_FALSE(ctx.call.in_call.load());

  const auto events = calls();
  ASSERT_GE(events.size(), 12u);
  EXPECT_EQ(events.front()["started_at"], start);
  EXPECT_EQ(events.back()["ended_at"], end);
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    sum += events[i]["duration_seconds"].get<std::int64_t>();
    EXPECT_EQ(events[i]["work_session_id"], "s1");
    EXPECT_FALSE(events[i].contains("app_name"));
    if (i + 1 < events.size()) {
      EXPECT_EQ(events[i]["ended_at"], events[i + 1]["started_at"]);
    }
  }
  EXPECT_EQ(sum, 62 * 60);
  // Its time is the foreground application's: no total counts it twice.
  EXPECT_EQ(ctx.totals().idle, 0u);
  EXPECT_TRUE(queued("activity_events", "idle").empty());
}

TEST_F(CallTest, OnlyPresenceWithoutInputForMoreThanAMinuteIsACall) {
  struct Case {
    const char* name;
    seconds quiet;  // without input, then input, then as long again without, then the call ends
    std::size_t events;
  };
  const Case cases[] = {
      {"under a minute each time", 30s, 0},
      {"more than a minute each time", 90s, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = calls().size();
    capture(true);
    quiet_for(c.quiet);
    input_now();
    quiet_for(c.quiet);
    capture(false);
    quiet_for(5s);
    input_now();
    EXPECT_EQ(calls().size() - before, c.events);
  }
}

TEST_F(CallTest, ACallUnderWayWhenTheSessionClosesIsReportedUpToTheClose) {
  const auto start = now_text();
  capture(true);
  quiet_for(2min);
  flush_inactivity("s1", ctx, app.outbox.get());
  const auto events = calls();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["started_at"], start);
  EXPECT_EQ(events[0]["ended_at"], now_text());
  EXPECT_EQ(events[0]["duration_seconds"], 120);
}

TEST_F(CallTest, IdleCountsFromTheEndOfTheCapture) {
  capture(true);
  quiet_for(10min);
  capture(false);
  quiet_for(295s);  // the idle detector last looks 270 s after the capture ended
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Active);
  quiet_for(35s);
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Idle);
  EXPECT_TRUE(logged("INFO idle: User went idle"));
}

TEST_F(CallTest, ACaptureEndsAnIdlePeriodWhereItBeganAndTheSecondsBeforeStayIdle) {
  quiet_for(330s);
  ASSERT_EQ(ctx.activity_state.get(), ActivityState::Idle);
  const auto idle_start = ctx.idle_started_at.get();
  advance(100s);
  const auto capture_text = now_text();
  capture(true);
  // The lock detector sees it at its next tick, 4 s later.
  advance(4s);
  quiet_ += 104s;
  idle_for(quiet_);
  lock_detector_tick(app);
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Active);
  // Idle since the last input (the session's start), in pieces, up to the capture.
  const auto idle = queued("activity_events", "idle");
  ASSERT_EQ(idle.size(), 2u);
  EXPECT_EQ(idle.front()["started_at"], format_rfc3339_utc(kMorning));
  EXPECT_EQ(idle.back()["started_at"], format_rfc3339_utc(idle_start->wall));
  EXPECT_EQ(idle.back()["ended_at"], capture_text);
  EXPECT_EQ(idle[0]["duration_seconds"].get<std::int64_t>() +
                idle[1]["duration_seconds"].get<std::int64_t>(),
            330 + 100);
  quiet_for(60s);
  flush_call(ctx, app.outbox.get());
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0]["started_at"], capture_text) << "the call takes up where idle ended";
  EXPECT_TRUE(logged("INFO call: Microphone in use: user present"));
}

TEST_F(CallTest, WithCallPresenceSwitchedOffACaptureIsNobodysPresence) {
  ctx.call.switched_off.store(true);
  capture(true);
  quiet_for(330s);
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Idle);
  EXPECT_FALSE(ctx.call.in_call.load());
  flush_call(ctx, app.outbox.get());
  EXPECT_TRUE(calls().empty());
}

TEST_F(CallTest, ALockedDesktopStaysLockedWhateverTheMicrophoneDoes) {
  capture(true);
  quiet_for(2min);
  sim.sim.presence.set_locked(true);
  const auto lock_time = now_text();
  quiet_for(5s);
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Locked);
  quiet_for(10min);
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Locked);
  EXPECT_FALSE(ctx.call.in_call.load());
  const auto events = calls();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_GE(events[0]["ended_at"].get<std::string>(), lock_time);
}

TEST_F(CallTest, WithoutTheSignalPresenceWorksAsBeforeAndTheLogSaysSoOnce) {
  sim.sim.capture.set_unavailable("sound server: Connection refused");
  quiet_for(330s);
  EXPECT_EQ(ctx.activity_state.get(), ActivityState::Idle);
  const auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "WARN call: call detection unavailable: sound server: Connection refused"),
            1);
  EXPECT_TRUE(ctx.call.unavailable.load());
  capture(false);
  quiet_for(5s);
  EXPECT_TRUE(logged("INFO call: call detection available again"));
}

}  // namespace
}  // namespace corvane::testing
