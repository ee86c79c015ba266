#include <nlohmann/json.hpp>

#include "platform/machine_settings.h"

namespace corvane::platform {
namespace {

std::expected<std::optional<std::string>, std::string> string_member(const nlohmann::json& object,
                                                                     const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(std::string(name) + " is not a string");
  return it->get<std::string>();
}

}  // namespace

std::expected<MachineSettingValues, std::string> parse_policy_json(std::string_view text) {
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::unexpected(std::string("not valid JSON"));
  if (!document.is_object()) return std::unexpected(std::string("not a JSON object"));
  MachineSettingValues values;
  auto origin = string_member(document, "backend_origin");
  if (!origin) return std::unexpected(origin.error());
  auto key = string_member(document, "project_key");
  if (!key) return std::unexpected(key.error());
  values.backend_origin = std::move(*origin);
  values.project_key = std::move(*key);
  return values;
}

}  // namespace corvane::platform
