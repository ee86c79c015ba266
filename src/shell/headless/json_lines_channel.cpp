#include "shell/headless/json_lines_channel.h"

namespace corvane {

void JsonLinesChannel::write(const nlohmann::ordered_json& message) {
  auto line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line.push_back('\n');
  std::lock_guard lock(write_mutex_);
  writer_(line);
}

void JsonLinesChannel::emit(std::string_view name, const nlohmann::json& payload) {
  nlohmann::ordered_json message;
  message["event"] = name;
  message["payload"] = payload;
  write(message);
}

void JsonLinesChannel::handle_line(std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  const auto request = nlohmann::json::parse(line, nullptr, false);
  nlohmann::ordered_json id;
  if (request.is_object() && request.contains("id")) id = request["id"];

  auto answer = [this, id](CommandResult result) {
    nlohmann::ordered_json message;
    if (!id.is_null()) message["id"] = id;
    if (result) {
      message["ok"] = std::move(*result);
    } else {
      message["err"] = result.error();
    }
    write(message);
  };

  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    answer(std::unexpected(std::string(
        "invalid request: expected a JSON object with a string \"cmd\" and an object \"args\"")));
    return;
  }
  static const nlohmann::json kNoArgs = nlohmann::json::object();
  const auto args = request.find("args");
  table_.dispatch(request["cmd"].get<std::string>(), args == request.end() ? kNoArgs : *args,
                  std::move(answer));
}

}  // namespace corvane
