#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "commands/command_table.h"
#include "commands/event_sink.h"
#include "shell/desktop/main_window.h"

namespace corvane::desktop {

// The shell's built-in functions that the page is granted and this shell provides. A granted
// call that this shell does not provide fails with an error, like a refused one.
class BuiltinCalls {
 public:
  struct Hooks {
    std::function<void()> request_exit;
    std::function<void(const std::string& uri)> open_externally;
  };

  BuiltinCalls(AppState& app, MainWindow& window, EventSink& events, Hooks hooks)
      : app_(app), window_(window), events_(events), hooks_(std::move(hooks)) {}

  // Main thread.
  CommandResult call(std::string_view group, std::string_view op, const nlohmann::json& args);

 private:
  CommandResult window_call(std::string_view op);
  CommandResult os_call(std::string_view op);

  AppState& app_;
  MainWindow& window_;
  EventSink& events_;
  Hooks hooks_;
};

}  // namespace corvane::desktop
