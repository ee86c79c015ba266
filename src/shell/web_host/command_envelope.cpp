#include "shell/web_host/command_envelope.h"

namespace corvane::web_host {

std::expected<CommandMessage, std::string> parse_command_message(const nlohmann::json& message) {
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string() ||
      (message.contains("args") && !message["args"].is_object())) {
    return std::unexpected(std::string(kInvalidCommandMessage));
  }
  CommandMessage parsed;
  parsed.cmd = message["cmd"].get<std::string>();
  parsed.args = message.value("args", nlohmann::json::object());
  if (const auto id = message.find("id"); id != message.end()) parsed.id = *id;
  return parsed;
}

nlohmann::ordered_json answer_envelope(const CommandResult& result, const nlohmann::json& id) {
  nlohmann::ordered_json envelope;
  if (!id.is_null()) envelope["id"] = id;
  if (result) {
    envelope["ok"] = *result;
  } else {
    envelope["err"] = result.error();
  }
  return envelope;
}

std::string to_json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string event_script(std::string_view name, const nlohmann::json& payload) {
  nlohmann::ordered_json detail;
  detail["name"] = std::string(name);
  detail["payload"] = payload;
  return "window.dispatchEvent(new CustomEvent(\"corvane-event\", {detail: " +
         to_json_text(detail) + "}));";
}

}  // namespace corvane::web_host
