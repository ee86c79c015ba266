#include "outbox/json_merge.h"

#include <nlohmann/json.hpp>

namespace corvane {

std::string merge_json_payload(std::string_view stored, std::string_view updates) {
  using nlohmann::json;
  json stored_json = json::parse(stored, nullptr, false);
  const json updates_json = json::parse(updates, nullptr, false);
  if (stored_json.is_discarded() || updates_json.is_discarded()) return std::string(updates);
  if (stored_json.is_object() && updates_json.is_object()) {
    for (const auto& [key, value] : updates_json.items())
      stored_json[key] = value;
  }
  return stored_json.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace corvane
