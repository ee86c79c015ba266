#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_config.h"
#include "backend/http_client.h"

namespace corvane {

// The two token grants of the authentication service, and what their answers mean.

HttpRequest password_grant_request(const BackendConfig& backend, std::string_view email,
                                   std::string_view password);
HttpRequest refresh_grant_request(const BackendConfig& backend, std::string_view refresh_token);

inline constexpr std::int64_t kDefaultExpiresIn = 3600;
// Longer lifetimes are taken as this one: ten years is beyond any real token and keeps
// now + expires_in far from overflowing.
inline constexpr std::int64_t kMaxExpiresIn = 315'360'000;

// A successful grant's answer.
struct GrantResponse {
  std::string access_token;
  std::string refresh_token;
  // Seconds: kDefaultExpiresIn when absent or null, a fraction dropped, clamped to
  // [0, kMaxExpiresIn].
  std::int64_t expires_in = kDefaultExpiresIn;
  // "user"."id"; present in password grants, optional in refresh grants.
  std::optional<std::string> user_id;
};

// Errors are the decoder's descriptions. `require_user` asks for "user"."id".
std::expected<GrantResponse, std::string> decode_grant_response(std::string_view body,
                                                                bool require_user);

// A refusal worth retrying later: the request timed out, was throttled or the server failed.
bool is_transient_status(long status);

// Whether a refused refresh-token grant says the refresh token itself is no longer valid.
bool is_refresh_token_revoked(std::string_view body, const std::optional<std::string>& code);

// Whether a refused password grant says the e-mail and password do not match.
bool is_password_rejected(long status, std::string_view body,
                          const std::optional<std::string>& code);

}  // namespace corvane
