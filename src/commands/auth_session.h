#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "backend/http_client.h"
#include "commands/auth_services.h"

namespace corvane {

using SessionObject = nlohmann::ordered_json;

// The successful grant as the service returns it; expires_in is 3600 when it had none.
struct SupabaseAuthResponse {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 3600;
  std::string user_id;
};

struct UserRow {
  std::string id;
  std::string email;
  std::string full_name;
  std::string role;
};

// Errors are the decoder's descriptions.
std::expected<SupabaseAuthResponse, std::string> decode_auth_response(std::string_view body);

// Reads the user's `users` row with the new access token. `not_found_text` is the whole error
// when the row does not exist.
std::expected<UserRow, std::string> fetch_user_row(const AuthServices& services,
                                                   const HttpClient& client,
                                                   const SupabaseAuthResponse& auth,
                                                   std::string_view not_found_text);

SessionObject make_session_object(const SupabaseAuthResponse& auth, const UserRow& user);

// Turns a successful token response into the signed-in state: user row, token manager, stored
// refresh token and last e-mail (the password is not written). Errors are the command texts.
std::expected<SessionObject, std::string> complete_session(const AuthServices& services,
                                                           const HttpClient& client,
                                                           const HttpResponse& token_response);

enum class SilentReauthKind { Session, NoCredentials, PasswordChanged, Network };

struct SilentReauthOutcome {
  SilentReauthKind kind = SilentReauthKind::Network;
  SessionObject session;  // for Session
  std::string message;    // for Network
};

// Password grant with the stored password. Does not delete a rejected password: its callers do.
SilentReauthOutcome silent_reauth(const AuthServices& services, std::string_view email);

// Whose stored password a re-authentication uses: the token manager's e-mail, else the last
// user's.
std::optional<std::string> reauth_email(const AuthServices& services);

}  // namespace corvane
