#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "commands/command_table.h"
#include "shell/web_host/command_envelope.h"

namespace corvane::web_host {

// Answers a granted built-in call ("plugin:<group>|<op>") on the main thread.
using BuiltinHandler = std::function<CommandResult(std::string_view group, std::string_view op,
                                                   const nlohmann::json& args)>;

// Where a call from the page goes: "plugin:<group>|<op>" to the shell's built-ins when the page is
// granted it, anything else to the command table.
class CommandRouter {
 public:
  explicit CommandRouter(CommandTable& commands) : commands_(commands) {}

  void set_builtins(BuiltinHandler builtins) { builtins_ = std::move(builtins); }

  // Main thread. Answers through `reply` exactly once: at once for built-in calls, refusals and
  // direct commands, from the command's worker thread for async ones.
  void route(const CommandMessage& message, CommandTable::Reply reply);

 private:
  CommandTable& commands_;
  BuiltinHandler builtins_;
};

}  // namespace corvane::web_host
