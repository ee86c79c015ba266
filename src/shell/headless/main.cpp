// corvane-headless: the agent's start-up and command channel without window or tray, speaking JSON
// lines on standard input and output. Used by black-box tests, benchmarks and administrators'
// diagnostics.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/agent_commands.h"
#include "app/app_state.h"
#include "app/startup.h"
#include "commands/command_table.h"
#include "log/agent_log.h"
#include "platform/platform.h"
#include "platform/system_clock.h"
#include "shell/headless/json_lines_channel.h"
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

  JsonLinesChannel channel(commands, [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });

  StartupSteps steps;
  steps.events = &channel;
  steps.autostart = has_autostart_arg(args);
  apply_test_overrides(steps);
  if (auto started = run_startup(app, steps); !started) {
    std::fprintf(stderr, "fatal: %s\n", started.error().c_str());
    return 1;
  }

  std::string line;
  while (std::getline(std::cin, line))
    channel.handle_line(line);
  commands.wait_idle();
  run_exit_handler(app, commands);
  return 0;
}
