#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "commands/command_table.h"
#include "util/event_sink.h"

namespace corvane::web_host {

// What the page asks of the save dialog: the file name it proposes and the kind of file.
struct SaveDialogRequest {
  std::string default_name;
  std::string format;  // "json" or "zip"
};

// What a window shell brings to the built-in calls: its windowing and system glue.
struct ShellHooks {
  std::function<void()> request_exit;
  // Called only with links that opens_externally() accepts.
  std::function<void(const std::string& uri)> open_externally;
  // The "window" and "os" groups, which depend on the windowing system. An operation the shell
  // does not provide answers builtin_unavailable().
  std::function<CommandResult(std::string_view op)> window_call;
  std::function<CommandResult(std::string_view op)> os_call;
  // The native save dialog: the chosen absolute path, or nothing when cancelled.
  std::function<std::optional<std::filesystem::path>(const SaveDialogRequest&)> save_dialog;
  // The page asks to be kept (or no longer) while the window is hidden.
  std::function<void(bool held)> hold_page;
  std::string shell_version;  // the web engine's version
  std::string bundle_type;    // how the agent is installed: "deb", "msi"
};

// The shell's built-in functions that the page is granted and the shell provides. A granted
// call that the shell does not provide fails with an error, like a refused one.
class BuiltinCalls {
 public:
  BuiltinCalls(AppState& app, EventSink& events, ShellHooks hooks)
      : app_(app), events_(events), hooks_(std::move(hooks)) {}

  // Main thread.
  CommandResult call(std::string_view group, std::string_view op, const nlohmann::json& args);

 private:
  AppState& app_;
  EventSink& events_;
  ShellHooks hooks_;
};

CommandResult builtin_unavailable(std::string_view group, std::string_view op);

// A string argument of a built-in call; empty when it is missing or not a string.
std::string string_argument(const nlohmann::json& args, const char* name);

}  // namespace corvane::web_host
