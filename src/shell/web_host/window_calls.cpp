#include "shell/web_host/window_calls.h"

namespace corvane::web_host {

bool is_window_call(const BuiltinCall& call) {
  return call.group == "window" || call.group == "os" ||
         (call.group == "app" && call.op == "shell_version") ||
         (call.group == "webview" && call.op == "hold_page") ||
         (call.group == "dialog" && call.op == "save");
}

std::expected<bool, std::string> hold_page_argument(const nlohmann::json& args) {
  const auto held = args.find("held");
  if (held == args.end() || !held->is_boolean()) {
    return std::unexpected(std::string("Missing argument: held"));
  }
  return held->get<bool>();
}

SaveDialogRequest save_dialog_request(const nlohmann::json& args) {
  return {string_argument(args, "defaultName"), string_argument(args, "format")};
}

}  // namespace corvane::web_host
