#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "auth/grants.h"
#include "auth/sign_in_services.h"
#include "backend/http_client.h"

namespace corvane {

using SessionObject = nlohmann::ordered_json;

struct UserRow {
  std::string id;
  std::string email;
  std::string full_name;
  std::string role;
};

// Reads the user's `users` row with the new access token. `not_found_text` is the whole error
// when the row does not exist.
std::expected<UserRow, std::string> fetch_user_row(const SignInServices& services,
                                                   const HttpClient& client,
                                                   const GrantResponse& grant,
                                                   std::string_view not_found_text);

SessionObject make_session_object(const GrantResponse& grant, const UserRow& user);

struct SessionCompletion {
  // The whole error when the user has no `users` row.
  std::string_view not_found_text = "Utilisateur introuvable";
  // Stored for silent re-authentication when given (a sign-in with the password).
  std::optional<std::string_view> password;
  // A silent re-authentication's: the token generation it started under. Its session is stored
  // only while that is current, so that a sign-out meanwhile is never undone.
  std::optional<std::uint64_t> generation;
};

// Turns a successful grant answer into the signed-in state: user row, token manager, stored
// password (when given), refresh token and last e-mail. Errors are the command texts.
std::expected<SessionObject, std::string> complete_session(const SignInServices& services,
                                                           const HttpClient& client,
                                                           const HttpResponse& grant_response,
                                                           const SessionCompletion& completion);

}  // namespace corvane
