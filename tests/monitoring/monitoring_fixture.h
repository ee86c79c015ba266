#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "outbox/store.h"
#include "sessions/session_control.h"
#include "support/sim_app.h"
#include "util/time_format.h"

namespace corvane::testing {

using namespace std::chrono;
using nlohmann::json;

// 2025-03-04 08:00:00 UTC, a Tuesday; local time is UTC.
inline const UtcTime kMorning{sys_days{2025y / March / 4} + 8h};

// The sim app with an open outbox and a session "s1" of user "u1" being recorded, loops not
// running: tests call the ticks themselves on the manual clock.
struct MonitoringFixture : ::testing::Test {
  explicit MonitoringFixture(UtcTime start = kMorning) : sim(start) {
    auto store = OutboxStore::open(sim.dir / "outbox.db", sim.clock);
    EXPECT_TRUE(store) << store.error();
    app.outbox = *store;
  }

  void begin_session(const std::string& id = "s1") {
    app.monitoring->begin_session(id, "u1", "host-1");
    app.tracking = true;
    app.window_tracker->outbox.set(app.outbox);
    app.window_tracker->context.set(app.monitoring);
  }

  void advance(nanoseconds d) { sim.clock.advance(d); }
  UtcTime now() const { return sim.clock.now_utc(); }
  std::string now_text() const { return format_rfc3339_utc(now()); }

  // Queued rows of `table` (and, for activity events, of `event_type`), oldest start first.
  std::vector<json> queued(std::string_view table, std::string_view event_type = {}) {
    std::vector<json> out;
    auto rows = app.outbox->collect_pending(100'000);
    EXPECT_TRUE(rows);
    for (const auto& row : *rows) {
      if (row.table_name != table) continue;
      auto payload = json::parse(row.payload);
      if (!event_type.empty() && payload.value("event_type", "") != event_type) continue;
      payload["_operation"] = row.operation;
      payload["_target"] = row.target_id;
      out.push_back(std::move(payload));
    }
    std::stable_sort(out.begin(), out.end(), [](const json& a, const json& b) {
      return a.value("started_at", a.value("recorded_at", "")) <
             b.value("started_at", b.value("recorded_at", ""));
    });
    return out;
  }
  std::vector<std::string> log_lines() const { return sim.captured.lines(); }
  bool logged(std::string_view line) const {
    const auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  SimApp sim;
  AppState& app = sim.app;
  MonitoringContext& ctx = *app.monitoring;
};

}  // namespace corvane::testing
