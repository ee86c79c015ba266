#pragma once

#include <optional>
#include <string>

#include "app/startup.h"
#include "backend/backend_config.h"
#include "monitoring/monitor_loops.h"

namespace corvane {

// In test builds (CORVANE_TEST_OVERRIDES), the environment may shorten the agent's limits and
// point it at another backend for black-box tests:
//   CORVANE_TEST_STALL_MS        stall limit of every request, in milliseconds
//   CORVANE_TEST_CONNECT_MS      connect limit of every request, in milliseconds
// A shipped build ignores them and keeps the compiled-in settings.
void apply_test_overrides(BackendConfig& backend);

// CORVANE_TEST_BACKEND_ORIGIN: the origin a test build talks to instead of every configured one
// (policy, installer, build). Nothing in a shipped build.
std::optional<std::string> test_backend_origin();

// Likewise for the monitoring loops:
//   CORVANE_TEST_HEARTBEAT_MS       period of the heartbeat flusher, in milliseconds
//   CORVANE_TEST_LOCK_MS            period of the lock detector, in milliseconds
//   CORVANE_TEST_IDLE_THRESHOLD_MS  no input for this long is idle (the idle detector then looks
//                                   as often as the lock detector)
void apply_test_overrides(MonitorPeriods& periods);

// And for the background work that start-up begins:
//   CORVANE_TEST_SYNCER_MS       period of the outbox syncer, in milliseconds
//   CORVANE_TEST_PRIVACY_MS      period of the privacy settings' reader, in milliseconds
//   CORVANE_TEST_STATUS_MS       period of the status report, in milliseconds
//   CORVANE_TEST_HEARTBEAT_MS    also how often the agent marks itself alive
void apply_test_overrides(StartupSteps& steps);

}  // namespace corvane
