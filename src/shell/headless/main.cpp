// corvane-headless: the agent's start-up and command channel without window or tray, speaking JSON
// lines on standard input and output. Used by black-box tests, benchmarks and administrators'
// diagnostics.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/agent_core.h"
#include "app/startup.h"
#include "platform/platform.h"
#include "shell/agent_settings.h"
#include "shell/headless/end_of_input.h"
#include "shell/headless/json_lines_channel.h"
#include "shell/test_overrides.h"

int main(int argc, char** argv) {
  using namespace corvane;
  const std::vector<std::string> args(argv + 1, argv + argc);

  MonitorPeriods monitor_periods;
  apply_test_overrides(monitor_periods);
  AgentCore core(agent_settings(platform::system_platform()), monitor_periods);

  JsonLinesChannel channel(core.commands(), [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });

  StartupSteps steps;
  steps.events = &channel;
  steps.autostart = has_autostart_arg(args);
  apply_test_overrides(steps);
  if (auto started = run_startup(core.state(), steps); !started) {
    std::fprintf(stderr, "fatal: %s\n", started.error().c_str());
    return 1;
  }

  end_input_on_signals();
  std::string line;
  while (!stop_requested() && std::getline(std::cin, line))
    channel.handle_line(line);
  // The end of input is the way out: commands still waiting on the network are cancelled.
  run_exit_handler(core.state(), core.commands());
  return 0;
}
