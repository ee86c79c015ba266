#include "auth/grants.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "backend/request_parts.h"

namespace corvane {
namespace {

std::int64_t clamp_expires_in(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      return static_cast<std::int64_t>(
          std::min<std::uint64_t>(value.get<std::uint64_t>(), kMaxExpiresIn));
    }
    return std::clamp<std::int64_t>(value.get<std::int64_t>(), 0, kMaxExpiresIn);
  }
  // A fraction is dropped knowingly: lifetimes are counted in whole seconds.
  const double seconds = std::trunc(value.get<double>());
  if (!(seconds > 0)) return 0;  // also NaN
  if (seconds >= static_cast<double>(kMaxExpiresIn)) return kMaxExpiresIn;
  return static_cast<std::int64_t>(seconds);
}

}  // namespace

HttpRequest password_grant_request(const BackendConfig& backend, std::string_view email,
                                   std::string_view password) {
  return {HttpMethod::Post, backend_url(backend, "/auth/v1/token?grant_type=password"),
          anonymous_json_headers(backend),
          compact_json({{"email", std::string(email)}, {"password", std::string(password)}})};
}

HttpRequest refresh_grant_request(const BackendConfig& backend, std::string_view refresh_token) {
  return {HttpMethod::Post, backend_url(backend, "/auth/v1/token?grant_type=refresh_token"),
          anonymous_json_headers(backend),
          compact_json({{"refresh_token", std::string(refresh_token)}})};
}

std::expected<GrantResponse, std::string> decode_grant_response(std::string_view body,
                                                                bool require_user) {
  auto json = decode_json(body);
  if (!json) return std::unexpected(json.error());
  try {
    GrantResponse out;
    out.access_token = json->at("access_token").get<std::string>();
    out.refresh_token = json->at("refresh_token").get<std::string>();
    if (const auto e = json->find("expires_in"); e != json->end() && !e->is_null()) {
      if (!e->is_number()) {
        return std::unexpected(std::string("expires_in is not a number"));
      }
      out.expires_in = clamp_expires_in(*e);
    }
    if (require_user) {
      out.user_id = json->at("user").at("id").get<std::string>();
    } else if (const auto u = json->find("user"); u != json->end() && u->is_object()) {
      if (const auto id = u->find("id"); id != u->end() && id->is_string()) {
        out.user_id = id->get<std::string>();
      }
    }
    return out;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

bool is_transient_status(long status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

bool is_refresh_token_revoked(std::string_view body, const std::optional<std::string>& code) {
  static constexpr std::array<std::string_view, 3> kRevokedCodes = {
      "invalid_grant", "refresh_token_not_found", "refresh_token_already_used"};
  if (code) {
    for (const auto revoked : kRevokedCodes) {
      if (*code == revoked) return true;
    }
  }
  return body.find("Invalid Refresh Token") != std::string_view::npos;
}

bool is_password_rejected(long status, std::string_view body,
                          const std::optional<std::string>& code) {
  return status == 400 && ((code && (*code == "invalid_grant" || *code == "invalid_credentials")) ||
                           body.find("Invalid login credentials") != std::string_view::npos);
}

}  // namespace corvane
