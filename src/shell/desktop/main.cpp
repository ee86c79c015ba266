// corvane-agent: the desktop agent. One process per user, living in the notification area; its
// window, hosting the French interface, runs in corvane-agent-window while it may be looked at.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/agent_core.h"
#include "app/startup.h"
#include "platform/platform.h"
#include "shell/agent_settings.h"
#include "shell/desktop/desktop_shell.h"
#include "shell/test_overrides.h"

int main(int argc, char** argv) {
  using namespace corvane;
  const std::vector<std::string> args(argv + 1, argv + argc);

  MonitorPeriods monitor_periods;
  apply_test_overrides(monitor_periods);
  AgentCore core(agent_settings(platform::system_platform()), monitor_periods);

  desktop::ShellSettings settings;
  settings.autostart = has_autostart_arg(args);
  desktop::DesktopShell shell(core.state(), core.commands(), std::move(settings));
  return shell.run(argv[0]);
}
