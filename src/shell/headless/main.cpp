// corvane-headless: the agent's start-up and command channel without window or tray, speaking JSON
// lines on standard input and output. Used by black-box tests, benchmarks and administrators'
// diagnostics.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/startup.h"
#include "commands/auth_commands.h"
#include "commands/command_table.h"
#include "commands/consent_commands.h"
#include "commands/credential_commands.h"
#include "commands/status_commands.h"
#include "log/agent_log.h"
#include "platform/workstation.h"
#include "shell/headless/json_lines_channel.h"

#ifndef CORVANE_APP_ID
#error "CORVANE_APP_ID must be defined by the build"
#endif

int main(int argc, char** argv) {
  using namespace corvane;
  const std::vector<std::string> args(argv + 1, argv + argc);

  AppState app(system_clock(), platform::this_workstation());
  CommandTable commands;
  register_status_commands(commands, app);
  register_auth_commands(commands, auth_services_of(app));
  register_credential_commands(commands, app.credentials);
  register_consent_commands(commands, app.backend, app.clock);

  JsonLinesChannel channel(commands, [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });

  StartupSteps steps;
  steps.app_id = CORVANE_APP_ID;
  steps.autostart = has_autostart_arg(args);
  if (auto started = run_startup(app, steps); !started) {
    std::fprintf(stderr, "fatal: %s\n", started.error().c_str());
    return 1;
  }

  std::string line;
  while (std::getline(std::cin, line))
    channel.handle_line(line);
  commands.wait_idle();
  run_exit_handler(app);
  return 0;
}
