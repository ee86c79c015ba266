#include "backend/request_parts.h"

namespace corvane {

HttpHeaders anonymous_json_headers(const BackendConfig& config) {
  return {{"apikey", config.project_key}, {"Content-Type", "application/json"}};
}

HttpHeaders authenticated_headers(const BackendConfig& config, std::string_view access_token) {
  return {{"apikey", config.project_key}, {"Authorization", "Bearer " + std::string(access_token)}};
}

HttpHeaders authenticated_json_headers(const BackendConfig& config, std::string_view access_token,
                                       std::optional<std::string_view> prefer) {
  auto headers = authenticated_headers(config, access_token);
  headers.emplace_back("Content-Type", "application/json");
  if (prefer) headers.emplace_back("Prefer", std::string(*prefer));
  return headers;
}

std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<nlohmann::json, std::string> decode_json(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string excerpt(std::string_view text, std::size_t n) {
  std::size_t taken = 0;
  std::size_t pos = 0;
  while (pos < text.size() && taken < n) {
    // Step over one UTF-8 sequence: a lead byte and its continuation bytes.
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
      ++pos;
    ++taken;
  }
  std::string out(text.substr(0, pos));
  if (pos < text.size()) out.append("\u2026");
  return out;
}

std::optional<std::string> auth_error_code(std::string_view body) {
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto member = parsed.find("error_code");
  if (member == parsed.end()) member = parsed.find("error");
  if (member == parsed.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::string debug_notation(const std::optional<std::string>& code) {
  if (!code) return "None";
  std::string out = "Some(\"";
  for (const char c : *code) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.append("\")");
  return out;
}

}  // namespace corvane
