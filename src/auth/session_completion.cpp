#include "auth/session_completion.h"

#include <fmt/format.h>

#include "backend/request_parts.h"
#include "backend/url_encoding.h"

namespace corvane {
namespace {

constexpr std::string_view kModule = "auth";

std::string string_member(const nlohmann::json& object, const char* name) {
  return object.at(name).get<std::string>();
}

}  // namespace

std::expected<UserRow, std::string> fetch_user_row(const SignInServices& services,
                                                   const HttpClient& client,
                                                   const GrantResponse& grant,
                                                   std::string_view not_found_text) {
  const HttpRequest request{
      HttpMethod::Get,
      backend_url(services.backend,
                  fmt::format("/rest/v1/users?id=eq.{}&select=id,email,full_name,role",
                              percent_encode(grant.user_id.value_or("")))),
      authenticated_headers(services.backend, grant.access_token), std::nullopt};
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

SessionObject make_session_object(const GrantResponse& grant, const UserRow& user) {
  SessionObject session;
  session["access_token"] = grant.access_token;
  session["refresh_token"] = grant.refresh_token;
  session["expires_in"] = grant.expires_in;
  SessionObject u;
  u["id"] = user.id;
  u["email"] = user.email;
  u["full_name"] = user.full_name;
  u["role"] = user.role;
  session["user"] = std::move(u);
  return session;
}

std::expected<SessionObject, std::string> complete_session(const SignInServices& services,
                                                           const HttpClient& client,
                                                           const HttpResponse& grant_response,
                                                           const SessionCompletion& completion) {
  if (!grant_response.body) {
    return std::unexpected("Erreur parsing auth : " + grant_response.body.error());
  }
  auto grant = decode_grant_response(*grant_response.body, /*require_user=*/true);
  if (!grant) return std::unexpected("Erreur parsing auth : " + grant.error());
  auto user = fetch_user_row(services, client, *grant, completion.not_found_text);
  if (!user) return std::unexpected(user.error());

  const auto persist = [&] {
    if (completion.password) {
      if (auto saved = services.credentials->save_password(user->email, *completion.password);
          !saved) {
        services.log.write(LogLevel::Warn, kModule,
                           "Could not persist password for silent re-auth: " + saved.error());
      }
    }
    if (auto saved = services.credentials->save_refresh_token(user->email, grant->refresh_token);
        !saved) {
      services.log.write(LogLevel::Warn, kModule,
                         "Could not persist refresh_token: " + saved.error());
    }
    if (auto saved = services.credentials->save_last_email(user->email); !saved) {
      services.log.write(LogLevel::Warn, kModule, "Could not persist last_email: " + saved.error());
    }
    // So that a later start without network can record for this employee.
    if (auto saved = services.credentials->identity().save_user(
            {user->id, user->email, user->full_name, user->role});
        !saved) {
      services.log.write(LogLevel::Warn, kModule, "Could not persist identity: " + saved.error());
    }
  };
  if (!services.tokens->set_tokens_if(completion.generation, grant->access_token,
                                      grant->refresh_token, grant->expires_in, user->id,
                                      user->email, persist)) {
    services.log.write(LogLevel::Info, kModule,
                       "Signed out during re-authentication; its session is discarded");
    return std::unexpected(std::string("Signed out during re-authentication"));
  }
  return make_session_object(*grant, *user);
}

}  // namespace corvane
