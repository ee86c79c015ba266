// corvane-agent.exe: the Windows desktop agent. One process per user, living in the notification
// area, its window hosting the French interface in WebView2.
#include <windows.h>
// windows.h first
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/agent_commands.h"
#include "app/app_state.h"
#include "app/startup.h"
#include "commands/command_table.h"
#include "log/agent_log.h"
#include "platform/platform.h"
#include "platform/system_clock.h"
#include "platform/windows/wide_text.h"
#include "shell/test_overrides.h"
#include "shell/windows/test_switches.h"
#include "shell/windows/windows_shell.h"

#ifndef CORVANE_APP_ID
#error "CORVANE_APP_ID must be defined by the build"
#endif

namespace {

// The arguments as UTF-8 (main's are in the ANSI code page).
std::vector<std::string> utf8_arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i)
    args.push_back(corvane::platform::from_wide(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace

int main() {
  using namespace corvane;
  const std::vector<std::string> args = utf8_arguments();

  BackendConfig backend = compiled_backend_config();
  apply_test_overrides(backend);
  AppState app(platform::system_clock(), platform::system_platform(), {CORVANE_APP_ID, backend, {}},
               agent_log());
  CommandTable commands;
  MonitorPeriods monitor_periods;
  apply_test_overrides(monitor_periods);
  register_agent_commands(commands, app, monitor_periods);

  windows_shell::ShellSettings settings;
  settings.autostart = has_autostart_arg(args);
  settings.skip_web_view = windows_shell::skip_web_view();
  windows_shell::WindowsShell shell(app, commands, settings);
  return shell.run(GetModuleHandleW(nullptr));
}
