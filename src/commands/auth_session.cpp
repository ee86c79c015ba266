#include "commands/auth_session.h"

#include <fmt/format.h>

#include "backend/request_parts.h"
#include "backend/url_encoding.h"

namespace corvane {
namespace {

std::string string_member(const nlohmann::json& object, const char* name) {
  return object.at(name).get<std::string>();
}

}  // namespace

std::expected<SupabaseAuthResponse, std::string> decode_auth_response(std::string_view body) {
  auto json = decode_json(body);
  if (!json) return std::unexpected(json.error());
  try {
    SupabaseAuthResponse out;
    out.access_token = string_member(*json, "access_token");
    out.refresh_token = string_member(*json, "refresh_token");
    if (const auto e = json->find("expires_in"); e != json->end()) {
      out.expires_in = e->get<std::int64_t>();
    }
    out.user_id = string_member(json->at("user"), "id");
    return out;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<UserRow, std::string> fetch_user_row(const AuthServices& services,
                                                   const HttpClient& client,
                                                   const SupabaseAuthResponse& auth,
                                                   std::string_view not_found_text) {
  const HttpRequest request{
      HttpMethod::Get,
      backend_url(services.backend,
                  fmt::format("/rest/v1/users?id=eq.{}&select=id,email,full_name,role",
                              percent_encode(auth.user_id))),
      authenticated_headers(services.backend, auth.access_token), std::nullopt};
  auto response = client.send(request);
  if (!response) return std::unexpected("Erreur fetch user : " + response.error());
  if (!response->body) return std::unexpected("Erreur parsing user : " + response->body.error());
  auto json = decode_json(*response->body);
  if (!json) return std::unexpected("Erreur parsing user : " + json.error());
  std::vector<UserRow> rows;
  try {
    if (!json->is_array()) {
      return std::unexpected(fmt::format(
          "Erreur parsing user : expected an array of users rows, got {}", json->type_name()));
    }
    for (const auto& row : *json) {
      rows.push_back({string_member(row, "id"), string_member(row, "email"),
                      string_member(row, "full_name"), string_member(row, "role")});
    }
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("Erreur parsing user : {}", e.what()));
  }
  if (rows.empty()) return std::unexpected(std::string(not_found_text));
  return rows.front();
}

SessionObject make_session_object(const SupabaseAuthResponse& auth, const UserRow& user) {
  SessionObject session;
  session["access_token"] = auth.access_token;
  session["refresh_token"] = auth.refresh_token;
  session["expires_in"] = auth.expires_in;
  SessionObject u;
  u["id"] = user.id;
  u["email"] = user.email;
  u["full_name"] = user.full_name;
  u["role"] = user.role;
  session["user"] = std::move(u);
  return session;
}

std::expected<SessionObject, std::string> complete_session(const AuthServices& services,
                                                           const HttpClient& client,
                                                           const HttpResponse& token_response) {
  if (!token_response.body) {
    return std::unexpected("Erreur parsing auth : " + token_response.body.error());
  }
  auto auth = decode_auth_response(*token_response.body);
  if (!auth) return std::unexpected("Erreur parsing auth : " + auth.error());
  auto user = fetch_user_row(services, client, *auth, "Utilisateur introuvable");
  if (!user) return std::unexpected(user.error());
  services.tokens->set_tokens(auth->access_token, auth->refresh_token, auth->expires_in, user->id,
                              user->email);
  if (auto saved = services.credentials->save_refresh_token(user->email, auth->refresh_token);
      !saved) {
    services.log->write(LogLevel::Warn, "auth",
                        "Could not persist refresh_token: " + saved.error());
  }
  if (auto saved = services.credentials->save_last_email(user->email); !saved) {
    services.log->write(LogLevel::Warn, "auth", "Could not persist last_email: " + saved.error());
  }
  return make_session_object(*auth, *user);
}

SilentReauthOutcome silent_reauth(const AuthServices& services, std::string_view email) {
  constexpr std::string_view kModule = "silent-reauth";
  const auto password = services.credentials->get_password(email);
  if (!password) return {SilentReauthKind::NoCredentials, {}, {}};
  const auto network = [](std::string message) {
    return SilentReauthOutcome{SilentReauthKind::Network, {}, std::move(message)};
  };

  auto client = HttpClient::create({.total_timeout = services.backend.refresh_timeout});
  if (!client) return network("HTTP client build: " + client.error());
  const HttpRequest request{HttpMethod::Post,
                            backend_url(services.backend, "/auth/v1/token?grant_type=password"),
                            anonymous_json_headers(services.backend),
                            compact_json({{"email", std::string(email)}, {"password", *password}})};
  auto response = client->send(request);
  if (!response) return network("send: " + response.error());

  const long status = response->status;
  if (status >= 200 && status <= 299) {
    auto session = complete_session(services, *client, *response);
    if (!session) return network(session.error());
    services.log->write(LogLevel::Info, kModule,
                        fmt::format("Silent re-authentication succeeded for {}", email));
    return {SilentReauthKind::Session, std::move(*session), {}};
  }

  const std::string body = body_text_or_empty(*response);
  const std::string cut = excerpt(body, 200);
  const auto code = auth_error_code(body);
  const bool rejected =
      status == 400 && ((code && (*code == "invalid_grant" || *code == "invalid_credentials")) ||
                        body.find("Invalid login credentials") != std::string::npos);
  if (rejected) {
    services.log->write(LogLevel::Warn, kModule,
                        fmt::format("Password rejected (HTTP 400, gotrue_error={}): {}",
                                    debug_notation(code), cut));
    return {SilentReauthKind::PasswordChanged, {}, {}};
  }
  services.log->write(LogLevel::Warn, kModule,
                      fmt::format("Password grant HTTP {} (gotrue_error={}, not a credentials "
                                  "rejection) \u2192 Network/backoff: {}",
                                  status, debug_notation(code), cut));
  return network(fmt::format("HTTP {} \u2014 {}", status, cut));
}

std::optional<std::string> reauth_email(const AuthServices& services) {
  if (auto email = services.tokens->email()) return email;
  return services.credentials->read_last_email();
}

}  // namespace corvane
