// corvane-agent: the desktop agent. One process per user, living in the notification area; its
// window, hosting the French interface, runs in corvane-agent-window while it may be looked at.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/agent_commands.h"
#include "app/app_state.h"
#include "app/startup.h"
#include "commands/command_table.h"
#include "log/agent_log.h"
#include "platform/platform.h"
#include "platform/system_clock.h"
#include "shell/desktop/desktop_shell.h"
#include "shell/test_overrides.h"

#ifndef CORVANE_APP_ID
#error "CORVANE_APP_ID must be defined by the build"
#endif

int main(int argc, char** argv) {
  using namespace corvane;
  const std::vector<std::string> args(argv + 1, argv + argc);

  BackendConfig backend = compiled_backend_config();
  apply_test_overrides(backend);
  AppState app(platform::system_clock(), platform::system_platform(), {CORVANE_APP_ID, backend, {}},
               agent_log());
  CommandTable commands;
  MonitorPeriods monitor_periods;
  apply_test_overrides(monitor_periods);
  register_agent_commands(commands, app, monitor_periods);

  desktop::ShellSettings settings;
  settings.autostart = has_autostart_arg(args);
  desktop::DesktopShell shell(app, commands, std::move(settings));
  return shell.run(argv[0]);
}
