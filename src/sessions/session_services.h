#pragma once

#include <memory>

#include "backend/backend_config.h"
#include "log/agent_log.h"
#include "monitoring/monitoring_services.h"
#include "outbox/store.h"
#include "platform/workstation.h"
#include "sessions/session_state.h"
#include "token_manager/token_manager.h"
#include "util/clock.h"

namespace corvane {

// What the work sessions' lifecycle works with: the session reported to the interface and its
// lock, the backend and the outbox where sessions are looked up, opened and closed, the token
// manager for those reads, and the monitoring loops that record into the session.
struct SessionServices {
  const Clock& clock;
  AgentLog& log;
  const BackendConfig& backend;
  const platform::Workstation& workstation;
  std::shared_ptr<SessionState> state;
  std::shared_ptr<SessionMutex> mutex;
  std::shared_ptr<TokenManager> tokens;
  // The process's slot, filled by the start-up routine.
  const std::shared_ptr<OutboxStore>& outbox;
  MonitoringServices monitoring;
};

}  // namespace corvane
