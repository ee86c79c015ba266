// corvane-agent.exe: the Windows desktop agent. One process per user, living in the notification
// area, its window hosting the French interface in WebView2.
#include <windows.h>
// windows.h first
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/agent_core.h"
#include "app/startup.h"
#include "platform/windows/wide_text.h"
#include "shell/agent_settings.h"
#include "shell/test_overrides.h"
#include "shell/windows/test_switches.h"
#include "shell/windows/windows_shell.h"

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

  MonitorPeriods monitor_periods;
  apply_test_overrides(monitor_periods);
  AgentCore core(agent_settings(platform::system_platform()), monitor_periods);

  windows_shell::ShellSettings settings;
  settings.autostart = has_autostart_arg(args);
  settings.skip_web_view = windows_shell::skip_web_view();
  windows_shell::WindowsShell shell(core.state(), core.commands(), settings);
  return shell.run(GetModuleHandleW(nullptr));
}
