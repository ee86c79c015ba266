#include "app/agent_core.h"

#include "app/agent_commands.h"
#include "platform/system_clock.h"

namespace corvane {

AgentCore::AgentCore(AppSettings settings, const MonitorPeriods& monitor_periods)
    : AgentCore(platform::system_clock(), platform::system_platform(), std::move(settings),
                agent_log(), monitor_periods) {}

AgentCore::AgentCore(const Clock& clock, const platform::Platform& platform, AppSettings settings,
                     AgentLog& log, const MonitorPeriods& monitor_periods)
    : state_(clock, platform, std::move(settings), log) {
  register_agent_commands(commands_, state_, monitor_periods);
}

}  // namespace corvane
