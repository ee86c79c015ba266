#include "request_auth.hpp"

#include <chrono>
#include <set>

#include "json_text.hpp"
#include "jwt.hpp"

namespace gateway {
namespace {

const std::set<std::string> kApiRoles = {"anon", "authenticated", "service_role"};

HttpError jwt_refusal(const std::string& message) {
  auto error = postgrest_error(401, "PGRST301", message);
  return error;
}

}  // namespace

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string bearer_token(const httplib::Request& request) {
  const std::string header = request.get_header_value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (header.size() <= kPrefix.size()) return "";
  std::string scheme = header.substr(0, kPrefix.size());
  for (auto& c : scheme)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return "";
  return header.substr(kPrefix.size());
}

std::expected<nlohmann::json, HttpError> check_api_key(const httplib::Request& request,
                                                       const Settings& settings) {
  std::string key = request.get_header_value("apikey");
  if (key.empty() && request.has_param("apikey")) key = request.get_param_value("apikey");
  if (key.empty()) {
    return std::unexpected(
        HttpError{401,
                  {{"message", "No API key found in request"},
                   {"hint", "No `apikey` request header or url param was found."}}});
  }
  auto claims = jwt_verify(key, settings.jwt_secret, unix_now());
  const bool role_ok = claims && (*claims)["role"].is_string() &&
                       ((*claims)["role"] == "anon" || (*claims)["role"] == "service_role");
  if (!role_ok) {
    return std::unexpected(
        HttpError{401,
                  {{"message", "Invalid API key"},
                   {"hint", "Double check your Supabase `anon` or `service_role` API key."}}});
  }
  return *claims;
}

std::expected<RestIdentity, HttpError> rest_identity(const httplib::Request& request,
                                                     const Settings& settings) {
  auto api_claims = check_api_key(request, settings);
  if (!api_claims) return std::unexpected(api_claims.error());
  nlohmann::json claims = *api_claims;
  if (request.has_header("Authorization")) {
    const std::string token = bearer_token(request);
    if (token.empty()) return std::unexpected(jwt_refusal("JWSError (CompactDecodeError)"));
    auto verified = jwt_verify(token, settings.jwt_secret, unix_now());
    if (!verified) return std::unexpected(jwt_refusal(verified.error().message));
    claims = std::move(*verified);
  }
  std::string role = "anon";
  if (claims.contains("role")) {
    if (!claims["role"].is_string() || !kApiRoles.contains(claims["role"].get<std::string>())) {
      return std::unexpected(jwt_refusal("JWT role is not allowed"));
    }
    role = claims["role"].get<std::string>();
  }
  return RestIdentity{role, json_text(claims)};
}

}  // namespace gateway
