#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/command_table.h"

namespace corvane::web_host {

// A call from the page: {"cmd": name, "args": {...}}, with an "id" where the transport has no
// reply of its own to answer through (WebView2's message channel).
struct CommandMessage {
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();
  nlohmann::json id;  // null when absent
};

// The error answered for anything else.
inline constexpr std::string_view kInvalidCommandMessage = "Invalid command message";

std::expected<CommandMessage, std::string> parse_command_message(const nlohmann::json& message);

// The answer: {"ok": result} or {"err": "text"}, preceded by "id" when the call had one.
nlohmann::ordered_json answer_envelope(const CommandResult& result,
                                       const nlohmann::json& id = nullptr);

// Compact JSON; text that is not UTF-8 is replaced rather than refused.
std::string to_json_text(const nlohmann::ordered_json& value);

// The script that hands an event to the page as a "corvane-event" DOM event.
std::string event_script(std::string_view name, const nlohmann::json& payload);

}  // namespace corvane::web_host
