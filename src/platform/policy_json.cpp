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

std::expected<std::optional<bool>, std::string> bool_member(const nlohmann::json& object,
                                                            const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  if (!it->is_boolean()) return std::unexpected(std::string(name) + " is not true or false");
  return it->get<bool>();
}

std::expected<std::optional<std::vector<std::string>>, std::string> strings_member(
    const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  const auto error = std::string(name) + " is not a list of strings";
  if (!it->is_array()) return std::unexpected(error);
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (!item.is_string()) return std::unexpected(error);
    out.push_back(item.get<std::string>());
  }
  return out;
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
  auto call_presence = bool_member(document, "call_presence");
  if (!call_presence) return std::unexpected(call_presence.error());
  auto ignored = strings_member(document, "call_ignored_programs");
  if (!ignored) return std::unexpected(ignored.error());
  for (auto [name, slot] : {std::pair{"proxy", &values.network.proxy},
                            std::pair{"no_proxy", &values.network.proxy_bypass},
                            std::pair{"proxy_pac_url", &values.network.proxy_pac_url},
                            std::pair{"ca_file", &values.network.ca_file}}) {
    auto value = string_member(document, name);
    if (!value) return std::unexpected(value.error());
    *slot = std::move(*value);
  }
  values.backend_origin = std::move(*origin);
  values.project_key = std::move(*key);
  values.call_presence = *call_presence;
  values.call_ignored_programs = std::move(*ignored);
  return values;
}

CallPolicy call_policy(const MachineSettingValues& values) {
  return {values.call_presence.value_or(true),
          values.call_ignored_programs.value_or(std::vector<std::string>{})};
}

}  // namespace corvane::platform
