#include "shell/web_host/command_router.h"

#include <string>

#include "shell/web_host/grant_table.h"

namespace corvane::web_host {

void CommandRouter::route(const CommandMessage& message, CommandTable::Reply reply) {
  const std::string& name = message.cmd;
  if (name.starts_with("plugin:")) {
    const auto call = parse_builtin_call(name);
    if (!call || !is_granted(*call) || !builtins_) {
      reply(std::unexpected("Not allowed: " + name));
      return;
    }
    reply(builtins_(call->group, call->op, message.args));
    return;
  }
  commands_.dispatch(name, message.args, std::move(reply));
}

}  // namespace corvane::web_host
