#include "shell/web_host/builtin_calls.h"

#include "record/export_destination.h"
#include "shell/web_host/app_page.h"
#include "shell/web_host/window_calls.h"

namespace corvane::web_host {
namespace {

using ordered_json = nlohmann::ordered_json;

}  // namespace

std::string string_argument(const nlohmann::json& args, const char* name) {
  const auto found = args.find(name);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

CommandResult builtin_unavailable(std::string_view group, std::string_view op) {
  return std::unexpected("Not available: plugin:" + std::string(group) + "|" + std::string(op));
}

CommandResult BuiltinCalls::call(std::string_view group, std::string_view op,
                                 const nlohmann::json& args) {
  if (group == "event") {
    // Events reach the page as DOM events; listening needs nothing from the shell.
    if (op == "listen" || op == "unlisten") return ordered_json(nullptr);
    if (op == "emit" || op == "emit_to") {
      const auto name = string_argument(args, "event");
      if (name.empty()) return std::unexpected(std::string("Missing argument: event"));
      events_.emit(name, args.value("payload", nlohmann::json()));
      return ordered_json(nullptr);
    }
  } else if (group == "app") {
    if (op == "version") return ordered_json(CORVANE_AGENT_VERSION);
    if (op == "shell_version") return ordered_json(hooks_.shell_version);
    if (op == "identifier") return ordered_json(app_.app_id);
    if (op == "bundle_type") return ordered_json(hooks_.bundle_type);
    if (op == "supports_multiple_windows") return ordered_json(false);
  } else if (group == "window") {
    if (hooks_.window_call) return hooks_.window_call(op);
  } else if (group == "webview" && op == "hold_page") {
    const auto held = hold_page_argument(args);
    if (!held) return std::unexpected(held.error());
    if (hooks_.hold_page) hooks_.hold_page(*held);
    return ordered_json(nullptr);
  } else if (group == "os") {
    if (hooks_.os_call) return hooks_.os_call(op);
  } else if (group == "dialog" && op == "save") {
    if (hooks_.save_dialog) {
      const auto chosen = hooks_.save_dialog(save_dialog_request(args));
      if (!chosen) return ordered_json(nullptr);
      // The export writes only where the employee has just chosen.
      app_.export_destinations.allow(*chosen);
      const auto text = chosen->u8string();
      return ordered_json(std::string(text.begin(), text.end()));
    }
  } else if (group == "autostart" && op == "enable") {
    if (auto enabled = app_.platform.start_at_logon.enable(app_.app_id, "--autostart"); !enabled) {
      return std::unexpected(enabled.error());
    }
    return ordered_json(nullptr);
  } else if (group == "shell" && op == "open") {
    const auto uri = string_argument(args, "path");
    if (!opens_externally(uri)) return std::unexpected("Not allowed to open: " + uri);
    if (hooks_.open_externally) hooks_.open_externally(uri);
    return ordered_json(nullptr);
  } else if (group == "process" && op == "exit") {
    if (hooks_.request_exit) hooks_.request_exit();
    return ordered_json(nullptr);
  }
  return builtin_unavailable(group, op);
}

}  // namespace corvane::web_host
