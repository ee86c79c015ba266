// Monitoring costs, as ratios against a baseline of the same run:
//   - an hour of monitoring with no input (the sim platform, a manual clock: 720 focus polls and
//     lock probes, 120 idle ticks, 60 heartbeat and lifecycle ticks) against queuing the rows that
//     hour produces, i.e. what the polling adds to the writes it cannot avoid. Run under
//     bench/monitoring_instructions to get CPU instructions (callgrind) instead of time.
//   - the raw-input hot path per event (the listener's callback into the heartbeat counters)
//     against a bare atomic increment.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "app/app_state.h"
#include "monitoring/focus_tracking.h"
#include "monitoring/heartbeat_flusher.h"
#include "monitoring/presence_detectors.h"
#include "outbox/store.h"
#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_platform.h"
#include "sessions/session_lifecycle.h"

namespace corvane {
namespace {

using namespace std::chrono;

// A recording agent on the sim platform with an outbox in a fresh temporary folder.
struct HourRig {
  HourRig()
      : folder(std::filesystem::temp_directory_path() /
               ("corvane-monitoring-bench-" + std::to_string(::getpid()))),
        clock(UtcTime{sys_days{2025y / March / 4} + 9h}),
        log(clock, [](std::string_view) {}),
        app(clock, sim.bundle(),
            {"com.corvane.bench", BackendConfig{"http://127.0.0.1:9", "k"},
             folder / "last_user.txt"},
            log) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    app.outbox = *OutboxStore::open(folder / "outbox.db", clock);
    app.monitoring->begin_session("s1", "u1", "host");
    app.tracking = true;
    app.window_tracker->outbox.set(app.outbox);
    app.window_tracker->context.set(app.monitoring);
    sim.foreground.set(platform::ForegroundApp{"code", "main.cpp"});
  }
  ~HourRig() { std::filesystem::remove_all(folder); }

  // One hour in 5-second steps; nobody touches the machine, so the user goes idle after 5 minutes.
  void monitor_one_hour() {
    for (int step = 0; step < 720; ++step) {
      sim.presence.set_input_idle_ms(static_cast<std::uint64_t>(step) * 5'000);
      focus_tracker_tick(app);
      lock_detector_tick(app);
      if (step % 6 == 0) idle_detector_tick(app);
      if (step % 12 == 0) {
        heartbeat_flusher_tick(app);
        session_lifecycle_tick(app);
      }
      clock.advance(5s);
    }
  }
  std::int64_t queued() { return app.outbox->stats()->pending; }

  std::filesystem::path folder;
  platform::ManualClock clock;
  AgentLog log;
  platform::SimPlatform sim;
  AppState app;
};

// The writes of an hour alone: the same number of activity-event rows.
void enqueue_rows(OutboxStore& store, std::int64_t n) {
  const std::string payload(220, 'x');
  for (std::int64_t i = 0; i < n; ++i)
    (void)store.enqueue("activity_events", "INSERT", "row-" + std::to_string(i), payload);
}

void BM_EnqueueAnHoursRows(benchmark::State& state) {
  std::int64_t rows = 0;
  {
    HourRig probe;
    probe.monitor_one_hour();
    rows = probe.queued();
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<HourRig>();
    state.ResumeTiming();
    enqueue_rows(*rig->app.outbox, rows);
    state.PauseTiming();
    rig.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_EnqueueAnHoursRows)
    ->Name("baseline/enqueue_an_hours_rows")
    ->Unit(benchmark::kMillisecond);

void BM_MonitorAnIdleHour(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = std::make_unique<HourRig>();
    state.ResumeTiming();
    rig->monitor_one_hour();
    state.PauseTiming();
    rig.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MonitorAnIdleHour)->Name("monitoring/idle_hour")->Unit(benchmark::kMillisecond);

void BM_BareIncrement(benchmark::State& state) {
  std::atomic<std::uint64_t> counter{0};
  for (auto _ : state) {
    counter.fetch_add(1, std::memory_order_relaxed);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BareIncrement)->Name("baseline/atomic_increment");

void BM_InputEvent(benchmark::State& state) {
  // The listener's callbacks as the agent wires them (app/background_tasks.cpp).
  HeartbeatCounters counters;
  const platform::RawInputCallbacks callbacks{
      [&counters] { counters.keyboard_strokes.fetch_add(1, std::memory_order_relaxed); },
      [&counters] { counters.mouse_movements.fetch_add(1, std::memory_order_relaxed); }};
  const platform::RawInputCallbacks* volatile path = &callbacks;
  for (auto _ : state) {
    path->mouse_report();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_InputEvent)->Name("monitoring/input_event");

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const auto name = run.benchmark_name();
      const double ns =
          run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMillisecond ? 1e6 : 1.0);
      if (name == "baseline/enqueue_an_hours_rows") enqueue_ns_ = ns;
      if (name == "monitoring/idle_hour") hour_ns_ = ns;
      if (name == "baseline/atomic_increment") increment_ns_ = ns;
      if (name == "monitoring/input_event") input_ns_ = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (enqueue_ns_ > 0 && hour_ns_ > 0) {
      std::printf("\nidle hour of monitoring / enqueuing its rows = %.2fx\n",
                  hour_ns_ / enqueue_ns_);
    }
    if (increment_ns_ > 0 && input_ns_ > 0) {
      std::printf("input event / bare atomic increment = %.2fx\n", input_ns_ / increment_ns_);
    }
  }

 private:
  double enqueue_ns_ = 0, hour_ns_ = 0, increment_ns_ = 0, input_ns_ = 0;
};

// Under callgrind: the instructions of each part, dumped separately for
// bench/monitoring_instructions.
int count_instructions() {
  std::int64_t rows = 0;
  {
    HourRig rig;
    CALLGRIND_ZERO_STATS;
    rig.monitor_one_hour();
    CALLGRIND_DUMP_STATS_AT("idle_hour");
    rows = rig.queued();
  }
  HourRig rig;
  CALLGRIND_ZERO_STATS;
  enqueue_rows(*rig.app.outbox, rows);
  CALLGRIND_DUMP_STATS_AT("enqueue_an_hours_rows");
  std::printf("rows=%lld\n", static_cast<long long>(rows));
  return 0;
}

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--instructions") == 0) return corvane::count_instructions();
  benchmark::Initialize(&argc, argv);
  corvane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
