#pragma once

#include "app/app_state.h"
#include "backend/backend_config.h"
#include "commands/command_table.h"
#include "log/agent_log.h"
#include "monitoring/monitor_loops.h"
#include "platform/platform.h"
#include "util/clock.h"

namespace corvane {

// The agent's core, built once and the same way for every shell (GTK, Windows, headless): the
// process's objects and the whole command table. The shell brings its events, tray and window to
// the start-up routine and runs the exit handler with this core.
class AgentCore {
 public:
  // On this machine: its clock, platform and agent log, with the settings the shell read (the
  // backend from machine policy, the installer or the build) and the monitoring loops' periods,
  // which only a test build's overrides change.
  explicit AgentCore(AppSettings settings, const MonitorPeriods& monitor_periods = {});
  AgentCore(const Clock& clock, const platform::Platform& platform, AppSettings settings,
            AgentLog& log, const MonitorPeriods& monitor_periods = {});
  AgentCore(const AgentCore&) = delete;
  AgentCore& operator=(const AgentCore&) = delete;

  AppState& state() { return state_; }
  CommandTable& commands() { return commands_; }

 private:
  AppState state_;
  // Declared after the state: its workers answer with what the state holds, and go first.
  CommandTable commands_;
};

}  // namespace corvane
