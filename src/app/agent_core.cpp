#include "app/agent_core.h"

#include "app/agent_commands.h"
#include "platform/system_clock.h"

#ifndef CORVANE_APP_ID
#error "CORVANE_APP_ID must be defined by the build"
#endif

namespace corvane {

AgentCore::AgentCore(CoreSettings settings)
    : AgentCore(platform::system_clock(), platform::system_platform(),
                {CORVANE_APP_ID, std::move(settings.backend), {}}, agent_log(),
                settings.monitor_periods) {}

AgentCore::AgentCore(const Clock& clock, const platform::Platform& platform, AppSettings settings,
                     AgentLog& log, const MonitorPeriods& monitor_periods)
    : state_(clock, platform, std::move(settings), log) {
  register_agent_commands(commands_, state_, monitor_periods);
}

}  // namespace corvane
