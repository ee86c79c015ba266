// Recorded time against changes of the machine's clocks: wall-clock steps and suspends, with the
// loops' ticks run from their tickers as the loop threads run them.
#include <functional>
#include <map>

#include "monitoring/focus_tracking.h"
#include "monitoring/presence_detectors.h"
#include "monitoring_fixture.h"
#include "sessions/session_lifecycle.h"
#include "sessions/session_records.h"
#include "util/ticker.h"

namespace corvane::testing {
namespace {

// The loops whose ticks record time, on their own tickers.
struct LoopSchedule {
  struct Loop {
    std::string name;
    Ticker ticker;
    std::function<bool(AppState&)> tick;
  };

  explicit LoopSchedule(const Clock& clock) {
    const auto start = clock.monotonic();
    // Each tick takes the services its loop is started with, which the app hands out.
    loops = {{"focus", Ticker(kFocusPollPeriod, start),
              [](AppState& app) { return focus_tracker_tick(app); }},
             {"idle", Ticker(kIdleDetectorPeriod, start),
              [](AppState& app) { return idle_detector_tick(app); }},
             {"lock", Ticker(kLockDetectorPeriod, start),
              [](AppState& app) { return lock_detector_tick(app); }},
             {"lifecycle", Ticker(kLifecyclePeriod, start),
              [](AppState& app) { return session_lifecycle_tick(app); }}};
  }

  // Runs every tick that is due now; how many each loop ran.
  std::map<std::string, int> run_due(AppState& app, const Clock& clock) {
    std::map<std::string, int> ran;
    for (auto& loop : loops) {
      while (loop.ticker.take(clock.monotonic())) {
        loop.tick(app);
        ++ran[loop.name];
      }
    }
    return ran;
  }

  std::vector<Loop> loops;
};

struct Recorded {
  std::int64_t active = 0;
  std::int64_t idle = 0;
  std::int64_t locked = 0;
  friend bool operator==(const Recorded&, const Recorded&) = default;
};

std::ostream& operator<<(std::ostream& out, const Recorded& r) {
  return out << "{active " << r.active << ", idle " << r.idle << ", locked " << r.locked << "}";
}

enum class Presence { Active, Idle, Locked };

struct ClockCase {
  const char* what;
  Presence presence;
  void (*change)(platform::ManualClock&);
  Recorded expected;  // in the events and in the session's totals alike
};

void PrintTo(const ClockCase& c, std::ostream* out) {
  *out << c.what;
}

// Four minutes of recording, the clock change, four minutes more, then stop.
struct ClockChangesTest : MonitoringFixture, ::testing::WithParamInterface<ClockCase> {
  void run_for(seconds span) {
    for (seconds t{0}; t < span; t += 1s) {
      advance(1s);
      schedule.run_due(app, sim.clock);
    }
  }

  Recorded event_seconds() {
    Recorded r;
    for (const auto& event : queued("activity_events")) {
      const std::int64_t seconds = event["duration_seconds"];
      const std::string type = event["event_type"];
      (type == "idle" ? r.idle : type == "locked" ? r.locked : r.active) += seconds;
    }
    return r;
  }

  Recorded session_totals(const std::string& id) {
    for (const auto& row : queued("work_sessions")) {
      if (row["_target"] != id || !row.contains("ended_at")) continue;
      return {row["total_active_seconds"], row["total_idle_seconds"], row["total_locked_seconds"]};
    }
    ADD_FAILURE() << "session " << id << " was not closed";
    return {};
  }

  LoopSchedule schedule{sim.clock};
};

using ManualClock = platform::ManualClock;

const ClockCase kClockCases[] = {
    {"wall clock +5 h mid-focus",
     Presence::Active,
     [](ManualClock& c) { c.step_wall(5h); },
     {480, 0, 0}},
    {"wall clock -5 h mid-focus",
     Presence::Active,
     [](ManualClock& c) { c.step_wall(-5h); },
     {480, 0, 0}},
    {"wall clock +5 h mid-idle",
     Presence::Idle,
     [](ManualClock& c) { c.step_wall(5h); },
     {0, 480, 0}},
    {"wall clock -5 h mid-idle",
     Presence::Idle,
     [](ManualClock& c) { c.step_wall(-5h); },
     {0, 480, 0}},
    // Locked before and after the night: the session closes for inactivity at the resume, with
    // the locked time before the suspend only.
    {"14 h suspend while locked",
     Presence::Locked,
     [](ManualClock& c) { c.suspend(14h); },
     {0, 0, 240}},
    {"45 s suspend while active",
     Presence::Active,
     [](ManualClock& c) { c.suspend(45s); },
     {480, 0, 0}},
};

TEST_P(ClockChangesTest, RecordedTimeIsUnchangedAndTheLoopsTickOnceAfterAGap) {
  const ClockCase& c = GetParam();
  auto created = create_session(app, "u1", "host-1");
  ASSERT_TRUE(created) << created.error();
  begin_session(created->session_id);
  sim.sim.foreground.set(platform::ForegroundApp{"code", "main.cpp"});
  sim.sim.presence.set_input_idle_ms(c.presence == Presence::Idle ? 400'000 : 0);
  sim.sim.presence.set_locked(c.presence == Presence::Locked);

  schedule.run_due(app, sim.clock);
  run_for(240s);
  const auto before = sim.clock.monotonic();
  c.change(sim.clock);
  const auto ran = schedule.run_due(app, sim.clock);
  if (sim.clock.monotonic() != before) {
    // After the gap each loop ticks once at most, the 5-second ones exactly once.
    for (const auto& [loop, ticks] : ran)
      EXPECT_EQ(ticks, 1) << loop;
    EXPECT_EQ(ran.count("focus"), 1u);
    EXPECT_EQ(ran.count("lock"), 1u);
  } else {
    EXPECT_TRUE(ran.empty());
  }
  run_for(240s);
  ASSERT_TRUE(stop_recording(app));

  EXPECT_EQ(event_seconds(), c.expected);
  EXPECT_EQ(session_totals(created->session_id), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Clocks, ClockChangesTest, ::testing::ValuesIn(kClockCases));

}  // namespace
}  // namespace corvane::testing
