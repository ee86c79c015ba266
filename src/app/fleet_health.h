#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "app/app_state.h"
#include "monitoring/heartbeat_flusher.h"
#include "syncer/agent_status_report.h"

namespace corvane {

// How often the agent reports its status while someone is signed in, and how often it marks
// itself alive in the data folder; tests of the agent process may shorten them.
struct FleetHealthPeriods {
  std::chrono::nanoseconds status = kStatusPeriod;
  std::chrono::nanoseconds alive = kHeartbeatPeriod;
};

// Who named the proxy the backend's requests go through ("policy", "system", "environment",
// "none"), as get_agent_status's "network" says it.
std::string proxy_source(const AppState& app);

// "available", or "unavailable: " and why (the company's policy, no sound server, ...); "not
// checked: not recording" before a session is recorded.
std::string call_detection(AppState& app);

// What the status row says of this agent now, for `user_id`.
AgentStatus current_status(AppState& app, const std::string& user_id,
                           std::optional<std::int64_t> clock_offset);

// At start-up, before the marker of this run is written: queues the `unclean_exit` of the
// previous run when it left its marker, in the name of whoever was signed in then (else of the
// last employee of this workstation).
void record_previous_run(AppState& app);

// Starts the "agent-status" thread: it marks the agent alive, reports the status at each
// sign-in and every `periods.status` while someone is signed in, tells the employee's incidents
// (the wall clock's jumps, the settings refused at start-up) and runs until the background work
// stops.
std::expected<void, std::string> start_fleet_health(AppState& app, FleetHealthPeriods periods);

// The clean end of the run: its marker goes.
void end_alive_marker(AppState& app);

}  // namespace corvane
