// Scripted days on the sim platform: the monitoring loops tick at their own periods on the manual
// clock while the script types, locks, calls, sleeps and changes the time zone; what the agent
// queued is compared with the day as it was lived, transition by transition and in its totals.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "monitoring/focus_tracking.h"
#include "monitoring/presence_detectors.h"
#include "outbox/store.h"
#include "sessions/session_control.h"
#include "sessions/session_lifecycle.h"
#include "sessions/session_records.h"
#include "support/accuracy_measure.h"
#include "support/sim_app.h"
#include "util/ticker.h"

namespace corvane::testing {
namespace {

using namespace std::chrono;
using accuracy::Span;
using nlohmann::json;

enum class Do {
  App,         // `app` comes to the front
  Type,        // input starts, and goes on until a Rest
  Rest,        // the last input
  Lock,        // the desktop's lock signal
  Unlock,      // ... and its unlock
  CallStart,   // a program that counts starts capturing from the microphone
  CallEnd,     // ... and stops
  Filter,      // a sound server's filter starts capturing, and does not stop
  Suspend,     // the machine sleeps for `value` seconds
  ZoneOffset,  // the local offset becomes `value` minutes
};

struct Step {
  double at;  // seconds from the origin, on the wall clock
  Do what;
  double value = 0;
  std::string app = {};
};

struct Scenario {
  std::string name;
  UtcTime origin;
  int offset_minutes;
  double length;
  std::vector<Step> steps;
  std::vector<Span> expected;
};

// The loops start a moment after the session is created, as they do in the agent.
constexpr double kLoopsStart = 0.4;

UtcTime utc(year_month_day day, hours h, minutes m = minutes{0}) {
  return UtcTime{sys_days{day} + h + m};
}

const UtcTime kTuesday = utc(2025y / March / 4, hours{9});

// Apps in front in turn, each for a few seconds, typing all along.
Scenario app_switches() {
  Scenario s{"app switches every few seconds", kTuesday, 0, 600, {{0, Do::Type}}, {}};
  const std::vector<std::string> apps{"editor", "browser", "terminal"};
  const std::vector<double> dwell{6.3, 9.1, 7.6, 12.2, 8.4};
  double t = 0;
  for (std::size_t i = 0; t < s.length; ++i) {
    const double end = std::min(t + dwell[i % dwell.size()], s.length);
    s.steps.push_back({t, Do::App, 0, apps[i % apps.size()]});
    s.expected.push_back({0, "app_focus:" + apps[i % apps.size()], t, end});
    t = end;
  }
  s.expected.push_back({0, "session", 0, s.length});
  return s;
}

// Short locks one after the other, each from late in a second to early in another: every locked
// stretch is 10.2 s long but touches 12 seconds. Whole seconds counted per stretch would add 0.8 s
// to the locked total (and take as much from the active one) forty times over.
Scenario many_short_locks() {
  Scenario s{"many short locks", kTuesday, 0, 1800, {{0, Do::App, 0, "editor"}, {0, Do::Type}}, {}};
  double from = 0;
  for (int i = 0; i < 40; ++i) {
    const double lock = 40.0 * i + 30.9;
    const double unlock = lock + 10.2;
    s.steps.push_back({lock, Do::Lock});
    s.steps.push_back({unlock, Do::Unlock});
    s.expected.push_back({0, "app_focus:editor", from, lock});
    s.expected.push_back({0, "locked", lock, unlock});
    from = unlock;
  }
  s.expected.push_back({0, "app_focus:editor", from, s.length});
  s.expected.push_back({0, "session", 0, s.length});
  return s;
}

// Typing from 23:30 local through midnight and a change of hour until 03:30 local, then away.
Scenario night_across_change(std::string name, UtcTime origin, int offset_before, double change_at,
                             int offset_after, double work_ends) {
  return {std::move(name),
          origin,
          offset_before,
          work_ends + 600,
          {{0, Do::App, 0, "editor"},
           {0, Do::Type},
           {change_at, Do::ZoneOffset, static_cast<double>(offset_after)},
           {work_ends, Do::Rest}},
          {{0, "session", 0, 1800},
           {0, "app_focus:editor", 0, 1800},
           {1, "session", 1800, work_ends},
           {1, "app_focus:editor", 1800, work_ends},
           {1, "idle", work_ends, work_ends + 600}}};
}

std::vector<Scenario> scenarios() {
  return {
      {"idle from the last input",
       kTuesday,
       0,
       1800,
       {{0, Do::App, 0, "editor"}, {0, Do::Type}, {600, Do::Rest}, {1510, Do::Type}},
       {{0, "session", 0, 1800},
        {0, "app_focus:editor", 0, 600},
        {0, "idle", 600, 1510},
        {0, "app_focus:editor", 1510, 1800}}},
      {"lock shorter than the threshold",
       kTuesday,
       0,
       600,
       {{0, Do::App, 0, "editor"},
        {0, Do::Type},
        {100, Do::Rest},
        {160, Do::Lock},
        {280, Do::Unlock},
        {280, Do::Type}},
       {{0, "session", 0, 600},
        {0, "app_focus:editor", 0, 160},
        {0, "locked", 160, 280},
        {0, "app_focus:editor", 280, 600}}},
      {"lock longer than the threshold",
       kTuesday,
       0,
       1800,
       {{0, Do::App, 0, "editor"},
        {0, Do::Type},
        {100, Do::Rest},
        {160, Do::Lock},
        {1360, Do::Unlock},
        {1360, Do::Type}},
       {{0, "session", 0, 1800},
        {0, "app_focus:editor", 0, 160},
        {0, "locked", 160, 1360},
        {0, "app_focus:editor", 1360, 1800}}},
      many_short_locks(),
      {"suspend and resume",
       kTuesday,
       0,
       5400,
       {{0, Do::App, 0, "editor"},
        {0, Do::Type},
        {600, Do::Rest},
        {600, Do::Suspend, 3600},
        {4200, Do::Type},
        {4800, Do::Rest}},
       {{0, "session", 0, 4800},
        {0, "app_focus:editor", 0, 600},
        {0, "app_focus:editor", 4200, 4800},
        {0, "idle", 4800, 5400}}},
      {"call with no input",
       kTuesday,
       0,
       1800,
       {{0, Do::App, 0, "meet"},
        {0, Do::Type},
        {60, Do::Rest},
        {120, Do::CallStart},
        {1320, Do::CallEnd}},
       {{0, "session", 0, 1320},
        {0, "app_focus:meet", 0, 1320},
        {0, "call", 120, 1320},
        {0, "idle", 1320, 1800}}},
      {"noise filter while away",
       kTuesday,
       0,
       900,
       {{0, Do::App, 0, "editor"}, {0, Do::Type}, {60, Do::Rest}, {90, Do::Filter}},
       {{0, "session", 0, 60}, {0, "app_focus:editor", 0, 60}, {0, "idle", 60, 900}}},
      app_switches(),
      {"day crossing midnight",
       utc(2025y / March / 4, hours{23}, minutes{50}),
       0,
       1800,
       {{0, Do::App, 0, "editor"}, {0, Do::Type}, {1200, Do::Rest}},
       {{0, "session", 0, 600},
        {0, "app_focus:editor", 0, 600},
        {1, "session", 600, 1200},
        {1, "app_focus:editor", 600, 1200},
        {1, "idle", 1200, 1800}}},
      // America/Toronto: 02:00 EST becomes 03:00 EDT at 07:00 UTC on 9 March 2025, 02:00 EDT
      // becomes 01:00 EST at 06:00 UTC on 2 November 2025.
      night_across_change("spring forward (America/Toronto)",
                          utc(2025y / March / 9, hours{4}, minutes{30}), -300, 9000, -240, 10800),
      night_across_change("fall back (America/Toronto)",
                          utc(2025y / November / 2, hours{3}, minutes{30}), -240, 9000, -300,
                          18000),
  };
}

// One scripted day: the agent records from the origin until the script's end, then stops.
class SimDay {
 public:
  explicit SimDay(const Scenario& s) : scenario_(s), sim_(s.origin) {
    sim_.clock.set_local_offset(minutes{s.offset_minutes});
    auto store = OutboxStore::open(sim_.dir / "outbox.db", sim_.clock);
    EXPECT_TRUE(store) << store.error();
    app_.outbox = *store;
  }

  accuracy::Recorded run() {
    auto created = create_session(app_, "u1", "host-1");
    EXPECT_TRUE(created) << created.error();
    app_.monitoring->begin_session(created->session_id, "u1", "host-1");
    app_.tracking = true;
    app_.window_tracker->outbox.set(app_.outbox);
    app_.window_tracker->context.set(app_.monitoring);

    const MonitorPeriods periods;
    std::vector<std::pair<Ticker, bool (*)(SimDay&)>> loops;
    const auto start = at(kLoopsStart);
    loops.push_back(
        {Ticker(periods.lock, start), [](SimDay& d) { return lock_detector_tick(d.app_); }});
    loops.push_back(
        {Ticker(periods.idle, start), [](SimDay& d) { return idle_detector_tick(d.app_); }});
    loops.push_back(
        {Ticker(periods.focus, start), [](SimDay& d) { return focus_tracker_tick(d.app_); }});
    loops.push_back({Ticker(periods.lifecycle, start),
                     [](SimDay& d) { return session_lifecycle_tick(d.app_); }});

    std::size_t next_step = 0;
    const auto& steps = scenario_.steps;
    for (;;) {
      const auto now = sim_.clock.monotonic();
      auto next = at(scenario_.length);
      if (next_step < steps.size()) next = std::min(next, at(steps[next_step].at));
      for (const auto& [ticker, tick] : loops)
        next = std::min(next, now + ticker.remaining(now));
      if (next > now) sim_.clock.advance(next - now);
      // What happens at an instant comes before the loops' look at it.
      if (next_step < steps.size() && at(steps[next_step].at) <= next) {
        apply(steps[next_step++]);
        continue;
      }
      if (next >= at(scenario_.length)) break;
      sim_.sim.presence.set_input_idle_ms(input_idle_ms());
      for (auto& [ticker, tick] : loops) {
        if (ticker.take(sim_.clock.monotonic())) {
          EXPECT_TRUE(tick(*this));
        }
      }
    }
    const auto stopped = stop_recording(app_);
    EXPECT_TRUE(stopped) << stopped.error();
    return recorded();
  }

 private:
  static nanoseconds at(double seconds) { return nanoseconds{std::llround(seconds * 1e9)}; }

  std::uint64_t input_idle_ms() const {
    if (typing_) return 0;
    // Idle time counts while the machine is awake, as the X server's does.
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(sim_.clock.awake() - last_input_awake_).count());
  }

  void apply(const Step& step) {
    auto& sim = sim_.sim;
    const auto now = sim_.clock.monotonic();
    switch (step.what) {
      case Do::App:
        sim.foreground.set(platform::ForegroundApp{step.app, step.app + " window"}, now);
        break;
      case Do::Type:
        // The raw input stream's first key, as the agent's listener notes it.
        typing_ = true;
        app_.heartbeat_counters->note_input([&] { return now.count(); });
        break;
      case Do::Rest:
        typing_ = false;
        last_input_awake_ = sim_.clock.awake();
        break;
      case Do::Lock:
      case Do::Unlock:
        sim.presence.set_locked(step.what == Do::Lock, now);
        break;
      case Do::CallStart:
      case Do::CallEnd:
        sim.capture.set_capturing(step.what == Do::CallStart, now);
        break;
      case Do::Filter:
        sim.capture.set_ignored_capture("module-loopback");
        break;
      case Do::Suspend:
        sim_.clock.suspend(at(step.value));
        break;
      case Do::ZoneOffset:
        sim_.clock.set_local_offset(minutes{static_cast<int>(step.value)});
        break;
    }
  }

  // The queued rows as the backend would hold them once delivered.
  accuracy::Recorded recorded() {
    json sessions = json::array();
    json events = json::array();
    auto rows = app_.outbox->collect_pending(100'000);
    EXPECT_TRUE(rows);
    for (const auto& row : *rows) {
      auto payload = json::parse(row.payload);
      if (row.table_name == "work_sessions") sessions.push_back(std::move(payload));
      if (row.table_name == "activity_events") events.push_back(std::move(payload));
    }
    return accuracy::recorded_from_rows(scenario_.origin, sessions, events);
  }

  const Scenario& scenario_;
  SimApp sim_;
  AppState& app_ = sim_.app;
  bool typing_ = false;
  nanoseconds last_input_awake_{0};
};

class SimDayAccuracy : public ::testing::TestWithParam<Scenario> {};

TEST_P(SimDayAccuracy, RecordsTheDayWithinTheTargets) {
  const auto& scenario = GetParam();
  const auto recorded = SimDay(scenario).run();
  const auto measure = accuracy::compare(scenario.expected, recorded.spans, recorded.totals);
  std::string got;
  for (const auto& span : accuracy::joined(recorded.spans)) {
    got += fmt::format("  session {} {} {:.1f}..{:.1f}\n", span.session, span.kind, span.start,
                       span.end);
  }
  EXPECT_TRUE(measure.passes()) << accuracy::table_header()
                                << accuracy::table_row(scenario.name, measure) << "recorded:\n"
                                << got;
  std::cout << accuracy::table_row(scenario.name, measure);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SimDayAccuracy, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           std::string name;
                           for (const char c : info.param.name) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace corvane::testing
